// The cloud service's memberships and user inbox, beside the projects and rooms of
// cloud_room.js: invitation links (a new token replaces the last), invitations by e-mail and
// their answers, members and roles, leaving, recent collaborators, the notifications inbox, and
// each user's event stream at /api/v1/me/stream ("bearer.{token}" subprotocol; a snapshot on
// connection, then "invite", "invite-revoked", "mention", "mention-read" and "ping"). Scripted
// faults: no notifications inbox (404), dropped streams, silent streams. 127.0.0.1 only.
import { randomBytes } from 'node:crypto';
import { authorisedJson } from './http_json.js';

const newId = (prefix) => `${prefix}-${randomBytes(6).toString('hex')}`;

/**
 * `projects` is the room's project map (id → {id, name, version, updatedAt, ownerId, members});
 * `userOfToken` maps a bearer token to {userId, name, email?}.
 */
export function createMembership({ WebSocketServer, projects, userOfToken }) {
  const users = new Map(); // userId → {userId, name, email}
  const links = new Map(); // projectId → {token, role, enabled}
  const invites = new Map(); // inviteId → {inviteId, projectId, email, role, status, createdAt, invitedById}
  const mentions = new Map(); // userId → [inbox mention, newest first]
  const streams = new Set();
  const faults = { notificationsUnavailable: false, silentStreams: false };

  const userOf = (authorization) => {
    const user = userOfToken(String(authorization ?? '').replace(/^Bearer /, '')) ?? null;
    if (user) users.set(user.userId, { ...users.get(user.userId), ...user });
    return user;
  };
  const nameOf = (userId) => users.get(userId)?.name ?? '';
  const summary = (project, userId) => ({
    id: project.id,
    name: project.name,
    version: project.version,
    updatedAt: project.updatedAt,
    ownerId: project.ownerId,
    role: project.members.get(userId) ?? null,
  });
  const linkOf = (origin, project) => {
    const l = links.get(project.id);
    return l ? { token: l.token, url: `velmaris://join/${l.token}`, enabled: l.enabled, role: l.role } : { token: null, url: null, enabled: false, role: 'editor' };
  };
  const memberList = (project) =>
    [...project.members].map(([userId, role]) => ({ userId, name: nameOf(userId), email: users.get(userId)?.email, role, joinedAt: '' }));
  const receivedOf = (user) =>
    [...invites.values()]
      .filter((i) => i.status === 'pending' && user.email && i.email.toLowerCase() === user.email.toLowerCase())
      .map((i) => ({ inviteId: i.inviteId, projectId: i.projectId, projectName: projects.get(i.projectId)?.name ?? '', role: i.role, invitedById: i.invitedById, invitedByName: nameOf(i.invitedById), createdAt: i.createdAt }));

  // ---- the event streams

  const send = (ws, message) => {
    if (ws.readyState === 1 && !faults.silentStreams) ws.send(JSON.stringify(message));
  };
  const toUser = (userId, message) => {
    for (const ws of streams) if (ws.user.userId === userId) send(ws, message);
  };
  const toEmail = (email, message) => {
    for (const ws of streams) if (ws.user.email && ws.user.email.toLowerCase() === email.toLowerCase()) send(ws, message);
  };

  const wss = new WebSocketServer({ noServer: true, handleProtocols: (protocols) => [...protocols].find((p) => p.startsWith('bearer.')) ?? false });

  /** Takes the user stream's upgrade (true), or leaves another path to the caller (false). */
  function upgrade(req, socket, head) {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname !== '/api/v1/me/stream') return false;
    const offered = String(req.headers['sec-websocket-protocol'] ?? '').split(',').map((s) => s.trim());
    const bearer = offered.find((p) => p.startsWith('bearer.'));
    const user = bearer ? userOf(`Bearer ${bearer.slice('bearer.'.length)}`) : null;
    if (!user) {
      socket.destroy();
      return true;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      ws.user = user;
      streams.add(ws);
      ws.on('close', () => streams.delete(ws));
      send(ws, { type: 'snapshot', invites: receivedOf(user), mentions: mentions.get(user.userId) ?? [] });
    });
    return true;
  }

  // ---- REST

  /** Answers a membership or inbox request; false when the path is not one of them. */
  function handle(req, res, url, body) {
    const parts = url.pathname.split('/').filter(Boolean).map(decodeURIComponent);
    if (parts[0] !== 'api' || parts[1] !== 'v1') return false;
    const rest = parts.slice(2);
    const isProjectPath = rest[0] === 'projects' && rest.length >= 3 && ['invite-link', 'invites', 'members'].includes(rest[2]);
    const isOwnPath = ['invites', 'me', 'collaborators'].includes(rest[0]);
    if (!isProjectPath && !isOwnPath) return false;
    const request = authorisedJson(req, res, body, userOf);
    if (!request) return true;
    const { reply, user, json } = request;
    const m = req.method;

    if (isProjectPath) {
      const project = projects.get(rest[1]);
      const role = project?.members.get(user.userId);
      if (!project || !role) return reply(404, { error: 'not found' });
      const owner = role === 'owner';
      const [, , what, sub] = rest;
      if (what === 'members' && sub === 'me' && m === 'DELETE') {
        if (owner) return reply(400, { error: 'owner cannot leave' });
        project.members.delete(user.userId);
        return reply(204);
      }
      if (what === 'members' && !sub && m === 'GET') return reply(200, { members: memberList(project) });
      if (!owner) return reply(403, { code: 'NotOwner' });
      if (what === 'invite-link') {
        if (m === 'GET') return reply(200, linkOf(url.origin, project));
        if (m === 'POST') {
          links.set(project.id, { token: newId('join'), role: json?.role === 'viewer' ? 'viewer' : 'editor', enabled: true });
          return reply(200, linkOf(url.origin, project));
        }
        if (m === 'DELETE') return links.delete(project.id) ? reply(204) : reply(404, { error: 'no link' });
      }
      if (what === 'invites' && !sub && m === 'GET')
        return reply(200, { invites: [...invites.values()].filter((i) => i.projectId === project.id) });
      if (what === 'invites' && !sub && m === 'POST') {
        if (typeof json?.email !== 'string' || !json.email.includes('@')) return reply(400, { error: 'bad email' });
        const invite = { inviteId: newId('inv'), projectId: project.id, email: json.email, role: json.role === 'viewer' ? 'viewer' : 'editor', status: 'pending', createdAt: new Date().toISOString(), invitedById: user.userId };
        invites.set(invite.inviteId, invite);
        const [received] = receivedOf({ email: invite.email }).filter((i) => i.inviteId === invite.inviteId);
        toEmail(invite.email, { type: 'invite', invite: received });
        return reply(200, invite);
      }
      if (what === 'invites' && sub && m === 'DELETE') {
        const invite = invites.get(sub);
        if (!invite || invite.projectId !== project.id) return reply(404, { error: 'not found' });
        invites.delete(sub);
        toEmail(invite.email, { type: 'invite-revoked', inviteId: sub });
        return reply(204);
      }
      if (what === 'members' && sub && (m === 'DELETE' || m === 'PATCH')) {
        if (!project.members.has(sub)) return reply(404, { error: 'not found' });
        if (project.members.get(sub) === 'owner') return reply(400, { error: 'owner' });
        if (m === 'DELETE') {
          project.members.delete(sub);
          // A removed member's open room sockets are closed; reconnecting is refused (403).
          for (const s of project.room?.sockets ?? []) if (s.user?.userId === sub) s.close(4403, 'removed');
        } else project.members.set(sub, json?.role === 'viewer' ? 'viewer' : 'editor');
        return reply(204);
      }
      return reply(404, { error: 'not found' });
    }

    const join = (project, role) => {
      const already = project.members.has(user.userId);
      if (!already) project.members.set(user.userId, role);
      return reply(already ? 409 : 200, summary(project, user.userId));
    };
    const path = rest.join('/');
    if (path === 'invites/accept' && m === 'POST') {
      const found = [...links].find(([, l]) => l.enabled && l.token === json?.token);
      const project = found && projects.get(found[0]);
      return project ? join(project, found[1].role) : reply(400, { code: 'InviteInvalid' });
    }
    if (path === 'invites/received' && m === 'GET') return reply(200, { invites: receivedOf(user) });
    if (rest[0] === 'invites' && rest[1] === 'received' && rest.length === 4 && m === 'POST') {
      const invite = invites.get(rest[2]);
      const mine = invite && invite.status === 'pending' && receivedOf(user).some((i) => i.inviteId === invite.inviteId);
      if (!mine) return reply(404, { code: 'InviteInvalid' });
      if (rest[3] === 'decline') {
        invite.status = 'declined';
        return reply(204);
      }
      invite.status = 'accepted';
      return join(projects.get(invite.projectId), invite.role);
    }
    if (path === 'me/notifications' && m === 'GET') {
      if (faults.notificationsUnavailable) return reply(404, { error: 'not found' });
      return reply(200, { invites: receivedOf(user), mentions: mentions.get(user.userId) ?? [] });
    }
    if (path === 'me/mentions/read' && m === 'POST') {
      const ids = new Set(Array.isArray(json?.commentIds) ? json.commentIds : []);
      const before = mentions.get(user.userId) ?? [];
      const left = before.filter((x) => !ids.has(x.commentId));
      mentions.set(user.userId, left);
      toUser(user.userId, { type: 'mention-read', commentIds: [...ids] });
      return reply(200, { marked: before.length - left.length });
    }
    if (path === 'collaborators/recent' && m === 'GET') {
      const shared = new Map();
      for (const project of projects.values()) {
        if (!project.members.has(user.userId)) continue;
        for (const userId of project.members.keys()) {
          if (userId === user.userId) continue;
          const known = users.get(userId) ?? { name: '' };
          const entry = shared.get(userId) ?? { userId, name: known.name, email: known.email ?? '', lastCollaboratedAt: project.updatedAt, projectCount: 0 };
          entry.projectCount++;
          shared.set(userId, entry);
        }
      }
      return reply(200, { collaborators: [...shared.values()] });
    }
    return reply(404, { error: 'not found' });
  }

  return {
    handle,
    upgrade,
    faults,
    invites,
    links,
    /** A user known by name and address before they sign in. */
    knowUser(user) {
      users.set(user.userId, { ...users.get(user.userId), ...user });
    },
    /** A mention of `userId` (an inbox mention), told on their streams and kept unread. */
    mention(userId, mention) {
      mentions.set(userId, [mention, ...(mentions.get(userId) ?? []).filter((x) => x.commentId !== mention.commentId)]);
      toUser(userId, { type: 'mention', mention });
    },
    unreadMentions: (userId) => mentions.get(userId) ?? [],
    /** Pings every user stream. */
    ping() {
      for (const ws of streams) send(ws, { type: 'ping' });
    },
    /** Drops every stream of a user (all when no id): the clients reconnect. */
    dropStreams(userId = null) {
      for (const ws of streams) if (userId === null || ws.user.userId === userId) ws.terminate();
    },
    streamCount: (userId) => [...streams].filter((ws) => ws.user.userId === userId).length,
    close() {
      for (const ws of streams) ws.terminate();
      wss.close();
    },
  };
}
