// Cold start to the main window's first paint after the splash hand-off, and the splash's share
// of it, beside MiniBrowser's cold start to the first paint of a one-line page (same display,
// same run). Under WebDriver the splash waits for our word before it hands off: we give it as
// soon as the splash shows "Prêt", so the figure includes at most one polling step (20 ms).
import fs from 'node:fs';
import path from 'node:path';
import { Builder, startApp, startDisplay, startDriver, testEnvironment, waitFor, freePort } from '../../tests/e2e/harness.js';

const ROUNDS = 3;
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

async function oneStart() {
  const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-bench-'));
  const settings = path.join(scratch, 'settings.json');
  fs.writeFileSync(settings, JSON.stringify({ downloadOrigin: `http://127.0.0.1:${await freePort()}`, cloudOrigin: `http://127.0.0.1:${await freePort()}` }));
  const t0 = Date.now();
  const app = await startApp({ wm: true, env: { VELMARIS_TEST_SETTINGS: settings } });
  try {
    const { driver } = app;
    await driver.switchTo().window(app.windows.splashscreen);
    await waitFor('the splash to be ready', () => driver.executeScript(`return document.querySelector('[data-testid="splash-step"]')?.textContent.trim() === 'Prêt'`), 60000, 20);
    const ready = Date.now();
    await driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-hand-off'))`);
    await driver.switchTo().window(app.windows.main);
    const painted = await waitFor('the main window painted', () => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      if (document.visibilityState !== 'visible') return done(null);
      requestAnimationFrame(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())));`), 30000, 20);
    return { total: painted - t0, splash: ready - t0 };
  } finally {
    await app.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

async function miniBrowserStart() {
  const screen = await startDisplay({ wm: true });
  const context = testEnvironment(screen.display);
  const server = await startDriver(context.env);
  try {
    const t0 = Date.now();
    const driver = await new Builder().usingServer(server.url)
      .withCapabilities({ browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: miniBrowser, args: ['--automation'] } }).build();
    await driver.get('data:text/html,<p>Velmaris</p>');
    const painted = await waitFor('first paint', () => driver.executeScript(`
      const e = performance.getEntriesByName('first-contentful-paint')[0];
      return e ? performance.timeOrigin + e.startTime : null;`), 30000, 20);
    await driver.quit().catch(() => {});
    return painted - t0;
  } finally {
    await server.stop();
    await screen.stop();
    context.remove();
  }
}

const runs = [];
for (let i = 0; i < ROUNDS; i++) runs.push(await oneStart());
const base = [];
if (fs.existsSync(miniBrowser)) for (let i = 0; i < ROUNDS; i++) base.push(await miniBrowserStart());
const total = median(runs.map((r) => r.total));
const splash = median(runs.map((r) => r.splash));
console.log(`cold start to the main window's first paint: ${total} ms (median of ${ROUNDS})`);
console.log(`  of which the splash (start to "Prêt"): ${splash} ms (${((splash / total) * 100).toFixed(0)} %)`);
if (base.length) {
  const b = median(base);
  console.log(`baseline MiniBrowser cold start to first paint: ${b} ms; ratio ${(total / b).toFixed(2)}`);
}
