// A shared project joined from a "velmaris://join/" link given at a cold start: the signed-in
// user is asked first (the message box answered by the dialog script), then the project is
// listed in the library and the service counts the user among its members. The application runs
// twice on the same folders: the first run signs in, the second starts with the link.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { WebSocketServer } from 'ws';
import { freePort, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { enterMain, screenshots } from './session.js';
import { signInThroughBrowser } from './cloud_pair.js';
import { startAccountService } from '../fakes/account_service.js';
import { createCloudRoom } from '../fakes/cloud_room.js';
import { createMembership } from '../fakes/cloud_members.js';

const screenshot = screenshots('join-link', 300);
const PROJECT_ID = '77777777-aaaa-4bbb-8ccc-000000000052';
const TOKEN = 'join-e2e-token';
const ANA = { id: 'user-ana', name: 'Ana Lopez', email: 'ana@example.test' };
const BRUNO = { id: 'user-bruno', name: 'Bruno Petit', email: 'bruno@example.test' };

const projectDocument = () => ({
  metadata: { id: PROJECT_ID, name: 'Épisode à rejoindre', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
  video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
  timeline: { mode: 'rezeru', zoom: 1, pixelsPerSecond: 100, totalDuration: 60, playheadPosition: 0, tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }] },
  phrases: [],
  roles: [],
  bookmarks: [],
  loops: [],
  export: {},
  ui: {},
});

// Both runs share the data, configuration and cache folders.
function sharedFolders(root) {
  const env = {};
  for (const [name, variable] of [['data', 'XDG_DATA_HOME'], ['config', 'XDG_CONFIG_HOME'], ['cache', 'XDG_CACHE_HOME']]) {
    env[variable] = path.join(root, name);
    fs.mkdirSync(env[variable], { recursive: true, mode: 0o700 });
  }
  return env;
}

describe('a join link at a cold start', { timeout: 300000 }, () => {
  let account;
  let room;
  let members;
  let root;
  let app = null;

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'velmaris-join-'));
    const userOfToken = (token) => {
      const u = account?.userOfBearer(token);
      return u ? { userId: u.id, name: u.name, email: u.email } : null;
    };
    room = createCloudRoom({ WebSocketServer, userOfToken });
    members = createMembership({ WebSocketServer, projects: room.projects, userOfToken });
    account = await startAccountService({
      user: BRUNO,
      routes: (req, res, url, body) => members.handle(req, res, url, body) || room.handle(req, res, url, body),
      upgrade: (req, socket, head) => members.upgrade(req, socket, head) || room.upgrade(req, socket, head),
    });
    room.seedProject(PROJECT_ID, projectDocument(), { userId: ANA.id, name: ANA.name });
    members.knowUser({ userId: ANA.id, name: ANA.name, email: ANA.email });
    members.links.set(PROJECT_ID, { token: TOKEN, role: 'editor', enabled: true });
  });

  after(async () => {
    await app?.stop();
    room?.closeSockets();
    members?.close();
    await account?.close();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  test('asks, then lists the project', async () => {
    const shared = sharedFolders(root);
    seedPreferences(shared.XDG_DATA_HOME);
    const settings = path.join(root, 'test-settings.json');
    fs.writeFileSync(settings, JSON.stringify({ downloadOrigin: `http://127.0.0.1:${await freePort()}`, cloudOrigin: account.origin }));
    const openerLog = path.join(root, 'opener.ndjson');
    const script = path.join(root, 'dialogs.ndjson');
    fs.writeFileSync(script, `${JSON.stringify({ dialog: 'message', answer: 'Ok' })}\n`);

    // First run: sign in through the browser page and the deep link that returns from it.
    app = await startApp({ wm: true, env: { ...shared, VELMARIS_TEST_SETTINGS: settings, VELMARIS_OPENER_LOG: openerLog } });
    await enterMain(app);
    await signInThroughBrowser(app, account, BRUNO, openerLog);
    await waitFor('the session kept', () => (account.bearers.size > 0 ? true : null), 20000);
    // The user stream opens with the signed-in user.
    await waitFor('the user stream', () => (members.streamCount(BRUNO.id) > 0 ? true : null), 30000);
    await app.stop();
    app = null;
    assert.equal(room.projects.get(PROJECT_ID).members.has(BRUNO.id), false);

    // Second run: started with the link, signed in from the vault.
    app = await startApp({
      wm: true,
      env: { ...shared, VELMARIS_TEST_SETTINGS: settings, VELMARIS_OPENER_LOG: openerLog, VELMARIS_DIALOG_SCRIPT: script },
      prepare: () => [`velmaris://join/${TOKEN}`],
    });
    await enterMain(app);
    await waitFor('the service to count the member', () => (room.projects.get(PROJECT_ID).members.get(BRUNO.id) === 'editor' ? true : null), 60000);
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the project in the library', () =>
        driver.executeScript(`return document.querySelector('[data-testid="project-card"][data-project-id="' + arguments[0] + '"]') ? true : null`, PROJECT_ID), 60000, 250);
      await screenshot(driver, 'joined').catch(() => {});
    });
    // The one scripted answer was the confirmation: a second message box would have failed.
    const accepted = account.requests.filter((r) => r.path === '/api/v1/invites/accept');
    assert.deepEqual(accepted.map((r) => JSON.parse(r.body)), [{ token: TOKEN }]);
  });
});
