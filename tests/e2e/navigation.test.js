// The web views show only the application's own pages: a followed link to another origin is
// refused, and a foreign page loaded by force reaches neither the asset scheme nor the commands.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { inWindow, invokeIn, startApp, waitFor } from './harness.js';

// A page server on 127.0.0.1 that counts what it is asked for.
function startPageServer() {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><html><body><p id="foreign">page étrangère</p></body></html>');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ origin: `http://127.0.0.1:${server.address().port}`, hits, close: () => server.close() });
    });
  });
}

describe('navigation of the windows', () => {
  let app;
  let pages;
  let secret;
  before(async () => {
    app = await startApp();
    pages = await startPageServer();
    secret = path.join(app.context.dirs.home, 'secret.txt');
    fs.writeFileSync(secret, 'classified-bytes');
    // Files a foreign page could use without reading them (no CORS needed): an image shows its
    // size, a script runs.
    fs.writeFileSync(path.join(app.context.dirs.home, 'photo.png'), Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
    fs.writeFileSync(path.join(app.context.dirs.home, 'notes.js'), "window.__leak = 'classified-bytes';");
  });
  after(async () => {
    pages?.close();
    await app?.stop();
  });

  test('a link to a local http page is not followed, nor is a new window opened', async () => {
    for (const label of ['splashscreen', 'main']) {
      await inWindow(app, label, async (driver) => {
        await driver.executeScript(`
          const a = document.createElement('a');
          a.href = arguments[0] + '/followed.html';
          a.id = 'e2e-link';
          document.body.appendChild(a);
          a.click();
          window.open(arguments[0] + '/popup.html');
          const frame = document.createElement('iframe');
          frame.src = arguments[0] + '/frame.html';
          document.body.appendChild(frame);`, pages.origin);
        // Give a followed link every chance to land.
        await new Promise((r) => setTimeout(r, 1500));
        const href = await driver.executeScript('return location.href');
        assert.match(href, /^velmaris-app:\/\/localhost\//, `${label} left the application: ${href}`);
        assert.equal(await driver.executeScript("return document.getElementById('e2e-link') !== null"), true);
      });
    }
    assert.deepEqual(pages.hits, []);
  });

  test('a foreign page loaded by force reads nothing through the asset scheme and calls no command', async () => {
    await inWindow(app, 'main', async (driver) => {
      // Before: the application's page reads the file (the asset scope allows any path).
      const own = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        fetch('velmaris-asset://localhost/' + encodeURIComponent(arguments[0]))
          .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ failed: String(e) }));`, secret);
      assert.deepEqual(own, { status: 200, text: 'classified-bytes' });

      assert.deepEqual(await invokeIn(driver, 'e2e_force_load', { window: 'main', url: `${pages.origin}/evil.html` }), { ok: null });
      await waitFor('the foreign page', async () =>
        (await driver.executeScript("return document.getElementById('foreign') ? location.href : null")));
      const result = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const asset = (p) => 'velmaris-asset://localhost/' + encodeURIComponent(p);
        const viaFetch = fetch(asset(arguments[0])).then(async (r) => ({ status: r.status, text: await r.text() }), (e) => ({ failed: String(e) }));
        const viaImage = new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve('loaded ' + img.naturalWidth + 'x' + img.naturalHeight);
          img.onerror = () => resolve('error');
          img.src = asset(arguments[1]);
        });
        const viaScript = new Promise((resolve) => {
          const script = document.createElement('script');
          script.onload = () => resolve('ran: ' + window.__leak);
          script.onerror = () => resolve('error');
          script.src = asset(arguments[2]);
          document.head.appendChild(script);
        });
        Promise.all([viaFetch, viaImage, viaScript]).then(done, (e) => done(String(e)));`,
      secret, path.join(app.context.dirs.home, 'photo.png'), path.join(app.context.dirs.home, 'notes.js'));
      assert.ok(result[0].failed || result[0].status === 403, JSON.stringify(result[0]));
      assert.ok(!JSON.stringify(result[0]).includes('classified-bytes'));
      assert.equal(result[1], 'error');
      assert.equal(result[2], 'error');
      assert.deepEqual(await invokeIn(driver, 'e2e_echo', {}), { error: 'Command e2e_echo not allowed by ACL' });
      assert.deepEqual(await invokeIn(driver, 'plugin:fs|read_text_file', { path: secret }),
        { error: 'Command plugin:fs|read_text_file not allowed by ACL' });
    });
    // The page itself was asked for; nothing else was sent there.
    assert.deepEqual(pages.hits, ['/evil.html']);
  });
});
