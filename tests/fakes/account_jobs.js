// The cloud service's separation and transcription jobs, mounted on the account service's stand-in:
// the upload address and its presigned PUT (which must carry no Authorization), job creation by
// JSON or multipart, job state, cancellation, the separated stems, and the job streams as
// WebSockets that select the "bearer.{token}" subprotocol. Jobs run on their own, a few steps a
// second, or wait for the test (`autoRun: false`, then `advance`). Scripted statuses per route.
import path from 'node:path';
import { createRequire } from 'node:module';

// `ws` lives in the calling suite's node_modules (tests/e2e or ui), not beside this file.
const requireFromSuite = createRequire(path.join(process.cwd(), 'noop.js'));

/** A 16-bit PCM WAV of `seconds` of a sine at `hz`, the same in each of `channels`. */
export function sineWav(seconds = 2, hz = 440, rate = 48000, channels = 2) {
  const frames = Math.round(seconds * rate);
  const block = channels * 2;
  const data = Buffer.alloc(frames * block);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * 8000);
    for (let c = 0; c < channels; c++) data.writeInt16LE(v, i * block + c * 2);
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVE', 8);
  head.write('fmt ', 12);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(channels, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * block, 28);
  head.writeUInt16LE(block, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

/**
 * The length, rate and channels of an uploaded PCM WAV, from its first bytes and its size (the
 * data chunk's own size when the writer filled it, else what follows its header); null for
 * anything else, which the service cannot separate either.
 */
export function wavShape(head, totalBytes) {
  if (!Buffer.isBuffer(head) || head.length < 12 || head.toString('latin1', 0, 4) !== 'RIFF' || head.toString('latin1', 8, 12) !== 'WAVE') return null;
  let at = 12;
  let fmt = null;
  while (at + 8 <= head.length) {
    const id = head.toString('latin1', at, at + 4);
    const size = head.readUInt32LE(at + 4);
    if (id === 'fmt ' && at + 24 <= head.length) {
      fmt = { channels: head.readUInt16LE(at + 10), rate: head.readUInt32LE(at + 12), blockAlign: head.readUInt16LE(at + 20) };
    } else if (id === 'data' && fmt && fmt.channels > 0 && fmt.rate > 0 && fmt.blockAlign > 0) {
      const available = Math.max(0, totalBytes - (at + 8));
      const bytes = size > 0 && size !== 0xffffffff ? Math.min(size, available) : available;
      return { channels: fmt.channels, rate: fmt.rate, seconds: Math.floor(bytes / fmt.blockAlign) / fmt.rate };
    }
    at += 8 + size + (size % 2);
  }
  return null;
}

/** Stems as the service makes them: the upload's length, rate and channels, a tone of its own each. */
export function stemsLike(shape) {
  return { instrumental: sineWav(shape.seconds, 220, shape.rate, shape.channels), voice: sineWav(shape.seconds, 660, shape.rate, shape.channels) };
}

/** A version-3 transcript: two speakers, a few French words each, timed in milliseconds. */
export function sampleTranscript() {
  const words = [];
  const say = (speakerId, startMs, text) => {
    let t = startMs;
    for (const w of text.split(' ')) {
      words.push({ text: w, startMs: t, endMs: t + 300, confidence: 0.95, speakerId });
      t += 350;
    }
  };
  say('A', 500, 'Bonjour tout le monde');
  say('B', 3000, 'Salut Camille ça va');
  return { version: 3, language: 'fr', languageConfidence: 0.98, speakers: [{ id: 'A' }, { id: 'B' }], words };
}

/** The shape of the "audio" part of a multipart body, when it is a WAV. */
function multipartWavShape(body, type) {
  const boundary = /boundary=("?)([^";]+)\1/.exec(type)?.[2];
  if (!boundary || !Buffer.isBuffer(body)) return null;
  const marker = Buffer.from(`--${boundary}`);
  for (let at = body.indexOf(marker); at >= 0; ) {
    const next = body.indexOf(marker, at + marker.length);
    const part = body.subarray(at + marker.length, next < 0 ? body.length : next);
    const split = part.indexOf('\r\n\r\n');
    if (split >= 0 && /name="audio"/.test(part.subarray(0, split).toString('latin1'))) {
      const content = part.subarray(split + 4, part.length - 2); // the CRLF before the next marker
      return wavShape(content, content.length);
    }
    at = next;
  }
  return null;
}

const TERMINAL = new Set(['done', 'failed', 'canceled', 'done_partial']);

// `stems`, when given, are served for every job whatever was uploaded; by default each job's stems
// follow its upload.
export function createJobs({ origin, bearerOk, autoRun = true, stepMs = 250, stems = null }) {
  const fallbackStems = { instrumental: sineWav(2, 220), voice: sineWav(2, 660) };
  const scripts = new Map(); // route -> [{status, body}]
  const uploads = new Map(); // uploadId -> {token, bytes, authorization}
  const jobs = new Map(); // jobId -> job
  const sockets = new Map(); // jobId -> Set(ws)
  let counter = 0;
  let wss = null;

  const scripted = (route) => {
    const list = scripts.get(route);
    return list && list.length ? list.shift() : null;
  };
  const bearerOf = (req) => (req.headers.authorization ?? '').replace(/^Bearer /, '');
  // The interface follows jobs with the page's own fetch: the answers carry CORS headers.
  const cors = {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Headers': 'authorization, content-type',
    'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE',
  };
  const send = (res, status, value, type = 'application/json') => {
    res.writeHead(status, { 'Content-Type': type, ...cors });
    res.end(typeof value === 'string' || Buffer.isBuffer(value) ? value : JSON.stringify(value));
  };

  const wsBase = origin.replace(/^http/, 'ws');
  const publicJob = (j) =>
    j.kind === 'sep'
      ? { jobId: j.id, status: j.status, progress: j.progress, etaSeconds: j.etaSeconds, stems: j.status === 'done' ? j.stems : [], errorCode: j.errorCode ?? null, errorMessage: j.errorMessage ?? null }
      : { jobId: j.id, status: j.status, progress: j.progress, detectedLang: j.detectedLang, result: j.result ?? null, partialReason: j.partialReason ?? null, errorCode: j.errorCode ?? null, errorMessage: j.errorMessage ?? null };

  const broadcast = (j, message) => {
    for (const ws of sockets.get(j.id) ?? []) {
      ws.send(JSON.stringify(message));
      if (TERMINAL.has(j.status)) ws.close(1000, 'terminal');
    }
  };
  const terminalMessage = (j) => {
    if (j.status === 'canceled') return { type: 'canceled', jobId: j.id };
    if (j.status === 'failed') return { type: 'error', jobId: j.id, code: j.errorCode, message: j.errorMessage };
    if (j.kind === 'sep') return { type: 'done', jobId: j.id, stems: j.stems };
    return { type: j.status, jobId: j.id, result: j.result, partialReason: j.partialReason ?? '' };
  };
  const stateMessage = (j) =>
    j.kind === 'sep'
      ? { type: 'state', jobId: j.id, status: j.status, progress: j.progress, etaSeconds: j.etaSeconds }
      : { type: 'state', jobId: j.id, status: j.status, progress: j.progress, detectedLang: j.detectedLang };

  /** One step of a job: running at 40, then 80, then done. */
  const advance = (id, to = null) => {
    const j = jobs.get(id);
    if (!j || TERMINAL.has(j.status)) return;
    if (to) Object.assign(j, to);
    else if (j.progress < 40) Object.assign(j, { status: j.kind === 'sep' ? 'processing' : 'transcribing', progress: 40, etaSeconds: 42 });
    else if (j.progress < 80) Object.assign(j, { progress: 80, etaSeconds: 10 });
    else Object.assign(j, { status: 'done', progress: 100, etaSeconds: 0 }, j.kind === 'tr' ? { result: sampleTranscript(), partialReason: '' } : {});
    broadcast(j, TERMINAL.has(j.status) ? terminalMessage(j) : stateMessage(j));
    if (autoRun && !TERMINAL.has(j.status)) setTimeout(() => advance(id), stepMs);
  };

  const create = (kind, res, created) => {
    const id = `${kind}-${++counter}`;
    const j = { id, kind, status: 'queued', progress: 0, etaSeconds: null, detectedLang: { code: 'fr', confidence: 0.98 }, ...created };
    if (kind === 'sep') {
      j.stemFiles = stems ?? (j.audioShape ? stemsLike(j.audioShape) : fallbackStems);
      j.stems = Object.entries(j.stemFiles).map(([k, bytes]) => ({ kind: k, downloadUrl: `${origin}/api/v1/separations/${id}/stems/${k}`, sizeBytes: bytes.length }));
    }
    jobs.set(id, j);
    const root = kind === 'sep' ? 'separations' : 'transcriptions';
    send(res, 201, { jobId: id, status: 'queued', wsUrl: `${wsBase}/api/v1/${root}/${id}/stream` });
    if (autoRun) setTimeout(() => advance(id), stepMs);
  };

  /** Handles a job request; false when the path is not one of the jobs'. */
  function handle(req, res, body, url) {
    const p = url.pathname;
    if (req.method === 'PUT' && p.startsWith('/_store/')) {
      const id = decodeURIComponent(p.slice('/_store/'.length));
      const up = uploads.get(id);
      const s = scripted('store');
      if (s) return send(res, s.status, s.body ?? ''), true;
      if (!up || url.searchParams.get('X-Amz-Signature') !== `sig-${id}` || req.headers.authorization)
        return send(res, 403, '<Error><Code>SignatureDoesNotMatch</Code></Error>', 'application/xml'), true;
      up.bytes = req.bodyBytes ?? body.length;
      up.shape = wavShape(req.bodyHead ?? body, up.bytes);
      return send(res, 200, ''), true;
    }
    if (!p.startsWith('/api/v1/separations') && !p.startsWith('/api/v1/transcriptions')) return false;
    if (req.method === 'OPTIONS') return res.writeHead(204, cors), res.end(), true;
    if (!bearerOk(bearerOf(req))) return send(res, 401, { error: 'unauthorized' }), true;
    const parts = p.split('/').slice(3); // [collection, id?, rest...]
    const kind = parts[0] === 'separations' ? 'sep' : 'tr';
    const s = scripted(`${req.method} ${parts[0]}${parts[1] ? '/' + (parts[1] === 'upload-url' ? 'upload-url' : ':id') : ''}`);
    if (s) return send(res, s.status, s.body ?? {}), true;
    if (req.method === 'POST' && parts[0] === 'separations' && parts[1] === 'upload-url') {
      const id = `up-${++counter}`;
      uploads.set(id, { token: `utok-${id}`, bytes: null });
      return send(res, 200, { uploadId: id, uploadUrl: `${origin}/_store/${id}?X-Amz-Signature=sig-${id}`, uploadToken: `utok-${id}` }), true;
    }
    if (req.method === 'POST' && parts.length === 1) {
      const type = req.headers['content-type'] ?? '';
      if (kind === 'sep' && type.startsWith('application/json')) {
        let sent = null;
        try {
          sent = JSON.parse(body.toString());
        } catch {
          // refused below
        }
        const up = sent && uploads.get(sent.uploadId);
        if (!up || up.token !== sent.uploadToken || up.bytes === null) return send(res, 400, { error: 'unknown upload' }), true;
        return create(kind, res, { payload: sent.payload, audioBytes: up.bytes, audioShape: up.shape }), true;
      }
      if (!type.startsWith('multipart/form-data')) return send(res, 415, { error: 'unsupported' }), true;
      return create(kind, res, { audioBytes: req.bodyBytes ?? body.length, audioShape: kind === 'sep' ? multipartWavShape(body, type) : null }), true;
    }
    const j = jobs.get(parts[1]);
    if (!j || j.kind !== kind) return send(res, 404, { error: 'job not found' }), true;
    if (req.method === 'GET' && parts.length === 2) return send(res, 200, publicJob(j)), true;
    if (req.method === 'GET' && parts[2] === 'stems' && j.stemFiles?.[parts[3]]) return send(res, 200, j.stemFiles[parts[3]], 'audio/wav'), true;
    if (req.method === 'DELETE' && parts.length === 2) {
      if (!TERMINAL.has(j.status)) {
        j.status = 'canceled';
        broadcast(j, terminalMessage(j));
      }
      return send(res, 204, ''), true;
    }
    return send(res, 404, { error: 'not found' }), true;
  }

  /** The job streams: "/api/v1/{separations|transcriptions}/{id}/stream". */
  function upgrade(req, socket, head) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const m = url.pathname.match(/^\/api\/v1\/(separations|transcriptions)\/([^/]+)\/stream$/);
    const offered = (req.headers['sec-websocket-protocol'] ?? '').split(',').map((s) => s.trim());
    const bearer = offered.find((s) => s.startsWith('bearer.'));
    if (!m || !jobs.get(m[2]) || !bearer || !bearerOk(bearer.slice('bearer.'.length))) {
      socket.end('HTTP/1.1 401 Unauthorized\r\n\r\n');
      return;
    }
    if (!wss) {
      const { WebSocketServer } = requireFromSuite('ws');
      wss = new WebSocketServer({ noServer: true, handleProtocols: (protocols) => [...protocols].find((s) => s.startsWith('bearer.')) ?? false });
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const j = jobs.get(m[2]);
      if (!sockets.has(j.id)) sockets.set(j.id, new Set());
      sockets.get(j.id).add(ws);
      ws.on('close', () => sockets.get(j.id)?.delete(ws));
      ws.send(JSON.stringify(TERMINAL.has(j.status) ? terminalMessage(j) : stateMessage(j)));
      if (TERMINAL.has(j.status)) ws.close(1000, 'terminal');
    });
  }

  return {
    handle,
    upgrade,
    jobs,
    uploads,
    advance,
    /** Answers scripted one per request of a route: "POST separations/upload-url", "GET separations/:id", ... */
    script(route, answers) {
      scripts.set(route, [...answers]);
    },
    close() {
      for (const set of sockets.values()) for (const ws of set) ws.terminate();
      wss?.close();
    },
  };
}
