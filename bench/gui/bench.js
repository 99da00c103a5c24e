// Benchmarks of the window layer, each figure beside a baseline measured in the same run:
//   1. IPC round trip of a trivial command from the page (median, p99) beside the web view's own
//      round trip (a test-build handler answering a constant at once, none of the bridge's work)
//      and the same call through `velmaris-cli run` (the dispatcher alone, mean per call);
//   2. an 8 MiB raw body through velmaris-ipc into a command that keeps it: beside the web view's
//      own hand-over of the same body (posted to the scheme's bare address, answered without
//      reading it) and a memcpy, with the host's time on the main loop (the test build's
//      observer);
//   3. cold start to the splash page's first paint beside MiniBrowser's cold start to the first
//      paint of a one-line page.
import fs from 'node:fs';
import path from 'node:path';
import {
  Builder, appBinary, buildDir, execFileAsync, startDisplay, startDriver, testEnvironment, waitFor,
} from '../../tests/e2e/harness.js';

const CALLS = 3000;
const BATCH = 20;
const CLI_CALLS = 50000;
const RAW_BYTES = 8 * 1024 * 1024;
const RAW_ROUNDS = 20;
const COLD_ROUNDS = 7;
const cli = path.join(path.dirname(appBinary), 'velmaris-cli');
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const ms = (v) => `${v.toFixed(3)} ms`;
const median = (values) => quantile([...values].sort((a, b) => a - b), 0.5);

async function session(server, binary, browserName) {
  const driver = await new Builder()
    .usingServer(server.url)
    .withCapabilities({ browserName, 'webkitgtk:browserOptions': { binary, args: ['--automation'] } })
    .build();
  await driver.manage().setTimeouts({ script: 120000 });
  return driver;
}

async function toSplash(driver) {
  return waitFor('the splash window', async () => {
    for (const handle of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(handle);
      if ((await driver.executeScript('return location.pathname')) === '/splashscreen') return true;
    }
    return false;
  });
}

// Milliseconds from `t0` (epoch) to the first contentful paint of the current page.
async function firstPaint(driver, t0) {
  const epoch = await waitFor('first contentful paint', () =>
    driver.executeScript(`
      const e = performance.getEntriesByName('first-contentful-paint')[0];
      return e ? performance.timeOrigin + e.startTime : null;`), 30000, 50);
  return epoch - t0;
}

// WebKit's performance.now() is coarsened to a millisecond: calls are timed in sequential
// batches and each batch gives one per-call figure.
async function ipcRoundTrip(driver, handler = 'velmaris') {
  const samples = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const h = window.webkit.messageHandlers.${handler};
    const message = JSON.stringify({ cmd: 'plugin:app|version', args: {} });
    (async () => {
      for (let i = 0; i < 100; i++) await h.postMessage(message);
      const out = [];
      for (let b = 0; b < ${CALLS / BATCH}; b++) {
        const t = performance.now();
        for (let i = 0; i < ${BATCH}; i++) await h.postMessage(message);
        out.push((performance.now() - t) / ${BATCH});
      }
      return out;
    })().then(done, (e) => done(String(e)));`);
  if (!Array.isArray(samples)) throw new Error(`IPC bench failed: ${samples}`);
  const sorted = samples.sort((a, b) => a - b);
  return { median: quantile(sorted, 0.5), p99: quantile(sorted, 0.99) };
}

async function cliPerCall(env) {
  const dir = fs.mkdtempSync(path.join(env.TMPDIR, 'cli-'));
  const line = JSON.stringify({ cmd: 'plugin:app|version', args: {} });
  const file = (n) => {
    const f = path.join(dir, `calls-${n}.jsonl`);
    fs.writeFileSync(f, `${Array(n).fill(line).join('\n')}\n`);
    return f;
  };
  const one = file(1);
  const many = file(CLI_CALLS + 1);
  const time = async (f) => {
    const t = performance.now();
    await execFileAsync(cli, ['run', f], { env, maxBuffer: 64 * 1024 * 1024 });
    return performance.now() - t;
  };
  const rounds = [];
  for (let i = 0; i < 3; i++) rounds.push(((await time(many)) - (await time(one))) / CLI_CALLS);
  return median(rounds);
}

// Each round posts the body to the sink command and to the scheme's bare address, which the host
// answers at once without reading the body or running anything: the latter is the web view's
// own hand-over of the body and of the answer, the part of the time that is not the host's.
async function rawThroughput(driver) {
  const samples = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const body = new Uint8Array(${RAW_BYTES});
    for (let i = 0; i < body.length; i++) body[i] = (i * 31) & 255;
    const post = (url) => fetch(url, { method: 'POST', body, headers: { 'Content-Type': 'application/octet-stream' } });
    (async () => {
      const ours = [];
      const bare = [];
      for (let i = 0; i < ${RAW_ROUNDS} + 2; i++) {
        let t = performance.now();
        const envelope = JSON.parse(await (await post('velmaris-ipc://localhost/e2e_sink_raw')).text());
        if (!envelope.ok || envelope.ok.size !== body.length) throw new Error(JSON.stringify(envelope));
        if (i >= 2) ours.push(performance.now() - t);
        t = performance.now();
        const r = await post('velmaris-ipc://localhost/');
        await r.text();
        if (r.status !== 404) throw new Error('the bare address answered ' + r.status);
        if (i >= 2) bare.push(performance.now() - t);
      }
      return { ours, bare };
    })().then(done, (e) => done(String(e)));`);
  if (!samples.ours) throw new Error(`raw bench failed: ${samples}`);
  const spread = (v) => { const s = [...v].sort((a, b) => a - b); return { median: median(s), p10: quantile(s, 0.1), p90: quantile(s, 0.9) }; };
  return { ours: spread(samples.ours), bare: spread(samples.bare) };
}

function memcpyTime() {
  const source = Buffer.alloc(RAW_BYTES, 7);
  const target = Buffer.alloc(RAW_BYTES);
  const out = [];
  for (let i = 0; i < RAW_ROUNDS + 2; i++) {
    const t = performance.now();
    source.copy(target);
    if (i >= 2) out.push(performance.now() - t);
  }
  return median(out);
}

async function main() {
  const screen = await startDisplay();
  const context = testEnvironment(screen.display);
  const server = await startDriver(context.env);
  const mib = RAW_BYTES / (1024 * 1024);
  try {
    // Cold starts first, while nothing of the application is in the page cache of this run.
    const app = [];
    const mini = [];
    for (let i = 0; i < COLD_ROUNDS; i++) {
      let t0 = Date.now();
      let driver = await session(server, appBinary, 'Velmaris');
      await toSplash(driver);
      app.push(await firstPaint(driver, t0));
      await driver.quit();
      t0 = Date.now();
      driver = await session(server, miniBrowser, 'MiniBrowser');
      await driver.get('data:text/html,<!doctype html><h1>Velmaris</h1>');
      mini.push(await firstPaint(driver, t0));
      await driver.quit();
    }
    console.log(`cold start to splash first paint: ${ms(median(app))} (median of ${COLD_ROUNDS}); ` +
      `baseline MiniBrowser to first paint: ${ms(median(mini))}; ratio ${(median(app) / median(mini)).toFixed(2)}`);

    const driver = await session(server, appBinary, 'Velmaris');
    await toSplash(driver);
    // Alternated, so that both meet the same moments of a loaded machine.
    const ours = [];
    const bare = [];
    for (let round = 0; round < 3; round++) {
      ours.push(await ipcRoundTrip(driver));
      bare.push(await ipcRoundTrip(driver, 'velmaris_bare'));
    }
    const ipc = { median: median(ours.map((r) => r.median)), p99: median(ours.map((r) => r.p99)) };
    const web = { median: median(bare.map((r) => r.median)), p99: median(bare.map((r) => r.p99)) };
    const perCall = await cliPerCall(context.env);
    console.log(`IPC round trip (plugin:app|version, ${CALLS} calls from the page, per call over batches of ${BATCH}, median of 3 runs): median ${ms(ipc.median)}, p99 ${ms(ipc.p99)} (goal: median <= 0.15 ms, p99 <= 0.5 ms); ` +
      `baseline the web view's own round trip: median ${ms(web.median)}, p99 ${ms(web.p99)}; ratio ${(ipc.median / web.median).toFixed(2)}; ` +
      `the dispatcher alone (velmaris-cli run): ${ms(perCall)} per call`);

    const stalls = (reset) => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.velmaris.postMessage(JSON.stringify({ cmd: 'e2e_main_loop_stalls', args: { reset: ${reset} } }))
        .then((t) => done(JSON.parse(t).ok), (e) => done(String(e)));`);
    await stalls(true);
    const { ours: raw, bare: handOver } = await rawThroughput(driver);
    const scheme = (await stalls(false)).work['scheme velmaris-ipc'] || { count: 0, ms: 0 };
    // Per body kept: the bare calls and the preflights pass the same handler, for next to nothing.
    const hostMs = scheme.ms / (RAW_ROUNDS + 2);
    const copy = memcpyTime();
    const rate = (t) => `${(mib / (t / 1000)).toFixed(0)} MiB/s`;
    const band = (r) => `${ms(r.median)} (p10 ${r.p10.toFixed(1)}, p90 ${r.p90.toFixed(1)})`;
    console.log(`raw body ${mib} MiB through velmaris-ipc: ${band(raw)}, ${rate(raw.median)} (median of ${RAW_ROUNDS}; goal >= 500 MiB/s), ` +
      `of which on the host's main loop ${ms(hostMs)} per body; ` +
      `baseline the web view's own hand-over of the same body (the bare address, answered unread): ${band(handOver)}, ${rate(handOver.median)}, ` +
      `so the host's share ${ms(raw.median - handOver.median)}; memcpy: ${ms(copy)} (${rate(copy)}); ratio to the hand-over ${(raw.median / handOver.median).toFixed(2)}`);
    await driver.quit();
  } finally {
    await server.stop();
    await screen.stop();
    context.remove();
  }
}

main().catch((err) => {
  console.error(`bench_gui: ${err.stack || err}`);
  process.exit(1);
});
