// The loopback media server in the running application: the page asks for its address and
// reads a local file through it, cross-origin, with a range.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { inWindow, invokeIn, startApp } from './harness.js';

describe('media server', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  test('a page reads a local file by path under the secret', async () => {
    const dir = path.join(app.context.dirs.home, 'Vidéos');
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'clip 1.mp4');
    fs.writeFileSync(file, 'hello media server');

    await inWindow(app, 'main', async (driver) => {
      const { ok: base } = await invokeIn(driver, 'get_media_server_url');
      assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}$/);
      const read = (url, headers) =>
        driver.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           fetch(arguments[0], { headers: arguments[1] }).then(
             async (r) => done({ status: r.status, text: await r.text() }),
             (e) => done({ error: String(e) }));`,
          url,
          headers,
        );
      const encoded = file.split('/').map(encodeURIComponent).join('/');
      assert.deepEqual(await read(base + encoded, { Range: 'bytes=0-4' }), { status: 206, text: 'hello' });
      assert.deepEqual(await read(base + encoded, {}), { status: 200, text: 'hello media server' });
      const wrongSecret = base.replace(/[0-9a-f]$/, (c) => (c === '0' ? '1' : '0'));
      assert.deepEqual(await read(wrongSecret + encoded, {}), { status: 404, text: '' });
    });
    // The proxy cache folder was opened at set-up.
    assert.ok(fs.existsSync(path.join(app.context.dirs.cache, 'app.velmaris', 'proxy')));
  });
});
