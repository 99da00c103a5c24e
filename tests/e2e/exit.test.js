// How the real application ends: `quit_app` from a page ends it with status 1, closing the main
// window with status 0. Each test ends its own application.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { inWindow, startApp } from './harness.js';

let app;
afterEach(async () => {
  await app?.stop();
  app = null;
});

test('quit_app called from a page ends the application with status 1', async () => {
  app = await startApp({ recordExit: true });
  await inWindow(app, 'splashscreen', (driver) =>
    // Posted once this script has returned, so the WebDriver call itself completes; no answer is
    // awaited, the application ends while handling the call.
    driver.executeScript(`
      setTimeout(() => window.webkit.messageHandlers.velmaris
        .postMessage(JSON.stringify({ cmd: 'quit_app', args: {} })).catch(() => {}), 100);`),
  );
  assert.equal(await app.exitStatus(), 1);
});

test('closing the main window ends the application with status 0', async () => {
  app = await startApp({ recordExit: true });
  // WebDriver's "close window" asks the web view to close, as window.close() would.
  await inWindow(app, 'main', (driver) => driver.close().catch(() => {}));
  assert.equal(await app.exitStatus(), 0);
});
