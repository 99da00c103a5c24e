// The cloud service's media and presentation-link paths, for the cloud room fake: a project's
// media status (GET .../media, set by the test), the online thumbnail and waveforms (HEAD answers
// 404 until the test marks them present), and the shares collection (list, create, delete; a
// share's address is made from its token), with a share video's presigned upload and its
// registration. Every call is recorded in `calls`.
import { randomBytes } from 'node:crypto';

export function createMediaRest({ origin = () => 'http://127.0.0.1' } = {}) {
  const statusById = new Map();
  const present = new Set();
  const shares = new Map();
  const calls = [];
  // A share's uploaded files ("{shareId}/video", "{shareId}/poster" -> {type, bytes}) and the
  // registrations of its video (shareId -> the body sent).
  const uploads = new Map();
  const registrations = new Map();

  const write = (res, status, value) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(value === undefined ? '' : JSON.stringify(value));
    return true;
  };

  /** `parts` are the path's segments after the host; `project` is the project they name. */
  function media(req, res, parts, project) {
    if (parts[4] !== 'media') return false;
    const rest = parts.slice(5).join('/');
    calls.push({ method: req.method, path: `/${parts.join('/')}`, authorization: req.headers.authorization ?? null });
    if (rest === '' && req.method === 'GET') return write(res, 200, statusById.get(project.id) ?? { status: 'none' });
    if ((rest === 'thumbnail' || rest === 'waveform') && req.method === 'HEAD') {
      const kind = rest === 'waveform' ? `waveform:${new URL(req.url, 'http://x').searchParams.get('kind') ?? 'mix'}` : 'thumbnail';
      res.writeHead(present.has(`${project.id}/${kind}`) ? 200 : 404);
      res.end();
      return true;
    }
    return false;
  }

  function normaliseScope(scope) {
    if (scope?.kind === 'loop' && typeof scope.loopId === 'string' && scope.loopId) return { kind: 'loop', loopId: scope.loopId };
    if (scope?.kind === 'range' && Number.isFinite(scope.startSec) && Number.isFinite(scope.endSec)) return { kind: 'range', startSec: scope.startSec, endSec: scope.endSec };
    return { kind: 'whole' };
  }

  /** `/api/v1/shares` and `/api/v1/shares/{id}` of a signed-in user. */
  function sharesRoute(req, res, url, json, user) {
    if (!url.pathname.startsWith('/api/v1/shares')) return false;
    calls.push({ method: req.method, path: url.pathname, authorization: req.headers.authorization ?? null, body: json });
    if (!user) return write(res, 401, { error: 'unauthorized' });
    const parts = url.pathname.split('/').filter(Boolean).map(decodeURIComponent);
    const mine = [...shares.values()].filter((s) => s.ownerId === user.userId);
    if (parts.length === 3 && req.method === 'GET') return write(res, 200, mine.map(({ ownerId: _o, password: _p, ...s }) => s));
    if (parts.length === 3 && req.method === 'POST') {
      if (typeof json?.projectId !== 'string') return write(res, 400, { code: 'BadRequest' });
      const token = randomBytes(9).toString('base64url');
      const share = {
        id: `share-${token}`,
        projectId: json.projectId,
        token,
        url: `${origin()}/s/${token}`,
        expiresAt: null,
        hasPassword: typeof json.password === 'string' && json.password !== '',
        scope: normaliseScope(json.scope),
        label: typeof json.label === 'string' ? json.label : null,
        createdAt: new Date().toISOString(),
        ownerId: user.userId,
        password: json.password ?? null,
      };
      shares.set(share.id, share);
      const { ownerId: _o, password: _p, ...answer } = share;
      return write(res, 201, answer);
    }
    if (parts.length === 6 && parts[4] === 'video' && parts[5] === 'upload-url' && req.method === 'POST') {
      const share = shares.get(parts[3]);
      if (!share || share.ownerId !== user.userId) return write(res, 404, { error: 'not found' });
      const base = `http://${req.headers.host}/_share-upload/${encodeURIComponent(share.id)}`;
      const signature = randomBytes(9).toString('base64url');
      return write(res, 200, { videoUploadUrl: `${base}/video?sig=${signature}`, posterUploadUrl: `${base}/poster?sig=${signature}` });
    }
    if (parts.length === 5 && parts[4] === 'video' && req.method === 'POST') {
      const share = shares.get(parts[3]);
      if (!share || share.ownerId !== user.userId) return write(res, 404, { error: 'not found' });
      if (!uploads.has(`${share.id}/video`)) return write(res, 409, { code: 'VideoNotUploaded' });
      registrations.set(share.id, json);
      return write(res, 204);
    }
    if (parts.length === 4 && req.method === 'DELETE') {
      const share = shares.get(parts[3]);
      if (!share || share.ownerId !== user.userId) return write(res, 404, { error: 'not found' });
      shares.delete(share.id);
      return write(res, 204);
    }
    return write(res, 404, { error: 'not found' });
  }

  /** The presigned PUTs of a share's video and poster (`/_share-upload/{shareId}/{video|poster}`). */
  function presignedUpload(req, res, url) {
    if (!url.pathname.startsWith('/_share-upload/')) return false;
    const [, , shareId, what] = url.pathname.split('/').map(decodeURIComponent);
    calls.push({ method: req.method, path: url.pathname, authorization: req.headers.authorization ?? null });
    if (req.method !== 'PUT' || !shares.has(shareId) || (what !== 'video' && what !== 'poster') || !url.searchParams.get('sig')) {
      res.writeHead(403);
      res.end();
      return true;
    }
    uploads.set(`${shareId}/${what}`, { type: req.headers['content-type'] ?? null, bytes: req.rawBody ?? Buffer.alloc(0) });
    res.writeHead(200);
    res.end();
    return true;
  }

  return {
    media,
    sharesRoute,
    presignedUpload,
    uploads,
    registrations,
    calls,
    shares,
    /** Sets a project's media status ({status, shareMediaKey, streamBaseUrl}). */
    setStatus: (projectId, status) => statusById.set(projectId, status),
    /** Marks the online thumbnail ("thumbnail") or a waveform ("waveform:mix", "waveform:voice") present. */
    markPresent: (projectId, what) => present.add(`${projectId}/${what}`),
  };
}
