// Signing in on the real application against a loopback account service: the browser page is
// captured by the opener's test hook, a second launch brings the deep link back, the one-time
// token is exchanged and the user greeted; the token lives in the vault only, a restart keeps
// the user signed in, sign-out clears the vault, and a vault that cannot be written is reported.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appBinary, buildDir, execFileAsync, freePort, inWindow, invokeIn, seedPreferences, sleep, startApp, waitFor } from './harness.js';
import { startAccountService } from '../fakes/account_service.js';

const artifacts = path.join(buildDir, 'e2e-artifacts', 'sign-in');
fs.mkdirSync(artifacts, { recursive: true });
const TOKEN_NOT_STORED =
  "Votre compte a bien été reconnu, mais Velmaris n'a pas pu enregistrer votre session sur cet ordinateur. Réessayez.";

// Taken once the page's transitions have run (a frame caught mid-fade shows nothing).
async function screenshot(driver, name) {
  await waitFor('the transitions to end', () => driver.executeScript(`return document.getAnimations().length === 0`), 5000, 50).catch(() => {});
  fs.writeFileSync(path.join(artifacts, `${name}.png`), await driver.takeScreenshot(), 'base64');
}

// Every file below `dir`, read as bytes. The running app (and the graphics stack's shader cache)
// may remove a temporary file between the listing and the read: a file gone holds nothing.
function* filesUnder(dir) {
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch (err) {
    if (err.code === 'ENOENT') return;
    throw err;
  }
  for (const entry of entries) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) yield* filesUnder(full);
    else if (entry.isFile()) {
      let bytes;
      try {
        bytes = fs.readFileSync(full);
      } catch (err) {
        if (err.code === 'ENOENT') continue;
        throw err;
      }
      yield [full, bytes];
    }
  }
}

// The files holding `text` in UTF-8 or UTF-16 (WebKit's local storage keeps UTF-16).
function filesHolding(dir, text) {
  const needles = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
  return [...filesUnder(dir)].filter(([, bytes]) => needles.some((n) => bytes.includes(n))).map(([file]) => file);
}

const overlayText = (driver) =>
  driver.executeScript(`return document.querySelector('[data-testid="sign-in-overlay"]')?.textContent.replace(/\\s+/g, ' ').trim() ?? null`);
const notices = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('[data-testid="notice"]')].map((n) => n.textContent.trim())`);

describe('sign-in through the browser', () => {
  let account;
  let root;
  let shared;
  let openerLog;
  let settings;
  let app = null;

  // Both launches share the data, configuration and cache folders: what one stores, the next reads.
  async function launch() {
    // A case that failed before stopping its app must not leave it running beside the next one.
    await app?.stop();
    app = null;
    app = await startApp({
      wm: true,
      env: { ...shared, VELMARIS_TEST_SETTINGS: settings, VELMARIS_OPENER_LOG: openerLog },
    });
    return app;
  }

  async function handOff(expectGreeting = null) {
    await inWindow(app, 'splashscreen', async (driver) => {
      const greeted = await waitFor('the splash to be ready', () =>
        driver.executeScript(`
          const step = document.querySelector('[data-testid="splash-step"]')?.textContent.trim();
          if (step !== 'Prêt') return null;
          return { name: document.querySelector('.brand-name--user')?.textContent.trim() ?? '' };`), 60000, 50);
      if (expectGreeting !== null) assert.equal(greeted.name, expectGreeting);
    });
    // The splash listens for the word only once its last pause is over: say it until "main" shows.
    await waitFor('the main window', async () => {
      await inWindow(app, 'splashscreen', (driver) => driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-hand-off'))`)).catch(() => {});
      return inWindow(app, 'main', async (driver) => (await invokeIn(driver, 'plugin:window|is_visible', {})).ok === true);
    }, 30000, 400);
  }

  const opened = () =>
    fs.existsSync(openerLog) ? fs.readFileSync(openerLog, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];

  async function browserPage(count) {
    const entry = await waitFor('the sign-in page opened in the browser', () => opened()[count - 1] ?? null, 20000);
    assert.equal(entry.action, 'open_url');
    const page = new URL(entry.target);
    assert.equal(page.origin + page.pathname, `${account.origin}/auth/desktop`);
    const redirect = page.searchParams.get('redirect_url');
    const m = /^velmaris:\/\/auth\/callback\/([A-Za-z0-9_-]{32})$/.exec(redirect);
    assert.ok(m, `redirect_url: ${redirect}`);
    return m[1];
  }

  // A second launch hands the link to the running application.
  const deliver = (link) => execFileAsync(appBinary, [link], { env: app.context.env, timeout: 20000 });

  before(async () => {
    account = await startAccountService();
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'velmaris-sign-in-'));
    shared = {};
    for (const [name, variable] of [['data', 'XDG_DATA_HOME'], ['config', 'XDG_CONFIG_HOME'], ['cache', 'XDG_CACHE_HOME']]) {
      shared[variable] = path.join(root, name);
      fs.mkdirSync(shared[variable], { recursive: true, mode: 0o700 });
    }
    seedPreferences(shared.XDG_DATA_HOME);
    openerLog = path.join(root, 'opener.ndjson');
    settings = path.join(root, 'test-settings.json');
    // Updates and FFmpeg downloads go to a closed loopback port; the cloud origin is the fake.
    fs.writeFileSync(settings, JSON.stringify({ downloadOrigin: `http://127.0.0.1:${await freePort()}`, cloudOrigin: account.origin }));
  });
  after(async () => {
    await app?.stop();
    await account?.close();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  const dataDir = () => path.join(shared.XDG_DATA_HOME, 'app.velmaris');

  test('the deep link with the pending state completes the sign-in; the token stays in the vault', async () => {
    await launch();
    await handOff();
    const ott = account.issueOneTimeToken();
    await inWindow(app, 'main', async (driver) => {
      await driver.executeScript(`localStorage.setItem('velmaris:accountServiceUrl', arguments[0])`, account.origin);
      await driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-sign-in'))`);
      await waitFor('the waiting card', async () => (await overlayText(driver))?.includes('Connectez-vous dans votre navigateur'));
      const state = await browserPage(1);
      await screenshot(driver, 'waiting');
      // A return whose state is not the pending one is ignored; the right one is exchanged.
      await deliver(`velmaris://auth/callback/${'x'.repeat(32)}?token=${account.issueOneTimeToken()}`);
      await deliver(`velmaris://auth/callback/${state}?token=${ott}`);
      await waitFor('the greeting', async () => { const t = await overlayText(driver); return t?.includes(account.user.name) && t.includes("Bonjour"); }, 20000, 50);
      await screenshot(driver, 'greeting');
      await waitFor('the overlay to close', async () => (await overlayText(driver)) === null, 10000);
    });
    const verifies = account.requests.filter((r) => r.path === '/api/auth/one-time-token/verify');
    assert.deepEqual(verifies.map((r) => JSON.parse(r.body)), [{ token: ott }]);
    const [bearer] = account.bearers;
    assert.ok(account.requests.some((r) => r.path === '/api/auth/get-session' && r.authorization === `Bearer ${bearer}`));
    // Neither token in any file in the clear (the log included); the vault file exists.
    assert.ok(fs.existsSync(path.join(dataDir(), 'vault.hold')));
    for (const secret of [bearer, ott]) assert.deepEqual(filesHolding(root, secret), [], 'a token in the clear');
    // The account address must be on disk before the restart reads it (never the built-in one).
    await waitFor('local storage on disk', () => filesHolding(shared.XDG_DATA_HOME, account.origin).length > 0, 20000, 250);
    await app.stop();
    app = null;
  });

  test('a restart keeps the user signed in; sign-out clears the vault', async () => {
    const sessionsBefore = account.requests.filter((r) => r.path === '/api/auth/get-session').length;
    await launch();
    await handOff(account.user.name);
    assert.equal(account.requests.filter((r) => r.path === '/api/auth/get-session').length, sessionsBefore + 1);
    await inWindow(app, 'main', async (driver) => {
      await driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-sign-out'))`);
      await waitFor('the signed-out notice', async () => (await notices(driver)).includes('Déconnecté.'));
      const record = async (key) => {
        const snapshotPath = path.join(dataDir(), 'vault.hold');
        return invokeIn(driver, 'plugin:vault|get_store_record', { snapshotPath, client: 'velmaris', key });
      };
      await waitFor('the token to leave the vault', async () => (await record('bearer-token')).ok === null);
      assert.deepEqual(await record('user-name'), { ok: null });
    });
  });

  test('a vault that cannot be written reports that the session was not kept', async () => {
    // The vault file's place is taken by a folder: saving the snapshot fails.
    const vault = path.join(dataDir(), 'vault.hold');
    fs.rmSync(vault, { force: true });
    fs.mkdirSync(path.join(vault, 'blocked'), { recursive: true });
    await inWindow(app, 'main', async (driver) => {
      await driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-sign-in'))`);
      const state = await browserPage(2);
      await deliver(`velmaris://auth/callback/${state}?token=${account.issueOneTimeToken()}`);
      await waitFor('the error card', async () => (await overlayText(driver))?.includes(TOKEN_NOT_STORED), 20000, 50);
      const text = await overlayText(driver);
      assert.ok(text.includes("La connexion n'a pas abouti"), text);
      await screenshot(driver, 'vault-failure');
    });
  });
});
