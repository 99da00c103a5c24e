// Cold start to the main window's first paint after the splash hand-off, and the splash's share
// of it, beside MiniBrowser's cold start to the first paint of a one-line page (same display,
// same run). Under WebDriver the splash waits for our word before it hands off: we give it as
// soon as the splash shows "Prêt", so the figure includes at most one polling step (20 ms).
// The splash's share includes its paced step texts (each shown at least 550 ms).
import fs from 'node:fs';
import path from 'node:path';
import { Builder, startDisplay, startDriver, testEnvironment, waitFor, freePort } from '../../tests/e2e/harness.js';

const ROUNDS = 3;
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

// Both starts are timed the same way: from the WebDriver session request (the display and the
// driver already running) to the first paint.
async function oneStart() {
  const screen = await startDisplay({ wm: true });
  const settings = { downloadOrigin: `http://127.0.0.1:${await freePort()}`, cloudOrigin: `http://127.0.0.1:${await freePort()}` };
  const context = testEnvironment(screen.display);
  const file = path.join(context.root, 'settings.json');
  fs.writeFileSync(file, JSON.stringify(settings));
  context.env.VELMARIS_TEST_SETTINGS = file;
  const server = await startDriver(context.env);
  let driver = null;
  try {
    const t0 = Date.now();
    driver = await new Builder().usingServer(server.url)
      .withCapabilities({ browserName: 'Velmaris', 'webkitgtk:browserOptions': { binary: process.env.VELMARIS_BIN, args: ['--automation'] } }).build();
    const windows = await waitFor('both windows', async () => {
      const byPath = {};
      for (const handle of await driver.getAllWindowHandles()) {
        await driver.switchTo().window(handle);
        const where = await driver.executeScript('return location.pathname');
        byPath[where.startsWith('/splashscreen') ? 'splash' : 'main'] = handle;
      }
      return byPath.splash && byPath.main ? byPath : null;
    }, 60000, 20);
    await driver.switchTo().window(windows.splash);
    await waitFor('the splash to be ready', () => driver.executeScript(`return document.querySelector('[data-testid="splash-step"]')?.textContent.trim() === 'Prêt'`), 60000, 20);
    const ready = Date.now();
    // The splash keeps the word until its last pause is over, then hands off.
    await driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-hand-off'))`);
    await driver.switchTo().window(windows.main);
    const painted = await waitFor('the main window painted', () => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      if (document.visibilityState !== 'visible') return done(null);
      requestAnimationFrame(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())));`), 30000, 20);
    return { total: painted - t0, splash: ready - t0 };
  } finally {
    await driver?.quit().catch(() => {});
    await server.stop();
    await screen.stop();
    context.remove();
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
