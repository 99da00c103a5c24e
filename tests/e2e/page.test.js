// What the pages get from the host beyond IPC: the content security policy of the embedded
// interface, the browser shortcuts taken away, and the two windows' visibility and geometry.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { inWindow, startApp, waitFor } from './harness.js';

describe('pages of the embedded interface', () => {
  let app;
  before(async () => {
    app = await startApp({ wm: true });
  });
  after(async () => {
    await app?.stop();
  });

  test('the page is served with a policy naming the hash of each of its inline scripts', async () => {
    await inWindow(app, 'main', async (driver) => {
      // The main window opens "index.html", which the router shows as the home route.
      const home = await waitFor('the home page in the main window', () =>
        driver.executeScript(`
          return document.querySelector('[data-testid="home-page"]')
            ? { href: location.href, splash: !!document.querySelector('[data-testid="splash"]'), error: !!document.querySelector('[data-testid="error-page"]') } : null;`));
      assert.deepEqual(home, { href: 'velmaris-app://localhost/index.html', splash: false, error: false });
      const result = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        (async () => {
          const response = await fetch('/index.html');
          const csp = response.headers.get('Content-Security-Policy') || '';
          const inline = [...document.scripts].filter((s) => !s.src).map((s) => s.textContent);
          const hashes = [];
          for (const text of inline) {
            const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
            hashes.push("'sha256-" + btoa(String.fromCharCode(...new Uint8Array(digest))) + "'");
          }
          const scriptSrc = (csp.split(';').map((d) => d.trim()).find((d) => d.startsWith('script-src ')) || '');
          return { type: response.headers.get('Content-Type'), scriptSrc, hashes,
                   inlineCount: inline.length, sveltekit: Object.keys(window).some((k) => k.startsWith('__sveltekit_')),
                   theme: document.documentElement.getAttribute('data-theme') };
        })().then(done, (e) => done({ failed: String(e) }));`);
      assert.equal(result.failed, undefined, result.failed);
      assert.match(result.type, /^text\/html/);
      assert.ok(result.inlineCount >= 3, `inline scripts: ${result.inlineCount}`);
      for (const hash of result.hashes) assert.ok(result.scriptSrc.includes(hash), `${hash} missing from ${result.scriptSrc.slice(0, 200)}`);
      // The inline scripts of the page ran: the theme script and the router's start script.
      assert.equal(result.theme, 'dark');
      assert.equal(result.sveltekit, true);
    });
  });

  test('an inline script runs only with its exact hashed text', async () => {
    await inWindow(app, 'main', async (driver) => {
      const result = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const root = document.documentElement;
        const theme = [...document.scripts].find((s) => !s.src && s.textContent.includes("var theme = 'dark'")).textContent;
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
        const run = (text) => { const s = document.createElement('script'); s.textContent = text; document.head.appendChild(s); s.remove(); };
        const outcome = {};
        root.removeAttribute('data-theme');
        run(theme);
        outcome.exact = root.getAttribute('data-theme');
        root.removeAttribute('data-theme');
        run(theme.replace("'dark'", "'darK'"));  // one byte changed
        outcome.changed = root.getAttribute('data-theme');
        window.__e2e_unhashed = 0;
        run('window.__e2e_unhashed = 1;');
        outcome.unhashed = window.__e2e_unhashed;
        root.setAttribute('data-theme', 'dark');
        setTimeout(() => { outcome.violations = violations; done(outcome); }, 200);`);
      assert.equal(result.exact, 'dark');
      assert.equal(result.changed, null);
      assert.equal(result.unhashed, 0);
      // One refusal each for the changed and the unhashed script.
      assert.equal(result.violations.length, 2, JSON.stringify(result.violations));
      for (const directive of result.violations) assert.match(directive, /^script-src/);
    });
  });

  test('browser shortcuts and the context menu are cancelled, other keys are not', async () => {
    await inWindow(app, 'main', async (driver) => {
      const cases = await driver.executeScript(`
        const seen = [];
        const listener = (e) => seen.push(e.key);
        window.addEventListener('keydown', listener);
        const press = (key, mods = {}) => !window.dispatchEvent(new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...mods }));
        const ctrl = { ctrlKey: true };
        const out = {
          find: press('f', ctrl), findNext: press('g', ctrl), caret: press('F7'), devtools: press('I', { ctrlKey: true, shiftKey: true }),
          downloads: press('j', ctrl), focusMove: press('Tab', ctrl), focusBack: press('Tab', { ctrlKey: true, shiftKey: true }),
          reload: press('F5'), reloadCtrl: press('r', ctrl), source: press('u', ctrl), open: press('o', ctrl), print: press('p', ctrl),
          plainF: press('f'), plainTab: press('Tab'), shiftTab: press('Tab', { shiftKey: true }), ctrlB: press('b', ctrl),
          ctrlI: press('i', ctrl), ctrlAltF: press('f', { ctrlKey: true, altKey: true }), ctrlA: press('a', ctrl),
          contextMenu: !window.dispatchEvent(new MouseEvent('contextmenu', { cancelable: true, bubbles: true })),
        };
        window.removeEventListener('keydown', listener);
        out.pageSawAll = seen.length === 19;
        return out;`);
      const cancelled = ['find', 'findNext', 'caret', 'devtools', 'downloads', 'focusMove', 'focusBack', 'reload', 'reloadCtrl', 'source', 'open', 'print', 'contextMenu'];
      const kept = ['plainF', 'plainTab', 'shiftTab', 'ctrlB', 'ctrlI', 'ctrlAltF', 'ctrlA'];
      for (const name of cancelled) assert.equal(cases[name], true, `${name} should be cancelled`);
      for (const name of kept) assert.equal(cases[name], false, `${name} should keep its default`);
      assert.equal(cases.pageSawAll, true, 'the page still sees the keys');
    });
  });

  test('real key presses reach the page with the blocked defaults cancelled', async () => {
    await inWindow(app, 'splashscreen', async (driver) => {
      await driver.executeScript(`
        window.__e2e_keys = [];
        window.addEventListener('keydown', (e) => window.__e2e_keys.push([e.key, e.ctrlKey, e.defaultPrevented]));`);
      await driver.actions().keyDown(Key.CONTROL).sendKeys('p').keyUp(Key.CONTROL).sendKeys('x').perform();
      const keys = await waitFor('key events', async () => {
        const k = await driver.executeScript('return window.__e2e_keys');
        return k.length >= 2 ? k : null;
      });
      assert.deepEqual(keys.filter(([key]) => key === 'p' || key === 'x'), [['p', true, true], ['x', false, false]]);
    });
  });

  test('local files load through the asset scheme, whole or by range', async () => {
    const folder = path.join(app.context.dirs.data, 'app.velmaris', 'média');
    fs.mkdirSync(folder, { recursive: true });
    const file = path.join(folder, 'clip #1.bin');
    fs.writeFileSync(file, Buffer.from(Array.from({ length: 1024 }, (_, i) => i & 255)));
    await inWindow(app, 'main', async (driver) => {
      const result = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const url = 'velmaris-asset://localhost/' + encodeURIComponent(arguments[0]);
        const get = async (href, headers = {}) => {
          const r = await fetch(href, { headers });
          const bytes = new Uint8Array(await r.arrayBuffer());
          return { status: r.status, range: r.headers.get('Content-Range'), length: bytes.length, first: bytes[0], last: bytes[bytes.length - 1] };
        };
        Promise.all([get(url), get(url, { Range: 'bytes=3-6' }), get(url + '.missing')]).then(done, (e) => done(String(e)));`, file);
      assert.deepEqual(result[0], { status: 200, range: null, length: 1024, first: 0, last: 255 });
      assert.deepEqual(result[1], { status: 206, range: 'bytes 3-6/1024', length: 4, first: 3, last: 6 });
      assert.equal(result[2].status, 404);
    });
  });

  test('the web view keeps its own data in the application local data folder', async () => {
    await inWindow(app, 'main', (driver) => driver.executeScript("localStorage.setItem('velmaris:e2e', 'kept')"));
    const base = path.join(app.context.dirs.data, 'app.velmaris');
    await waitFor('web view data under the local data folder', () =>
      fs.existsSync(base) && fs.readdirSync(base).some((name) => /storage|localstorage|databases/.test(name)));
  });

  test('pages of the application read the clipboard', async () => {
    await inWindow(app, 'main', async (driver) => {
      const text = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        navigator.clipboard.writeText('bande rythmo').then(() => navigator.clipboard.readText()).then(done, (e) => done('failed: ' + e));`);
      assert.equal(text, 'bande rythmo');
    });
  });

  test('the splash window is shown by its page, the main window stays hidden', async () => {
    const state = {};
    for (const label of ['main', 'splashscreen']) {
      state[label] = await inWindow(app, label, async (driver) => ({
        visibility: await waitFor(`${label} visibility`, async () => {
          const v = await driver.executeScript('return document.visibilityState');
          return label === 'main' || v === 'visible' ? v : null;
        }),
        rect: await driver.manage().window().getRect(),
        size: await driver.executeScript('return [window.innerWidth, window.innerHeight]'),
      }));
    }
    assert.equal(state.main.visibility, 'hidden');
    assert.equal(state.splashscreen.visibility, 'visible');
    assert.deepEqual(state.splashscreen.size, [600, 360]);
    // Centred on the 1280x800 screen, without decorations.
    const { x, y } = state.splashscreen.rect;
    assert.ok(Math.abs(x - 340) <= 2 && Math.abs(y - 220) <= 2, `splash at ${x},${y}`);
  });
});
