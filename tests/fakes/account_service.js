// A loopback stand-in for the account service, for the end-to-end tests: it mints one-time
// tokens, exchanges each once for a bearer token, answers the session of a bearer token, takes
// analytics batches, runs separation and transcription jobs (account_jobs.js), and records every
// request it was sent. 127.0.0.1 only.
import http from 'node:http';
import { randomBytes } from 'node:crypto';
import { createJobs } from './account_jobs.js';

const token = (prefix) => `${prefix}-${randomBytes(18).toString('base64url')}`;

// `routes` (req, res, url, body) answers further paths and returns true when it did; `upgrade`
// (req, socket, head) takes the WebSocket upgrades it knows and returns true when it did (the
// job streams take the others).
export async function startAccountService({ user = { id: 'user-1', name: 'Camille Durand', email: 'camille@example.test' }, jobs: jobOptions = {}, routes = null, upgrade = null } = {}) {
  // One-time token -> the user it signs in; bearer token -> its user.
  const oneTime = new Map();
  const bearers = new Set();
  const bearerUsers = new Map();
  const requests = [];

  let jobs = null;

  const server = http.createServer((req, res) => {
    const chunks = [];
    // The presigned PUTs of large audio are counted, not kept: only their first bytes (the WAV
    // header the separated stems are made to match).
    const counted = req.method === 'PUT' && req.url.startsWith('/_store/');
    let size = 0;
    const head = [];
    let headBytes = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (!counted) chunks.push(chunk);
      else if (headBytes < 4096) {
        head.push(chunk.subarray(0, 4096 - headBytes));
        headBytes += head.at(-1).length;
      }
    });
    req.on('end', () => {
      const raw = Buffer.concat(chunks);
      req.bodyBytes = size;
      req.bodyHead = counted ? Buffer.concat(head) : raw.subarray(0, 4096);
      req.rawBody = raw;
      const body = raw.toString();
      const url = new URL(req.url, 'http://127.0.0.1');
      requests.push({ method: req.method, path: url.pathname, authorization: req.headers.authorization ?? null, body: raw.length > 65536 ? `<${raw.length} bytes>` : body });
      if (jobs.handle(req, res, raw, url)) return;
      const reply = (status, value) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (req.method === 'POST' && url.pathname === '/api/auth/one-time-token/verify') {
        let sent = null;
        try {
          sent = JSON.parse(body).token;
        } catch {
          // an unreadable body is refused below
        }
        const signedIn = typeof sent === 'string' ? oneTime.get(sent) : undefined;
        if (!signedIn || !oneTime.delete(sent)) return reply(401, { error: 'invalid token' });
        const bearer = token('bearer');
        bearers.add(bearer);
        bearerUsers.set(bearer, signedIn);
        return reply(200, { session: { token: bearer } });
      }
      if (req.method === 'GET' && url.pathname === '/api/auth/get-session') {
        const sent = (req.headers.authorization ?? '').replace(/^Bearer /, '');
        return bearerUsers.has(sent) ? reply(200, { user: bearerUsers.get(sent), session: { id: 's-1' } }) : reply(401, { error: 'unknown session' });
      }
      if (req.method === 'POST' && url.pathname === '/api/analytics/events') return reply(200, { accepted: [], rejected: [] });
      if (routes?.(req, res, url, body)) return;
      reply(404, { error: 'not found' });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const origin = `http://127.0.0.1:${port}`;
  jobs = createJobs({ origin, bearerOk: (t) => bearers.has(t), ...jobOptions });
  server.on('upgrade', (req, socket, head) => {
    if (upgrade?.(req, socket, head)) return;
    jobs.upgrade(req, socket, head);
  });
  return {
    origin,
    jobs,
    user,
    requests,
    /** A one-time token the verify endpoint accepts once, signing `forUser` in. */
    issueOneTimeToken(forUser = user) {
      const t = token('ott');
      oneTime.set(t, forUser);
      return t;
    },
    bearers,
    /** The user a bearer token stands for, or null. */
    userOfBearer: (bearer) => bearerUsers.get(bearer) ?? null,
    close: () =>
      new Promise((resolve) => {
        jobs.close();
        server.close(resolve);
      }),
  };
}
