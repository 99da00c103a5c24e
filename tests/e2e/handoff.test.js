// The shell's flows on the real application: a project file on the command line reaches the
// interface, the splash hands over to the main window with its saved geometry, a later launch's
// relative path is made absolute against its own folder; closing the splash before the hand-off
// ends the application, and a close of the main window that the page holds back keeps it running
// until the page lets the window go.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { appBinary, execFileAsync, inWindow, invokeIn, startApp, waitFor } from './harness.js';

// Records, in the page, the events of the given names that the host delivers.
async function recordEvents(driver, names) {
  await driver.executeScript(`
    window.__seen = [];
    const names = arguments[0];
    // Stays in place when the page's own event module installs its sink again later.
    let inner = window.__velmaris_event;
    const record = (name, payload) => {
      if (names.includes(name)) window.__seen.push({ name, payload: JSON.parse(payload) });
      if (typeof inner === 'function') inner(name, payload);
    };
    Object.defineProperty(window, '__velmaris_event', {
      configurable: true, get: () => record, set: (f) => { if (f !== record) inner = f; } });`, names);
}

const seen = (driver) => driver.executeScript('return window.__seen');

// Posted after the script has returned: the calling window may be gone before any answer.
function fireAndForget(driver, cmd, args = {}) {
  return driver.executeScript(`
    setTimeout(() => window.webkit.messageHandlers.velmaris
      .postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] })).catch(() => {}), 50);`, cmd, args);
}

describe('start, hand-off and later launches', () => {
  let app;
  let project;
  const saved = { width: 900, height: 600, x: 50, y: 60 };
  before(async () => {
    app = await startApp({
      prepare(context) {
        project = path.join(context.dirs.home, 'Épisode 1.rezeru');
        fs.writeFileSync(project, '{}');
        const config = path.join(context.dirs.config, 'app.velmaris');
        fs.mkdirSync(config, { recursive: true });
        fs.writeFileSync(path.join(config, '.window-state.json'),
          JSON.stringify({ main: { ...saved, maximized: false, fullscreen: false } }));
        return [project];
      },
    });
  });
  after(async () => {
    await app?.stop();
  });

  test('a project file given on the command line waits for the interface', async () => {
    await inWindow(app, 'main', async (driver) => {
      assert.deepEqual(await invokeIn(driver, 'consume_pending_open_files'), { ok: [project] });
      assert.deepEqual(await invokeIn(driver, 'consume_pending_open_files'), { ok: [] });
    });
  });

  test('splash_done shows main with its saved geometry and the payload is taken once', async () => {
    const payload = {
      projects: [{ id: 'p1', name: 'Épisode 1', path: project, lastOpened: '2026-01-02T00:00:00.000Z',
        createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-02T00:00:00.000Z', tracksCount: 2, status: 'en-cours' }],
      currentUser: { name: 'Ana', email: 'ana@example.org' },
    };
    const written = {
      projects: [{ id: 'p1', name: 'Épisode 1', path: project, appDataPath: null, lastOpened: '2026-01-02T00:00:00.000Z',
        duration: null, tracksCount: 2, videoPath: null, createdAt: '2026-01-01T00:00:00.000Z',
        updatedAt: '2026-01-02T00:00:00.000Z', status: 'en-cours' }],
      currentUser: { id: '', name: 'Ana', email: 'ana@example.org' },
    };
    await inWindow(app, 'main', async (driver) => {
      assert.equal(await driver.executeScript('return document.visibilityState'), 'hidden');
      await recordEvents(driver, ['splash-payload-ready']);
    });
    await inWindow(app, 'splashscreen', (driver) => fireAndForget(driver, 'splash_done', { payload }));
    await inWindow(app, 'main', async (driver) => {
      await waitFor('main shown', async () => (await driver.executeScript('return document.visibilityState')) === 'visible');
      assert.deepEqual(await invokeIn(driver, 'plugin:window|is_visible'), { ok: true });
      const size = await waitFor('the saved size', async () => {
        const s = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
        return s[0] === saved.width && s[1] === saved.height ? s : null;
      }, 10000);
      assert.deepEqual(size, [saved.width, saved.height]);
      const rect = await driver.manage().window().getRect();
      assert.ok(Math.abs(rect.x - saved.x) <= 2 && Math.abs(rect.y - saved.y) <= 2, `main at ${rect.x},${rect.y}`);
      assert.deepEqual(await invokeIn(driver, 'plugin:window|is_decorated'), { ok: false });
      assert.deepEqual(await seen(driver), [{ name: 'splash-payload-ready', payload: written }]);
      assert.deepEqual(await invokeIn(driver, 'consume_splash_payload'), { ok: written });
      assert.deepEqual(await invokeIn(driver, 'consume_splash_payload'), { ok: null });
      assert.deepEqual(await invokeIn(driver, 'plugin:window|get_all_windows'), { ok: ['main'] });
    });
  });

  test("a later launch's relative path is made absolute against its own folder", async () => {
    const folder = path.join(app.context.dirs.home, 'tournage');
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, 'Épisode 2.rezeru'), '{}');
    await inWindow(app, 'main', async (driver) => {
      await recordEvents(driver, ['open-project-file']);
      await execFileAsync(appBinary, ['Épisode 2.rezeru', 'absent.rezeru'], { cwd: folder, env: app.context.env, timeout: 20000 });
      const opened = await waitFor('open-project-file', async () => {
        const s = await seen(driver);
        return s.length ? s : null;
      });
      const expected = path.join(folder, 'Épisode 2.rezeru');
      assert.deepEqual(opened, [{ name: 'open-project-file', payload: { path: expected } }]);
      assert.deepEqual(await invokeIn(driver, 'consume_pending_open_files'), { ok: [expected] });
    });
  });
});

describe('closing the windows', () => {
  let app;
  afterEach(async () => {
    await app?.stop();
    app = null;
  });

  test('closing the splash window before the hand-off ends the application with status 0', async () => {
    app = await startApp({ recordExit: true });
    // WebDriver's "close window" asks the web view to close, as the desktop's close would.
    await inWindow(app, 'splashscreen', (driver) => driver.close().catch(() => {}));
    assert.equal(await app.exitStatus(), 0);
  });

  test('a close held back by the page keeps the application running until the page lets it go', async () => {
    app = await startApp({ recordExit: true });
    await inWindow(app, 'main', async (driver) => {
      // What the interface's close handling does: listen, and hold the close back at once.
      await driver.executeScript(`
        window.__closeRequests = 0;
        // Stays in place when the page's own event module installs its sink again later.
        let inner = window.__velmaris_event;
        const hold = (name, payload) => {
          if (name === 'velmaris://close-requested') {
            window.__closeRequests += 1;
            window.webkit.messageHandlers.velmaris.postMessage(JSON.stringify({ cmd: 'hold_window_close', args: {} }));
          }
          if (typeof inner === 'function') inner(name, payload);
        };
        Object.defineProperty(window, '__velmaris_event', {
          configurable: true, get: () => hold, set: (f) => { if (f !== hold) inner = f; } });`);
      assert.ok((await invokeIn(driver, 'plugin:event|listen', { event: 'velmaris://close-requested' })).ok);
      // The interface's own close button.
      assert.deepEqual(await invokeIn(driver, 'plugin:window|close'), { ok: null });
      await waitFor('the close request in the page', async () => (await driver.executeScript('return window.__closeRequests')) === 1);
    });
    // Past the 10 s the host gives a page that does not answer.
    await assert.rejects(app.exitStatus(11000), /timed out/);
    await inWindow(app, 'main', async (driver) => {
      assert.deepEqual(await invokeIn(driver, 'plugin:window|get_all_windows'), { ok: ['main', 'splashscreen'] });
      // Saved: the page lets its window go.
      await fireAndForget(driver, 'plugin:window|destroy');
    });
    assert.equal(await app.exitStatus(), 0);
  });
});
