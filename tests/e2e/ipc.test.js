// The IPC channel between the pages and the host, driven in the real application.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { inWindow, invokeIn, postRaw, startApp, waitFor } from './harness.js';

const LABELS = ['main', 'splashscreen'];

describe('IPC through the web views', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  test('commands round-trip from both windows', async () => {
    for (const label of LABELS) {
      await inWindow(app, label, async (driver) => {
        assert.deepEqual(await invokeIn(driver, 'plugin:app|version'), { ok: '1.10.0' }, label);
        const args = { text: 'é"\\\u2028', list: [1, 2.5, null, true], nested: { a: {} } };
        assert.deepEqual(await invokeIn(driver, 'e2e_echo', args), { ok: { window: label, args } }, label);
        assert.deepEqual(await invokeIn(driver, 'e2e_echo_async', args), { ok: { window: label, args } }, label);
        assert.deepEqual(await invokeIn(driver, 'Plugin:app|version'), { error: 'Command Plugin:app|version not found' });
        assert.deepEqual(await invokeIn(driver, 'e2e_echo '), { error: 'Command e2e_echo  not found' });
      });
    }
  });

  test('many calls in flight each get their own answer', async () => {
    await inWindow(app, 'main', async (driver) => {
      const answers = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const h = window.webkit.messageHandlers.velmaris;
        const calls = [];
        for (let i = 0; i < 200; i++) {
          const cmd = i % 2 ? 'e2e_echo_async' : 'e2e_echo';
          calls.push(h.postMessage(JSON.stringify({ cmd, args: { i } })).then((r) => JSON.parse(r).ok.args.i));
        }
        Promise.all(calls).then(done, (e) => done(String(e)));`);
      assert.deepEqual(answers, Array.from({ length: 200 }, (_, i) => i));
    });
  });

  test('malformed messages are refused, strictly', async () => {
    await inWindow(app, 'main', async (driver) => {
      // The message itself cannot be read: the reply promise rejects.
      for (const text of ['not json', '{"cmd":"e2e_echo","args":{}} x', '{"cmd":1}', '{"cmd":"a","cmd":"b"}', '{"args":{}}']) {
        const reply = await postRaw(driver, text);
        assert.ok(reply.rejected, `${text} -> ${JSON.stringify(reply)}`);
      }
      // The arguments are the dispatcher's to read: a duplicate key is an argument error.
      const dup = await postRaw(driver, '{"cmd":"e2e_echo","args":{"a":1,"a":2}}');
      assert.match(dup.error, /^invalid args for command `e2e_echo`: .*duplicate/);
      const notObject = await postRaw(driver, '{"cmd":"e2e_echo","args":[1]}');
      assert.match(notObject.error, /^invalid args for command `e2e_echo`: /);
      // Missing args counts as no arguments.
      assert.deepEqual(await postRaw(driver, '{"cmd":"e2e_echo"}'), { ok: { window: 'main', args: {} } });
    });
  });

  test('plug-in calls outside the grants are refused in both windows', async () => {
    for (const label of LABELS) {
      await inWindow(app, label, async (driver) => {
        assert.deepEqual(await invokeIn(driver, 'plugin:window|show'), {
          error: 'Command plugin:window|show not allowed by ACL',
        });
        assert.deepEqual(await invokeIn(driver, 'plugin:app|name'), { ok: 'Velmaris' });
      });
    }
  });

  test('an 8 MiB raw body round-trips byte-exact', async () => {
    await inWindow(app, 'main', async (driver) => {
      const result = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const size = 8 * 1024 * 1024;
        const body = new Uint8Array(size);
        let x = 0x12345678;
        for (let i = 0; i < size; i++) { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; body[i] = x & 255; }
        fetch('velmaris-ipc://localhost/' + encodeURIComponent('e2e_echo_raw'), {
          method: 'POST', body, headers: { 'Content-Type': 'application/octet-stream' },
        }).then(async (response) => {
          const envelope = JSON.parse(await response.text());
          const text = atob(envelope.ok.base64);
          let mismatch = -1;
          if (text.length !== size) mismatch = -2;
          for (let i = 0; mismatch === -1 && i < size; i++) if (text.charCodeAt(i) !== body[i]) mismatch = i;
          done({ status: response.status, size: envelope.ok.size, mismatch });
        }, (e) => done({ failed: String(e) }));`);
      assert.deepEqual(result, { status: 200, size: 8 * 1024 * 1024, mismatch: -1 });
    });
  });

  test('raw-body calls answer errors as JSON envelopes', async () => {
    await inWindow(app, 'splashscreen', async (driver) => {
      const result = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const post = (name) => fetch('velmaris-ipc://localhost/' + encodeURIComponent(name), {
          method: 'POST', body: new Uint8Array([1, 2, 3]), headers: { 'Content-Type': 'application/octet-stream' },
        }).then((r) => r.text()).then((t) => JSON.parse(t));
        Promise.all([post('no_such_raw'), post('plugin:window|show'), post('e2e_echo_raw')]).then(done, (e) => done(String(e)));`);
      assert.deepEqual(result[0], { error: 'Command no_such_raw not found' });
      assert.deepEqual(result[1], { error: 'Command plugin:window|show not allowed by ACL' });
      assert.deepEqual(result[2], { ok: { size: 3, base64: 'AQID' } });
    });
  });

  test('each channel runs only its own commands', async () => {
    await inWindow(app, 'main', async (driver) => {
      const viaRaw = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        fetch('velmaris-ipc://localhost/e2e_echo', { method: 'POST', body: '{}' })
          .then((r) => r.text()).then((t) => done(JSON.parse(t)), (e) => done(String(e)));`);
      assert.deepEqual(viaRaw, { error: 'Command e2e_echo not found' });
      assert.deepEqual(await invokeIn(driver, 'e2e_echo_raw', {}), { error: 'Command e2e_echo_raw not found' });
    });
  });

  test('read_file answers the bytes of the file as an ArrayBuffer', async () => {
    const file = path.join(app.context.dirs.data, 'app.velmaris', 'bytes.bin');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const bytes = Buffer.alloc(3 * 1024 * 1024);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 255;
    fs.writeFileSync(file, bytes);
    await inWindow(app, 'main', async (driver) => {
      const result = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const read = (p) => fetch('velmaris-ipc://localhost/' + encodeURIComponent('plugin:fs|read_file'), {
          method: 'POST', body: JSON.stringify({ path: p }), headers: { 'Content-Type': 'application/octet-stream' },
        });
        (async () => {
          const r = await read(arguments[0]);
          const buffer = await r.arrayBuffer();
          const view = new Uint8Array(buffer);
          let mismatch = -1;
          for (let i = 0; mismatch === -1 && i < view.length; i++) if (view[i] !== ((i * 7) & 255)) mismatch = i;
          const missing = await read(arguments[0] + '.absent');
          return { status: r.status, type: r.headers.get('Content-Type'), length: view.length, mismatch,
                   missing: { status: missing.status, body: JSON.parse(await missing.text()) } };
        })().then(done, (e) => done({ failed: String(e) }));`, file);
      assert.equal(result.failed, undefined, result.failed);
      assert.equal(result.status, 200);
      assert.equal(result.type, 'application/octet-stream');
      assert.equal(result.length, bytes.length);
      assert.equal(result.mismatch, -1);
      assert.equal(result.missing.status, 500);
      assert.match(result.missing.body.error, /^failed to open ".*bytes\.bin\.absent": No such file or directory/);
    });
  });
});

describe('events from the host', () => {
  let app;
  before(async () => {
    app = await startApp();
    // Record every delivery, whatever the page's own module does with window.__velmaris_event.
    for (const label of LABELS) {
      await inWindow(app, label, (driver) =>
        driver.executeScript(`
          window.__e2e_events = [];
          let inner = window.__velmaris_event;
          const record = (name, payload) => {
            window.__e2e_events.push([name, payload]);
            if (typeof inner === 'function') inner(name, payload);
          };
          Object.defineProperty(window, '__velmaris_event', {
            configurable: true, get: () => record, set: (f) => { if (f !== record) inner = f; } });`),
      );
    }
  });
  after(async () => {
    await app?.stop();
  });

  const eventsIn = (label) => inWindow(app, label, (driver) => driver.executeScript('return window.__e2e_events'));

  async function waitEvent(label, name) {
    return waitFor(`${name} in ${label}`, async () => (await eventsIn(label)).find(([n]) => n === name));
  }

  test('an event emitted on a worker thread reaches every window', async () => {
    const payload = { n: 1, text: 'é"\\</script>\u2028', list: [1, null] };
    await inWindow(app, 'main', async (driver) => {
      assert.deepEqual(await invokeIn(driver, 'e2e_emit', { event: 'e2e-broadcast', payload }), { ok: null });
    });
    for (const label of LABELS) {
      const [, json] = await waitEvent(label, 'e2e-broadcast');
      assert.equal(typeof json, 'string');
      assert.deepEqual(JSON.parse(json), payload, label);
    }
  });

  test('an event for one window reaches only that window', async () => {
    await inWindow(app, 'main', async (driver) => {
      assert.deepEqual(await invokeIn(driver, 'e2e_emit', { event: 'e2e-targeted', payload: 7, target: 'splashscreen' }), { ok: null });
      assert.deepEqual(await invokeIn(driver, 'e2e_emit', { event: 'e2e-after' }), { ok: null });
    });
    await waitEvent('splashscreen', 'e2e-targeted');
    // Deliveries keep their order, so once "e2e-after" is in, "e2e-targeted" never will be.
    await waitEvent('main', 'e2e-after');
    assert.equal((await eventsIn('main')).find(([n]) => n === 'e2e-targeted'), undefined);
    const [, json] = await waitEvent('main', 'e2e-after');
    assert.equal(json, 'null');
  });

  test('a page emit reaches both windows', async () => {
    await inWindow(app, 'splashscreen', async (driver) => {
      assert.deepEqual(await invokeIn(driver, 'plugin:event|emit', { event: 'e2e-page', payload: { from: 'splash' } }), { ok: null });
    });
    for (const label of LABELS) {
      const [, json] = await waitEvent(label, 'e2e-page');
      assert.deepEqual(JSON.parse(json), { from: 'splash' });
    }
  });
});
