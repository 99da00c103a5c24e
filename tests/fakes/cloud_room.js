// A loopback stand-in for the cloud service's projects collection and project rooms, for the
// interface's tests and the end-to-end tests. REST: list, create, read, versioned write
// (If-Match, 409 with detail.serverVersion), private write, delete. Rooms: the "bearer.{token}"
// subprotocol is selected; a joining member gets presence, a snapshot and the locks; operations
// get gap-free sequence numbers, "ops_ack" to their author and "ops" to the others; a replayed
// opId is answered "applied" with its first seq (the real service must dedupe the same way); a
// viewer's operations are rejected "NotEditor"; a shift that would move content before zero is
// rejected "ShiftOutOfBounds". Scripted faults: drop sockets, lose or delay acknowledgements,
// skip a sequence number. The activity history: every applied operation is logged, pages of it
// (gestures collapsed on request) and the state at a past point are served, and an owner's
// "revert_op" is answered with the inverse operation or a "revert_rejected" reason. Comment
// threads and mentions: each change answers its author and is told to the room as a "comment"
// event. The room keeps each socket alive with a "ping" every `pingIntervalMs` (15 s, well under
// the client's 40-s silence watchdog), releases a socket's locks when it closes, checks the
// sender's membership on every message (a removed member's operations are refused "NotEditor"
// and its socket closed), checks each operation's shape and size and answers a rejection (never
// throws), and sends every member a fresh snapshot when a versioned REST write replaces the
// room's state. 127.0.0.1 only.
import http from 'node:http';
import { authorisedJson } from './http_json.js';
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

const pad2 = (n) => String(n).padStart(2, '0');
const roundHalfUp = (x) => Math.floor(x + 0.5);

/** HH:MM:SS:FF of `seconds + offset` at `fps`, as the clients write a project timecode. */
export function formatTimecode(seconds, offset, fps) {
  const b = Math.max(1, roundHalfUp(fps));
  const n = Math.max(0, roundHalfUp((seconds + offset) * b));
  const whole = Math.floor(n / b);
  return `${pad2(Math.floor(whole / 3600))}:${pad2(Math.floor((whole % 3600) / 60))}:${pad2(whole % 60)}:${pad2(n % b)}`;
}

/** The service's bounds: one operation's JSON text, a phrase's text, a comment's body. */
export const LIMITS = { opText: 262_144, phraseText: 10_000, commentBody: 4_000 };

const isObj = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const ACTIONS = { keyed: ['upsert', 'delete'], meta: ['set'], startTimecode: ['set'], rezeruShift: ['set'] };

/** Why an operation cannot be applied ("InvalidOp", "TooLarge"), or null when it can. */
export function invalidOp(op) {
  if (!isObj(op) || typeof op.opId !== 'string' || !op.opId || typeof op.entity !== 'string') return 'InvalidOp';
  let text;
  try {
    text = JSON.stringify(op);
  } catch {
    return 'InvalidOp';
  }
  if (text.length > LIMITS.opText) return 'TooLarge';
  const keyed = KEYED[op.entity];
  const actions = keyed ? ACTIONS.keyed : ACTIONS[op.entity];
  if (!actions || !actions.includes(op.action)) return 'InvalidOp';
  if (keyed) {
    if (typeof op.id !== 'string' || !op.id) return 'InvalidOp';
    if (op.action === 'delete') return null;
    const d = op.data;
    if (!isObj(d) || String(d[keyed[1]]) !== op.id) return 'InvalidOp';
    if (op.entity === 'phrase') {
      if (!finite(d.startTime) || !finite(d.endTime) || typeof d.text !== 'string' || !Array.isArray(d.segments)) return 'InvalidOp';
      if (d.text.length > LIMITS.phraseText) return 'TooLarge';
      if (!d.segments.every((g) => isObj(g) && finite(g.startTime) && finite(g.endTime) && typeof g.text === 'string')) return 'InvalidOp';
    }
    if (op.entity === 'loop' && (!finite(d.startTime) || !finite(d.endTime))) return 'InvalidOp';
    if (op.entity === 'bookmark' && !finite(d.timecode)) return 'InvalidOp';
    return null;
  }
  if (op.entity === 'meta') return isObj(op.data) ? null : 'InvalidOp';
  if (op.entity === 'startTimecode') return finite(op.data) && op.data >= 0 ? null : 'InvalidOp';
  const d = op.data;
  return isObj(d) && finite(d.offsetSec) && finite(d.fps) && d.fps > 0 && d.fps <= 240 ? null : 'BadShift';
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
    if (d === 0) return null;
    const tc = (t) => formatTimecode(t, state.startTimecodeOffset ?? 0, op.data.fps);
    const move = (x) => ({ ...x, startTime: x.startTime + d, endTime: x.endTime + d });
    const timed = (x) => ({ ...move(x), startTC: tc(x.startTime + d), endTC: tc(x.endTime + d) });
    state.phrases = state.phrases.map((p) => ({ ...timed(p), segments: (Array.isArray(p.segments) ? p.segments : []).map(move) }));
    state.loops = state.loops.map(timed);
    state.bookmarks = state.bookmarks.map((b) => ({ ...b, timecode: b.timecode + d, timecodeString: tc(b.timecode + d) }));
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
/** The keep-alive period: well inside the client's 40-s silence watchdog. */
export const PING_INTERVAL_MS = 15_000;

export function createCloudRoom({ WebSocketServer, userOfToken, pingIntervalMs = PING_INTERVAL_MS }) {
  const projects = new Map();
  const requests = [];
  // `dedupe: false` applies a replayed operation again, to show what a client must not rely on.
  const faults = { loseAcks: 0, delayAcksMs: 0, skipSeq: 0, dedupe: true, capabilities: ['opsBatch', 'rezeruShift'] };
  // `revertReject`: a reason every revert is refused with (null: answered as the owner asks).
  faults.revertReject = null;
  const userNames = new Map();
  const mentionListeners = [];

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
    if (mediaRest.presignedUpload(req, res, url)) return true;
    if (!url.pathname.startsWith('/api/v1/projects')) return false;
    requests.push({ method: req.method, path: url.pathname, authorization: req.headers.authorization ?? null, ifMatch: req.headers['if-match'] ?? null, body });
    const request = authorisedJson(req, res, body, userOf);
    if (!request) return true;
    const { reply, user, json } = request;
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
      restartHistory(project.room);
      project.version++;
      project.updatedAt = new Date().toISOString();
      reply(200, { version: project.version, updatedAt: project.updatedAt });
      // The members' rooms hold the replaced state: each gets the new one.
      sendSnapshots(project);
      return true;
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
    if (handleCollabRest(project, user, req, url, parts, json, reply)) return true;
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
    // The refusal's status tells the client why: no valid token, no such project, not a member.
    const refusal = !user ? '401 Unauthorized' : !project ? '404 Not Found' : !roleOf(project, user) ? '403 Forbidden' : null;
    if (refusal) {
      socket.end(`HTTP/1.1 ${refusal}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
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
    send(ws, locksMessage(room));
    for (const other of others(project, ws)) send(other, { type: 'joined', peer: member(user) });
    ws.on('message', (data) => onMessage(project, ws, String(data)));
    const keepAlive = setInterval(() => send(ws, { type: 'ping' }), pingIntervalMs);
    ws.on('close', () => {
      clearInterval(keepAlive);
      room.sockets.delete(ws);
      // A holder's locks go with its socket (its other sockets in the room keep theirs).
      const held = room.locks.filter((l) => l.socket === ws);
      if (held.length) {
        room.locks = room.locks.filter((l) => l.socket !== ws);
        for (const s of room.sockets) send(s, locksMessage(room));
      }
      for (const other of room.sockets) send(other, { type: 'left', userId: user.userId });
    });
  }

  const locksMessage = (room) => ({ type: 'locks', locks: room.locks.map(({ phraseId, userId, name }) => ({ phraseId, userId, name })) });

  /** A room's current state sent to each of its members (after a REST write replaced it). */
  function sendSnapshots(project) {
    const room = project.room;
    for (const s of room.sockets) send(s, { type: 'snapshot', seq: room.seq, version: project.version, capabilities: faults.capabilities, ...room.state });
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
    if (!isObj(m)) return;
    if (m.type === 'pong') return;
    const role = roleOf(project, ws.user);
    const isOps = m.type === 'op' || m.type === 'ops';
    const ops = !isOps ? [] : m.type === 'op' ? [{ opId: m.opId, entity: m.entity, action: m.action, id: m.id, data: m.data }] : Array.isArray(m.ops) ? m.ops : null;
    if (isOps && ops === null) return acknowledge(ws, [], project.version);
    // Membership is read again for every message: a member removed while connected edits no more.
    if (!role) {
      if (isOps) send(ws, { type: 'ops_ack', results: ops.map((op) => ({ opId: isObj(op) ? op.opId : null, status: 'rejected', reason: 'NotEditor' })), version: project.version });
      ws.close(4403, 'not a member');
      return;
    }
    if (isOps) {
      const results = [];
      const applied = [];
      for (const op of ops) {
        if (role === 'viewer') {
          results.push({ opId: isObj(op) ? op.opId : null, status: 'rejected', reason: 'NotEditor' });
          continue;
        }
        const invalid = invalidOp(op);
        if (invalid) {
          results.push({ opId: isObj(op) && typeof op.opId === 'string' ? op.opId : null, status: 'rejected', reason: invalid });
          continue;
        }
        const first = room.applied.get(op.opId);
        if (first !== undefined && faults.dedupe) {
          results.push({ opId: op.opId, status: 'applied', seq: first });
          continue;
        }
        historyOf(room);
        const before = entityValue(room.state, op);
        let reason;
        try {
          reason = applyOp(room.state, op);
        } catch {
          reason = 'InvalidOp';
        }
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
        logOp(room, { ...op, seq: room.seq }, ws.user, m.gestureId, before);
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
    if (m.type === 'revert_op') return revertOp(project, ws, m.opId);
    if (m.type === 'lock_acquire' || m.type === 'lock_release') {
      if (typeof m.phraseId !== 'string') return;
      room.locks = room.locks.filter((l) => l.phraseId !== m.phraseId || (m.type === 'lock_acquire' && !m.steal && l.userId !== ws.user.userId));
      if (m.type === 'lock_acquire' && !room.locks.some((l) => l.phraseId === m.phraseId))
        room.locks.push({ phraseId: m.phraseId, userId: ws.user.userId, name: ws.user.name, socket: ws });
      for (const s of room.sockets) send(s, locksMessage(room));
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

  // ---- the activity history, revert and restore: every applied operation is logged with the
  // value its entity had before, so that a revert can send the inverse and `state-at` can replay.

  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  function historyOf(room) {
    if (!room.history) room.history = { base: clone(room.state), baseSeq: room.seq, log: [] };
    return room.history;
  }

  function restartHistory(room) {
    room.history = { base: clone(room.state), baseSeq: room.seq, log: [] };
  }

  /** The value an operation's entity has now: the keyed item, the meta, the start timecode. */
  function entityValue(state, op) {
    const keyed = KEYED[op.entity];
    if (keyed) return clone(state[keyed[0]].find((item) => String(item[keyed[1]]) === op.id));
    if (op.entity === 'meta') return clone(state.meta);
    if (op.entity === 'startTimecode') return state.startTimecodeOffset;
    return undefined;
  }

  function logOp(room, op, user, gestureId, before) {
    historyOf(room).log.push({
      seq: op.seq,
      opId: op.opId,
      authorId: user.userId,
      authorName: user.name,
      entity: op.entity,
      action: op.action,
      entityKey: op.id,
      data: clone(op.data),
      gestureId,
      createdAt: new Date().toISOString(),
      before,
    });
  }

  /** The operation that undoes a logged one, or null when there is none. */
  function inverseOf(entry) {
    const opId = `revert-${entry.opId}-${Date.now()}`;
    if (KEYED[entry.entity]) {
      if (entry.before === undefined) return { opId, entity: entry.entity, action: 'delete', id: entry.entityKey };
      return { opId, entity: entry.entity, action: 'upsert', id: entry.entityKey, data: entry.before };
    }
    if (entry.entity === 'meta' && entry.before) return { opId, entity: 'meta', action: 'set', data: entry.before };
    if (entry.entity === 'startTimecode' && typeof entry.before === 'number') return { opId, entity: 'startTimecode', action: 'set', data: entry.before };
    if (entry.entity === 'rezeruShift' && typeof entry.data?.offsetSec === 'number')
      return { opId, entity: 'rezeruShift', action: 'set', data: { ...entry.data, offsetSec: -entry.data.offsetSec } };
    return null;
  }

  const touchesSame = (a, b) => a.entity === b.entity && (a.entityKey ?? '') === (b.entityKey ?? '');

  /** A revert from the owner: the inverse applied as a new operation of the owner, sent to every member. */
  function revertOp(project, ws, opId) {
    const room = project.room;
    const reject = (reason) => send(ws, { type: 'revert_rejected', opId, reason });
    if (faults.revertReject) return reject(faults.revertReject);
    if (roleOf(project, ws.user) !== 'owner') return reject('not_owner');
    const log = historyOf(room).log;
    const at = log.findIndex((e) => e.opId === opId);
    if (at < 0) return reject('op_not_found');
    const entry = log[at];
    if (log.slice(at + 1).some((later) => touchesSame(later, entry))) return reject('entity_changed_since');
    const inverse = inverseOf(entry);
    if (!inverse) return reject('no_inverse_available');
    const before = entityValue(room.state, inverse);
    if (applyOp(room.state, inverse)) return reject('no_inverse_available');
    room.seq++;
    room.applied.set(inverse.opId, room.seq);
    logOp(room, { ...inverse, seq: room.seq }, ws.user, undefined, before);
    project.version++;
    const relay = { type: 'ops', ops: [{ ...inverse, seq: room.seq }], authorId: ws.user.userId, version: project.version };
    for (const s of room.sockets) send(s, relay);
  }

  /** The log as pages show it: consecutive operations of one gesture and author as one summary. */
  function collapsed(log) {
    const out = [];
    for (const e of log) {
      const last = out[out.length - 1];
      if (e.gestureId && last && last.kind === 'gesture' && last.gestureId === e.gestureId && last.authorId === e.authorId) {
        const part = last.breakdown.find((p) => p.entity === e.entity && p.action === e.action && p.created === (e.before === undefined));
        if (part) part.n++;
        else last.breakdown.push({ entity: e.entity, action: e.action, created: e.before === undefined, n: 1 });
        last.seq = e.seq;
        last.opId = e.opId;
        last.count++;
        continue;
      }
      if (e.gestureId)
        out.push({ kind: 'gesture', seq: e.seq, seqFirst: e.seq, authorId: e.authorId, authorName: e.authorName, gestureId: e.gestureId, opId: e.opId, count: 1, createdAt: e.createdAt, breakdown: [{ entity: e.entity, action: e.action, created: e.before === undefined, n: 1 }] });
      else out.push(record(e));
    }
    return out;
  }

  // `created`: the operation made its entity (an upsert of a key the room did not hold).
  const record = (e) => ({ seq: e.seq, opId: e.opId, authorId: e.authorId, authorName: e.authorName, entity: e.entity, action: e.action, entityKey: e.entityKey, data: e.data, gestureId: e.gestureId, created: e.action === 'upsert' && KEYED[e.entity] !== undefined && e.before === undefined, createdAt: e.createdAt });

  function opsPage(room, url) {
    const limit = Math.max(1, Math.min(200, Number(url.searchParams.get('limit') ?? 50) || 50));
    const before = url.searchParams.has('before') ? Number(url.searchParams.get('before')) : Infinity;
    const all = url.searchParams.get('collapse') === 'gesture' ? collapsed(historyOf(room).log) : historyOf(room).log.map(record);
    const older = all.filter((r) => r.seq < before);
    const page = older.slice(Math.max(0, older.length - limit));
    return { ops: page, nextBefore: older.length > page.length ? page[0].seq : null };
  }

  function stateAt(room, seq) {
    const h = historyOf(room);
    if (!Number.isFinite(seq) || seq > room.seq) return { status: 400 };
    if (seq < h.baseSeq) return { status: 409 };
    const state = clone(h.base);
    for (const e of h.log) if (e.seq <= seq) applyOp(state, { entity: e.entity, action: e.action, id: e.entityKey, data: clone(e.data) });
    return { status: 200, doc: state };
  }

  // ---- comment threads and mentions: each change is answered and told to the room.

  function commentsOf(project) {
    if (!project.comments) project.comments = { threads: new Map(), mentions: [] };
    return project.comments;
  }

  const threadFields = (t) => ({ phraseId: t.phraseId, phraseExcerpt: t.phraseExcerpt, resolved: t.resolved, resolvedAt: t.resolvedAt, resolvedBy: t.resolvedBy, createdAt: t.createdAt });
  const tellRoom = (project, message) => {
    for (const s of project.room.sockets) send(s, { type: 'comment', ...message });
  };

  function findComment(c, commentId) {
    for (const t of c.threads.values()) {
      const comment = t.comments.find((x) => x.commentId === commentId);
      if (comment) return { thread: t, comment };
    }
    return null;
  }

  function handleCollabRest(project, user, req, url, parts, json, reply) {
    const [, , , , what, ...rest] = parts;
    const room = project.room;
    if (what === 'ops' && req.method === 'GET' && rest.length === 0) return reply(200, opsPage(room, url));
    if (what === 'state-at' && req.method === 'GET') {
      const at = stateAt(room, Number(url.searchParams.get('seq')));
      return at.status === 200 ? reply(200, { doc: at.doc }) : reply(at.status, { error: 'state-at' });
    }
    if (what === 'members' && req.method === 'GET' && rest.length === 0)
      return reply(200, { members: [...project.members].map(([userId, role]) => ({ userId, name: userNames.get(userId) ?? userId, role })) });
    if (what !== 'comments' && what !== 'mentions') return false;
    const c = commentsOf(project);
    if (what === 'mentions' && req.method === 'GET' && rest.length === 0)
      return reply(200, { mentions: c.mentions.filter((m) => m.userId === user.userId && m.readAt === null).map(({ userId, ...m }) => m) });
    if (what === 'mentions' && req.method === 'POST' && rest[0] === 'read') {
      const phraseIds = new Set(Array.isArray(json?.phraseIds) ? json.phraseIds : []);
      let marked = 0;
      for (const m of c.mentions)
        if (m.userId === user.userId && m.readAt === null && phraseIds.has(m.phraseId)) {
          m.readAt = new Date().toISOString();
          marked++;
        }
      return reply(200, { marked });
    }
    if (what !== 'comments') return false;
    if (req.method === 'GET' && rest.length === 0) return reply(200, { threads: [...c.threads.values()] });
    if (roleOf(project, user) === 'viewer') return reply(403, { code: 'NotEditor' });
    if (req.method === 'POST' && rest.length === 0) {
      const body = typeof json?.body === 'string' ? json.body.trim() : '';
      if (!body || body.length > 4000 || typeof json?.phraseId !== 'string' || typeof json?.commentId !== 'string') return reply(400, { error: 'bad comment' });
      const now = new Date().toISOString();
      let thread = c.threads.get(json.phraseId);
      if (!thread) {
        thread = { phraseId: json.phraseId, phraseExcerpt: String(json.phraseExcerpt ?? ''), resolved: false, resolvedAt: null, resolvedBy: null, createdAt: now, comments: [] };
        c.threads.set(json.phraseId, thread);
      }
      const mentions = (Array.isArray(json.mentions) ? json.mentions : []).filter((id) => typeof id === 'string' && project.members.has(id) && id !== user.userId);
      const comment = { commentId: json.commentId, authorId: user.userId, authorName: user.name, body, mentions, createdAt: now, editedAt: null };
      thread.comments.push(comment);
      for (const userId of mentions)
        c.mentions.push({ userId, commentId: comment.commentId, phraseId: thread.phraseId, authorId: user.userId, authorName: user.name, createdAt: now, readAt: null });
      tellRoom(project, { event: 'created', thread: threadFields(thread), comment });
      for (const listener of mentionListeners) for (const userId of mentions) listener({ userId, project, thread, comment });
      return reply(200, { comment, thread: threadFields(thread) });
    }
    if (rest[0] === 'threads' && req.method === 'POST' && (rest[2] === 'resolve' || rest[2] === 'unresolve')) {
      const thread = c.threads.get(rest[1]);
      if (!thread) return reply(404, { error: 'no thread' });
      const resolve = rest[2] === 'resolve';
      thread.resolved = resolve;
      thread.resolvedAt = resolve ? new Date().toISOString() : null;
      thread.resolvedBy = resolve ? { userId: user.userId, name: user.name } : null;
      tellRoom(project, resolve ? { event: 'resolved', phraseId: thread.phraseId, at: thread.resolvedAt, by: thread.resolvedBy } : { event: 'unresolved', phraseId: thread.phraseId });
      return reply(200, threadFields(thread));
    }
    const found = rest.length === 1 ? findComment(c, rest[0]) : null;
    if (!found) return reply(404, { error: 'no comment' });
    if (req.method === 'PATCH') {
      if (found.comment.authorId !== user.userId) return reply(403, { error: 'not author' });
      const body = typeof json?.body === 'string' ? json.body.trim() : '';
      if (!body || body.length > 4000) return reply(400, { error: 'bad comment' });
      found.comment.body = body;
      found.comment.editedAt = new Date().toISOString();
      tellRoom(project, { event: 'edited', phraseId: found.thread.phraseId, comment: { commentId: found.comment.commentId, body, editedAt: found.comment.editedAt } });
      return reply(200, found.comment);
    }
    if (req.method === 'DELETE') {
      if (found.comment.authorId !== user.userId && roleOf(project, user) !== 'owner') return reply(403, { error: 'not author' });
      found.thread.comments = found.thread.comments.filter((x) => x !== found.comment);
      const threadDeleted = found.thread.comments.length === 0;
      if (threadDeleted) c.threads.delete(found.thread.phraseId);
      tellRoom(project, { event: 'deleted', phraseId: found.thread.phraseId, commentId: found.comment.commentId, threadDeleted });
      return reply(204);
    }
    return false;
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
      for (const u of [owner, ...members.map((m) => m.user)]) userNames.set(u.userId, u.name);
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
    /** The logged operations of a project, oldest first. */
    history: (id) => (projects.get(id) ? historyOf(projects.get(id).room).log : []),
    /** Names shown for members in the members list ({userId, name} of each seeded user). */
    nameUser(user) {
      userNames.set(user.userId, user.name);
    },
    /** Called with {userId, project, thread, comment} for each member a new comment mentions. */
    onMention(listener) {
      mentionListeners.push(listener);
    },
  };
}

/** The projects and rooms on a server of their own, with tokens given by `addUser`. */
export async function startCloudRoom({ WebSocketServer, users = {}, pingIntervalMs }) {
  const tokens = new Map(Object.entries(users));
  const room = createCloudRoom({ WebSocketServer, pingIntervalMs, userOfToken: (token) => tokens.get(token) ?? null });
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
    /** The token no longer signs anyone in (an expired or revoked session). */
    revokeToken(token) {
      tokens.delete(token);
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
