// Two real application instances, each with its own folders, runtime directory and D-Bus session,
// signed in as two members of one cloud project on the loopback service (accounts, projects and
// the project room on one origin), both with the project open in their editors.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { WebSocketServer } from 'ws';
import { appBinary, execFileAsync, freePort, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { enterMain } from './session.js';
import { startAccountService } from '../fakes/account_service.js';
import { createCloudRoom } from '../fakes/cloud_room.js';

/**
 * The pair of `owner` and `member` ({id, name, email}) on the project `projectId` holding
 * `document`, or what the function `document` answers at `start()` (its first phrase is how an
 * opened editor is recognised). `prepare(name, context)`
 * runs before each instance starts ('owner' or 'member'), beside the harness's own preparation.
 * `start()` in a suite's before, `stop()` in its after; `open()` signs both in and opens the
 * project, once for all the suite's tests.
 */
export function cloudPair({ scratchPrefix, projectId, document, owner, member, prepare = () => {} }) {
  let account = null;
  let room = null;
  let root = null;
  let pair = null;
  const apps = [];
  let firstPhrase = null;

  // One instance signed in as `user`.
  async function signedIn(user, name) {
    const dir = path.join(root, name);
    fs.mkdirSync(dir, { recursive: true });
    const openerLog = path.join(dir, 'opener.ndjson');
    const settings = path.join(dir, 'test-settings.json');
    fs.writeFileSync(settings, JSON.stringify({ downloadOrigin: `http://127.0.0.1:${await freePort()}`, cloudOrigin: account.origin }));
    const app = await startApp({
      wm: true,
      env: { VELMARIS_TEST_SETTINGS: settings, VELMARIS_OPENER_LOG: openerLog },
      prepare: async (context) => {
        seedPreferences(context.dirs.data);
        await prepare(name, context);
      },
    });
    apps.push(app);
    await enterMain(app);
    await signInThroughBrowser(app, account, user, openerLog);
    return app;
  }

  async function openFromLibrary(app) {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the cloud project in the library', () =>
        driver.executeScript(
          `const c = document.querySelector('[data-testid="project-card"][data-project-id="' + arguments[0] + '"]'); if (!c) return null;
           c.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })); return true;`,
          projectId,
        ), 60000, 500);
      await waitFor('the project in the editor', async () => (await phraseText(driver, firstPhrase.id)) === firstPhrase.text, 60000);
      await waitFor('the room joined', () =>
        driver.executeScript(`return document.querySelector('[data-testid="cloud-sync-badge"]')?.textContent.trim() ?? null`), 30000);
    });
  }

  return {
    get room() {
      return room;
    },
    get account() {
      return account;
    },
    async start() {
      root = fs.mkdtempSync(path.join(os.tmpdir(), scratchPrefix));
      room = createCloudRoom({
        WebSocketServer,
        userOfToken: (token) => {
          const u = account?.userOfBearer(token);
          return u ? { userId: u.id, name: u.name } : null;
        },
      });
      account = await startAccountService({
        user: owner,
        routes: (req, res, url, body) => room.handle(req, res, url, body),
        upgrade: (req, socket, head) => room.upgrade(req, socket, head),
      });
      const seeded = typeof document === 'function' ? document() : document;
      firstPhrase = seeded.phrases[0];
      room.seedProject(projectId, seeded, { userId: owner.id, name: owner.name }, [{ user: { userId: member.id, name: member.name }, role: 'editor' }]);
    },
    async stop() {
      for (const app of apps) await app.stop();
      room?.closeSockets();
      await account?.close();
      if (root) fs.rmSync(root, { recursive: true, force: true });
    },
    /** [owner's instance, member's instance], both in the project's room. */
    open() {
      pair ??= (async () => {
        const a = await signedIn(owner, 'owner');
        const b = await signedIn(member, 'member');
        await openFromLibrary(a);
        await openFromLibrary(b);
        await waitFor('both members in the room', () => (room.projects.get(projectId)?.room.sockets.size === 2 ? true : null), 30000);
        return [a, b];
      })();
      return pair;
    },
  };
}

/**
 * Signs the shown instance `app` in as `user` on `account` (the account service fake): the
 * browser page it opens is captured in `openerLog` (its VELMARIS_OPENER_LOG), and a second launch
 * hands the deep link with a one-time token back.
 */
export async function signInThroughBrowser(app, account, user, openerLog) {
  await inWindow(app, 'main', async (driver) => {
    await driver.executeScript(`localStorage.setItem('velmaris:accountServiceUrl', arguments[0])`, account.origin);
    await driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-sign-in'))`);
  });
  const entry = await waitFor('the sign-in page', () => {
    if (!fs.existsSync(openerLog)) return null;
    const lines = fs.readFileSync(openerLog, 'utf8').trim().split('\n').filter(Boolean);
    return lines.length ? JSON.parse(lines[lines.length - 1]) : null;
  }, 30000);
  const state = /auth\/callback\/([A-Za-z0-9_-]{32})/.exec(new URL(entry.target).searchParams.get('redirect_url'))[1];
  await execFileAsync(appBinary, [`velmaris://auth/callback/${state}?token=${account.issueOneTimeToken(user)}`], { env: app.context.env, timeout: 20000 });
}

/** The text of phrase `phraseId` in the phrase list, or null. */
export const phraseText = (driver, phraseId) =>
  driver.executeScript(
    `return document.querySelector('[data-testid="phrase-list"] [data-phrase-id="' + arguments[0] + '"] .pl-text')?.textContent.trim() ?? null`,
    phraseId,
  );
