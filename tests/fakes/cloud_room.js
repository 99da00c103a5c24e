// A loopback stand-in for the cloud service's projects collection and project rooms, for the
// interface's tests and the end-to-end tests. REST: list, create, read, versioned write
// (If-Match, 409 with detail.serverVersion), private write, delete. Rooms: the "bearer.{token}"
// subprotocol is selected; a joining member gets presence, a snapshot and the locks; operations
// get gap-free sequence numbers, "ops_ack" to their author and "ops" to the others; a replayed
// opId is answered "applied" with its first seq (the real service must dedupe the same way); a
// viewer's operations are rejected "NotEditor"; a shift that would move content before zero is
// rejected "ShiftOutOfBounds". Scripted faults: drop sockets, lose or delay acknowledgements,
// skip a sequence number. 127.0.0.1 only.
import http from 'node:http';
import { createMembership } from './cloud_members.js';
import { createMediaRest } from './cloud_media_rest.js';

const KEYED = {
  phrase: ['phrases', 'id'],
  role: ['roles', 'id'],
  bookmark: ['bookmarks', 'id'],
  sign: ['customSigns', 'code'],
  loop: ['loops', 'id'],
  track: ['tracks', 'id'],
  roleCategory: ['roleCategories', 'id'],
};

function sharedStateOf(doc) {
  return {
    phrases: doc.phrases ?? [],
    roles: doc.roles ?? [],
    bookmarks: doc.bookmarks ?? [],
    customSigns: doc.customSigns ?? [],
    loops: doc.loops ?? [],
    tracks: doc.timeline?.tracks ?? [],
    roleCategories: doc.roleCategories ?? [],
    meta: { name: doc.metadata?.name ?? '', author: doc.metadata?.author, description: doc.metadata?.description },
    startTimecodeOffset: doc.timeline?.startTimecodeOffset ?? 0,
  };
}

function earliest(state) {
  let t = Infinity;
  for (const p of state.phrases) t = Math.min(t, p.startTime);
  for (const l of state.loops) t = Math.min(t, l.startTime);
  for (const b of state.bookmarks) t = Math.min(t, b.timecode);
  return Number.isFinite(t) ? t : 0;
}

/** Applies one operation to a room's state; answers a rejection reason or null. */
function applyOp(state, op) {
  const keyed = KEYED[op.entity];
  if (keyed) {
    const [field, key] = keyed;
    const list = state[field];
    if (op.action === 'delete') state[field] = list.filter((item) => String(item[key]) !== op.id);
    else if (op.action === 'upsert' && op.data !== undefined) {
      const at = list.findIndex((item) => String(item[key]) === op.id);
      if (at < 0) list.push(op.data);
      else list[at] = op.data;
    }
    return null;
  }
  if (op.entity === 'meta' && op.data && typeof op.data === 'object') {
    for (const k of ['name', 'author', 'description']) if (k in op.data) state.meta[k] = op.data[k] ?? undefined;
    return null;
  }
  if (op.entity === 'startTimecode') {
    state.startTimecodeOffset = op.data;
    return null;
  }
  if (op.entity === 'rezeruShift') {
    const d = op.data?.offsetSec;
    if (typeof d !== 'number' || !Number.isFinite(d)) return 'BadShift';
    if (earliest(state) + d < 0) return 'ShiftOutOfBounds';
    const move = (x) => ({ ...x, startTime: x.startTime + d, endTime: x.endTime + d });
    state.phrases = state.phrases.map((p) => ({ ...move(p), segments: (p.segments ?? []).map(move) }));
    state.loops = state.loops.map(move);
    state.bookmarks = state.bookmarks.map((b) => ({ ...b, timecode: b.timecode + d }));
    return null;
  }
  return 'UnknownEntity';
}

/**
 * The service's projects and rooms, without a server of its own: `handle` answers the REST paths
 * it knows (false for others), `attach` takes a server's WebSocket upgrades. `userOfToken` maps a
 * bearer token to {userId, name}. `WebSocketServer` is the `ws` package's class, passed in by the
 * caller (the fake has no dependencies of its own).
 */
export function createCloudRoom({ WebSocketServer, userOfToken }) {
  const projects = new Map();
  const requests = [];
  // `dedupe: false` applies a replayed operation again, to show what a client must not rely on.
  const faults = { loseAcks: 0, delayAcksMs: 0, skipSeq: 0, dedupe: true, capabilities: ['opsBatch', 'rezeruShift'] };

  const userOf = (authorization) => userOfToken(String(authorization ?? '').replace(/^Bearer /, '')) ?? null;
  const mediaRest = createMediaRest();
  const roleOf = (project, user) => project.members.get(user.userId) ?? null;

  function summary(project, user) {
    return { id: project.id, name: project.name, version: project.version, updatedAt: project.updatedAt, ownerId: project.ownerId, role: roleOf(project, user) };
  }

  function currentDocument(project) {
    const s = project.room.state;
    return {
      ...project.document,
      metadata: { ...project.document.metadata, name: s.meta.name },
      phrases: s.phrases,
      roles: s.roles,
      bookmarks: s.bookmarks,
      customSigns: s.customSigns,
      loops: s.loops,
      roleCategories: s.roleCategories,
      timeline: { ...project.document.timeline, tracks: s.tracks, startTimecodeOffset: s.startTimecodeOffset },
    };
  }

  function createProject(id, name, document, owner) {
    const project = {
      id,
      name,
      document,
      version: 1,
      updatedAt: new Date().toISOString(),
      ownerId: owner.userId,
      members: new Map([[owner.userId, 'owner']]),
      room: { state: sharedStateOf(document), seq: 0, applied: new Map(), sockets: new Set(), locks: [] },
    };
    projects.set(id, project);
    return project;
  }

  /** Answers a request of the projects collection; false when the path is not one of them. */
  function handle(req, res, url, body) {
    if (url.pathname.startsWith('/api/v1/shares')) return handleShares(req, res, url, body);
    if (!url.pathname.startsWith('/api/v1/projects')) return false;
    requests.push({ method: req.method, path: url.pathname, authorization: req.headers.authorization ?? null, ifMatch: req.headers['if-match'] ?? null, body });
    const reply = (status, value) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(value === undefined ? '' : JSON.stringify(value));
      return true;
    };
    const user = userOf(req.headers.authorization);
    if (!user) return reply(401, { error: 'unauthorized' });
    let json = null;
    try {
      json = body ? JSON.parse(body) : null;
    } catch {
      return reply(400, { error: 'bad json' });
    }
    const parts = url.pathname.split('/').filter(Boolean).map(decodeURIComponent);
    if (parts.length === 3 && req.method === 'GET')
      return reply(200, { projects: [...projects.values()].filter((p) => roleOf(p, user)).map((p) => summary(p, user)) });
    if (parts.length === 3 && req.method === 'POST') {
      if (projects.has(json?.id)) return reply(409, { error: 'exists' });
      return reply(200, summary(createProject(json.id, json.name, json.document, user), user));
    }
    const project = projects.get(parts[3]);
    if (!project || !roleOf(project, user)) return reply(404, { error: 'not found' });
    if (parts.length === 4 && req.method === 'GET') return reply(200, { ...summary(project, user), document: currentDocument(project) });
    if (parts.length === 4 && req.method === 'PUT') {
      if (roleOf(project, user) === 'viewer') return reply(403, { code: 'NotEditor' });
      if (String(project.version) !== String(req.headers['if-match'])) return reply(409, { detail: { serverVersion: project.version } });
      project.document = json.document;
      project.name = json.name ?? project.name;
      project.room.state = sharedStateOf(json.document);
      project.version++;
      project.updatedAt = new Date().toISOString();
      return reply(200, { version: project.version, updatedAt: project.updatedAt });
    }
    if (parts.length === 5 && parts[4] === 'private' && req.method === 'PUT') {
      project.private = json.document;
      return reply(200, { updatedAt: new Date().toISOString() });
    }
    if (parts.length === 4 && req.method === 'DELETE') {
      projects.delete(project.id);
      return reply(204);
    }
    if (mediaRest.media(req, res, parts, project)) return true;
    reply(404, { error: 'not found' });
    return true;
  }

  /** The shares collection of the signed-in user (media REST of cloud_media_rest.js). */
  function handleShares(req, res, url, body) {
    let json = null;
    try {
      json = body ? JSON.parse(body) : null;
    } catch {
      json = null;
    }
    return mediaRest.sharesRoute(req, res, url, json, userOf(req.headers.authorization));
  }

  const wss = new WebSocketServer({
    noServer: true,
    handleProtocols: (protocols) => [...protocols].find((p) => p.startsWith('bearer.')) ?? false,
  });

  /** Takes a project room's upgrade (true), or leaves another path to the caller (false). */
  function onUpgrade(req, socket, head) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const parts = url.pathname.split('/').filter(Boolean).map(decodeURIComponent);
    const isRoom = parts.length === 5 && parts[0] === 'api' && parts[1] === 'v1' && parts[2] === 'projects' && parts[4] === 'room';
    if (!isRoom) return false;
    const offered = String(req.headers['sec-websocket-protocol'] ?? '').split(',').map((s) => s.trim());
    const bearer = offered.find((p) => p.startsWith('bearer.'));
    const user = bearer ? userOfToken(bearer.slice('bearer.'.length)) : null;
    const project = projects.get(parts[3]);
    if (!user || !project || !roleOf(project, user)) {
      socket.destroy();
      return true;
    }
    wss.handleUpgrade(req, socket, head, (ws) => join(project, user, ws));
    return true;
  }

  const send = (ws, message) => {
    if (ws.readyState === 1) ws.send(JSON.stringify(message));
  };
  const others = (project, ws) => [...project.room.sockets].filter((s) => s !== ws);
  const member = (u) => ({ userId: u.userId, name: u.name });

  function join(project, user, ws) {
    const room = project.room;
    ws.user = user;
    const peers = [...room.sockets].map((s) => member(s.user));
    room.sockets.add(ws);
    send(ws, { type: 'presence', self: member(user), peers });
    send(ws, { type: 'snapshot', seq: room.seq, version: project.version, capabilities: faults.capabilities, ...room.state });
    send(ws, { type: 'locks', locks: room.locks });
    for (const other of others(project, ws)) send(other, { type: 'joined', peer: member(user) });
    ws.on('message', (data) => onMessage(project, ws, String(data)));
    ws.on('close', () => {
      room.sockets.delete(ws);
      for (const other of room.sockets) send(other, { type: 'left', userId: user.userId });
    });
  }

  function acknowledge(ws, results, version) {
    if (faults.loseAcks > 0) {
      faults.loseAcks--;
      return;
    }
    const message = { type: 'ops_ack', results, version };
    if (faults.delayAcksMs > 0) setTimeout(() => send(ws, message), faults.delayAcksMs);
    else send(ws, message);
  }

  function onMessage(project, ws, text) {
    let m;
    try {
      m = JSON.parse(text);
    } catch {
      return;
    }
    const room = project.room;
    if (m.type === 'pong') return;
    if (m.type === 'op' || m.type === 'ops') {
      const ops = m.type === 'op' ? [{ opId: m.opId, entity: m.entity, action: m.action, id: m.id, data: m.data }] : m.ops ?? [];
      const role = roleOf(project, ws.user);
      const results = [];
      const applied = [];
      for (const op of ops) {
        if (role === 'viewer') {
          results.push({ opId: op.opId, status: 'rejected', reason: 'NotEditor' });
          continue;
        }
        const first = room.applied.get(op.opId);
        if (first !== undefined && faults.dedupe) {
          results.push({ opId: op.opId, status: 'applied', seq: first });
          continue;
        }
        const reason = applyOp(room.state, op);
        if (reason) {
          results.push({ opId: op.opId, status: 'rejected', reason });
          continue;
        }
        if (faults.skipSeq > 0) {
          faults.skipSeq--;
          room.seq++;
        }
        room.seq++;
        room.applied.set(op.opId, room.seq);
        results.push({ opId: op.opId, status: 'applied', seq: room.seq });
        applied.push({ ...op, seq: room.seq });
      }
      if (applied.length) {
        project.version++;
        const relay = { type: 'ops', ops: applied, authorId: ws.user.userId, version: project.version };
        if (m.gestureId) relay.gestureId = m.gestureId;
        for (const other of others(project, ws)) send(other, relay);
      }
      acknowledge(ws, results, project.version);
      return;
    }
    if (m.type === 'lock_acquire' || m.type === 'lock_release') {
      room.locks = room.locks.filter((l) => l.phraseId !== m.phraseId || (m.type === 'lock_acquire' && !m.steal && l.userId !== ws.user.userId));
      if (m.type === 'lock_acquire' && !room.locks.some((l) => l.phraseId === m.phraseId))
        room.locks.push({ phraseId: m.phraseId, userId: ws.user.userId, name: ws.user.name });
      for (const s of room.sockets) send(s, { type: 'locks', locks: room.locks });
      return;
    }
    if (relayPresence(project, ws, m)) return;
    // Presence, playback, summons and the rest are relayed to the other members.
    for (const other of others(project, ws)) send(other, { ...m, fromUserId: ws.user.userId });
  }

  /** Cursors, summons, sessions and playback go to the other members, stamped with their sender. */
  function relayPresence(project, ws, m) {
    const from = member(ws.user);
    let out = null;
    if (m.type === 'cursor') {
      out = { type: 'cursor', userId: from.userId, t: m.t };
      if (m.playing !== undefined) out.playing = m.playing;
      if (m.following !== undefined) out.following = m.following;
    } else if (m.type === 'summon') {
      out = { type: 'summon', from, t: m.t };
    } else if (m.type === 'session') {
      out = { type: 'session', event: m.event, host: from };
    } else if (m.type === 'playback') {
      out = { type: 'playback', event: m.event, t: m.t, fromUserId: from.userId };
    }
    if (!out) return false;
    for (const other of others(project, ws)) send(other, out);
    return true;
  }

  return {
    handle,
    upgrade: onUpgrade,
    attach: (server) =>
      server.on('upgrade', (req, socket, head) => {
        if (!onUpgrade(req, socket, head)) socket.destroy();
      }),
    requests,
    faults,
    projects,
    /** Creates a project owned by `owner` ({userId, name}), with other members and their roles. */
    seedProject(id, document, owner, members = []) {
      const project = createProject(id, document.metadata?.name ?? 'Projet', document, owner);
      for (const { user, role } of members) project.members.set(user.userId, role);
      return project;
    },
    roomState: (id) => projects.get(id)?.room.state,
    /** The media status, online thumbnail and waveforms, and shares. */
    media: mediaRest,
    /** Tells a room's members that its media changed (the "media" message). */
    announceMedia(id, shareMediaKey) {
      for (const s of projects.get(id)?.room.sockets ?? []) send(s, { type: 'media', shareMediaKey });
    },
    ping(id) {
      for (const s of projects.get(id)?.room.sockets ?? []) send(s, { type: 'ping' });
    },
    /** Closes every socket of a room (the clients reconnect). */
    dropSockets(id) {
      for (const s of projects.get(id)?.room.sockets ?? []) s.terminate();
    },
    closeSockets() {
      for (const client of wss.clients) client.terminate();
      wss.close();
    },
  };
}

/** The projects and rooms on a server of their own, with tokens given by `addUser`. */
export async function startCloudRoom({ WebSocketServer, users = {} }) {
  const tokens = new Map(Object.entries(users));
  const room = createCloudRoom({ WebSocketServer, userOfToken: (token) => tokens.get(token) ?? null });
  const members = createMembership({ WebSocketServer, projects: room.projects, userOfToken: (token) => tokens.get(token) ?? null });
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      if (members.handle(req, res, new URL(req.url, 'http://127.0.0.1'), body)) return;
      if (room.handle(req, res, new URL(req.url, 'http://127.0.0.1'), body)) return;
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{"error":"not found"}');
    });
  });
  server.on('upgrade', (req, socket, head) => {
    if (!members.upgrade(req, socket, head) && !room.upgrade(req, socket, head)) socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    ...room,
    members,
    origin: `http://127.0.0.1:${port}`,
    addUser(token, user) {
      tokens.set(token, user);
    },
    userOf: (token) => tokens.get(token),
    close: () =>
      new Promise((resolve) => {
        room.closeSockets();
        members.close();
        server.close(resolve);
      }),
  };
}
