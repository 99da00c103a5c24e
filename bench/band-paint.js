// Paints the band page built from the band's painters (ui/bench/band-paint) in MiniBrowser
// through WebKitWebDriver under Xvfb, and prints the frame cost of a one-hour, 5,000-phrase
// project beside a project holding only the first minute's phrases, at zoom 1 and 5.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { Builder, startDisplay, startDriver, testEnvironment } from '../tests/e2e/harness.js';

const pageDir = process.argv[2];
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const GOAL = 1.25;
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

function serve(dir) {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.resolve(dir, rel);
    if (!file.startsWith(path.resolve(dir) + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const ms = (v) => `${v.toFixed(3)} ms`;

const display = await startDisplay({ width: 1700, height: 700 });
const env = testEnvironment(display.display);
const driverServer = await startDriver(env.env);
const server = await serve(pageDir);
let driver = null;
let status = 0;
try {
  driver = await new Builder()
    .usingServer(driverServer.url)
    .withCapabilities({ browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: miniBrowser, args: ['--automation'] } })
    .build();
  await driver.manage().setTimeouts({ script: 120000 });
  await driver.get(`http://127.0.0.1:${server.address().port}/index.html`);
  await driver.wait(async () => driver.executeScript('return typeof window.__bandPaintBench === "function"'), 20000);
  const r = await driver.executeScript('return window.__bandPaintBench()');
  console.log(`band-paint: ${r.phrases} phrases on 8 tracks over 1 h, baseline ${r.minutePhrases} phrases of the first minute`);
  let worst = 0;
  for (const zoom of [1, 5]) {
    const z = r[`zoom${zoom}`];
    const ratio = z.full.p95 / z.minute.p95;
    worst = Math.max(worst, ratio);
    console.log(`band-paint: zoom ${zoom}: full project median ${ms(z.full.median)}, p95 ${ms(z.full.p95)}; ` +
      `baseline (first minute only) median ${ms(z.minute.median)}, p95 ${ms(z.minute.p95)}; p95 ratio ${ratio.toFixed(2)}`);
  }
  console.log(`band-paint: p95 ratio ${worst.toFixed(2)} (goal ≤ ${GOAL})`);
} catch (err) {
  console.error('band-paint failed:', err);
  status = 1;
} finally {
  if (driver) await driver.quit().catch(() => {});
  server.close();
  await driverServer.stop();
  await display.stop();
  env.remove();
}
process.exit(status);
