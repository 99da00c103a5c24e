// The page's frames during a 1-GiB separation upload (VELMARIS_BENCH_UPLOAD_MB) from the real
// application to the account service's stand-in (upload address, presigned PUT, job creation),
// with the main window listening to "separation://upload-progress": the longest gap between two
// animation frames meanwhile, beside the longest gap of the same page idle for as long (goal: under
// 50 ms), and the events the page received.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { freePort, invokeIn, seedPreferences, startApp, waitFor } from '../../tests/e2e/harness.js';
import { enterMain } from '../../tests/e2e/session.js';
import { startAccountService } from '../../tests/fakes/account_service.js';

const megabytes = Number(process.env.VELMARIS_BENCH_UPLOAD_MB || 1024);
const account = await startAccountService({ jobs: { autoRun: false } });
account.bearers.add('bench-token');
let audio;
const app = await startApp({
  wm: true,
  prepare: async (context) => {
    const settings = path.join(context.dirs.tmp, 'test-settings.json');
    fs.writeFileSync(settings, JSON.stringify({ downloadOrigin: `http://127.0.0.1:${await freePort()}`, cloudOrigin: account.origin }));
    context.env.VELMARIS_TEST_SETTINGS = settings;
    audio = path.join(context.dirs.cache, 'app.velmaris', 'separation', 'bench.wav');
    fs.mkdirSync(path.dirname(audio), { recursive: true });
    const block = Buffer.alloc(1 << 20, 7);
    const fd = fs.openSync(audio, 'w');
    for (let i = 0; i < megabytes; i++) fs.writeSync(fd, block);
    fs.closeSync(fd);
    seedPreferences(context.dirs.data);
    return [];
  },
});
let failed = false;
try {
  const { driver } = app;
  await enterMain(app);
  await driver.manage().setTimeouts({ script: 180000 });
  // The longest gap between animation frames while `work` runs (or for `idleMs`).
  const gaps = (work, idleMs) =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const [work, idleMs] = arguments;
       const began = performance.now();
       let last = began, longest = 0, frames = 0, running = true, at = 0; const big = [];
       const tick = (t) => { if (t - last > longest) { longest = t - last; at = last - began; } if (t - last > 100) big.push([Math.round(last - began), Math.round(t - last)]); last = t; frames++; if (running) requestAnimationFrame(tick); };
       requestAnimationFrame(tick);
       const finish = (answer) => { running = false; done({ longest, at, big, frames, ms: performance.now() - began, answer }); };
       if (!work) { setTimeout(() => finish(null), idleMs); return; }
       let received = 0;
       const previous = window.__velmaris_event;
       window.__velmaris_event = (name, payload) => { if (name === 'separation://upload-progress') received++; return previous?.(name, payload); };
       window.webkit.messageHandlers.velmaris.postMessage(JSON.stringify({ cmd: 'upload_audio_for_separation', args: work })).then(
         (reply) => finish({ ...JSON.parse(reply), received }), (e) => finish({ error: String(e?.message ?? e), received }));`,
      work,
      idleMs,
    );
  const listened = await invokeIn(driver, 'plugin:event|listen', { event: 'separation://upload-progress' });
  if (listened.ok === undefined) throw new Error(`listen failed: ${JSON.stringify(listened)}`);
  const args = { audioPath: audio, bearerToken: 'bench-token', payloadJson: '{"mode":"voice_mne"}', baseUrl: account.origin };
  // A first upload unmeasured: the fixture just written is still being flushed to disk, and that
  // write-back stalls every process of the machine for a while.
  const warm = await gaps(args, 0);
  if (!warm.answer?.ok) throw new Error(`upload failed: ${JSON.stringify(warm.answer)}`);
  const busy = await gaps(args, 0);
  if (!busy.answer?.ok) throw new Error(`upload failed: ${JSON.stringify(busy.answer)}`);
  const idle = await gaps(null, Math.round(busy.ms));
  // The same transfer by curl -T to the same fake while the page idles: the machine's load alone.
  const ticket = await (await fetch(`${account.origin}/api/v1/separations/upload-url`, {
    method: 'POST', headers: { Authorization: 'Bearer bench-token', 'Content-Type': 'application/json' }, body: '{}' })).json();
  const curl = spawn('curl', ['-s', '-o', '/dev/null', '-T', audio, ticket.uploadUrl]);
  const curlEnded = new Promise((resolve) => curl.on('exit', resolve));
  const beside = await gaps(null, Math.round(busy.ms));
  await curlEnded;
  const mb = (megabytes * 1048576) / 1e6;
  console.log(
    `[bench] separation upload ${mb.toFixed(0)} MB in the app: ${(mb / (busy.ms / 1000)).toFixed(0)} MB/s, ${busy.answer.received} progress events in the page; ` +
      `longest frame gap ${busy.longest.toFixed(1)} ms (idle page: ${idle.longest.toFixed(1)} ms; idle page beside curl -T of the same file: ${beside.longest.toFixed(1)} ms), goal < 50 ms`,
  );
  console.log(`[bench] gaps over 100 ms (start ms, gap ms): ${JSON.stringify(busy.big)} of ${Math.round(busy.ms)} ms`);
  failed = busy.longest >= 50;
} catch (err) {
  console.error(err);
  failed = true;
} finally {
  await app.stop();
  await account.close();
}
process.exit(failed ? 1 : 0);
