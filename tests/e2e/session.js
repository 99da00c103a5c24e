// What the suites driving the main window share: getting past the splash, screenshots kept per
// suite, and clicks on enabled controls.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { buildDir, execFileAsync, freePort, inWindow, invokeIn, sleep, waitFor } from './harness.js';

// A screenshot function writing into build-test/e2e-artifacts/<suite>/. `settleMs` waits before
// each shot: under Xvfb the window's picture lags the page by a few frames.
export function screenshots(suite, settleMs = 0) {
  const dir = path.join(buildDir, 'e2e-artifacts', suite);
  fs.mkdirSync(dir, { recursive: true });
  return async (driver, name) => {
    if (settleMs > 0) await sleep(settleMs);
    fs.writeFileSync(path.join(dir, `${name}.png`), await driver.takeScreenshot(), 'base64');
  };
}

// Starts the main window's launch handling and has the splash hand over. The word is given again
// until the main window shows: an opening paints and migrates on display frames, which a hidden
// window does not get.
export async function enterMain(app) {
  await inWindow(app, 'splashscreen', (driver) =>
    waitFor('the splash to be ready', async () => {
      const step = await driver.executeScript(`return document.querySelector('[data-testid="splash-step"]')?.textContent.trim() ?? null`).catch(() => 'gone');
      return step === 'Prêt' || step === 'gone';
    }, 60000, 50),
  ).catch(() => {});
  // Both words are given again until the main window shows: a word given before its page
  // listens is lost (the launch handling starts once, however often it is asked).
  await waitFor('the main window to be shown', async () => {
    await inWindow(app, 'main', (driver) => driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-shell'))`));
    await inWindow(app, 'splashscreen', (driver) => driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-hand-off'))`)).catch(() => {});
    return inWindow(app, 'main', async (driver) => (await invokeIn(driver, 'plugin:window|is_visible', {})).ok === true);
  }, 45000, 500);
}

// Clicks the first element matching `selector` unless it is disabled; true when it clicked.
export const clickSelector = (driver, selector) =>
  driver.executeScript(`const b = document.querySelector(arguments[0]); if (b && !b.disabled) b.click(); return !!b && !b.disabled;`, selector);

// Clicks the enabled button under `scope` whose text is `label`; true when it clicked.
export const clickText = (driver, label, scope = 'body') =>
  driver.executeScript(
    `const b = [...document.querySelectorAll(arguments[1] + ' button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
     if (b) b.click(); return !!b;`,
    label,
    scope,
  );

// A settings file in `dir` that sends updates, FFmpeg downloads and the cloud to closed loopback
// ports (plus `extra`); its path goes in VELMARIS_TEST_SETTINGS.
export async function closedServicesSettings(dir, extra = {}) {
  const closed = async () => `http://127.0.0.1:${await freePort()}`;
  const file = path.join(dir, 'test-settings.json');
  fs.writeFileSync(file, JSON.stringify({ downloadOrigin: await closed(), cloudOrigin: await closed(), ...extra }));
  return file;
}

// Ctrl+S in the page, then the user's project file once it holds what `ready` waits for (the
// document as read from the file).
export async function savedDocument(driver, file, what, ready) {
  await driver.executeScript(`document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 's', code: 'KeyS', ctrlKey: true }))`);
  return waitFor(what, async () => {
    const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
    return ready(doc) ? doc : null;
  }, 20000);
}

// A project of the library as the application left it: the user's file, its working copy under
// the application data folder and its row in projects.db (written through velmaris-cli with
// `env`). Answers the two paths.
export function seedLibraryProject({ doc, userFile, appData, env, tmpDir, tracksCount = 0 }) {
  const working = path.join(appData, 'projects', `${doc.metadata.id}_working.rezeru`);
  fs.mkdirSync(path.dirname(working), { recursive: true });
  fs.writeFileSync(userFile, JSON.stringify(doc));
  fs.writeFileSync(working, JSON.stringify(doc));
  const opened = new Date(Date.now() - 60000).toISOString();
  const db = 'sqlite:projects.db';
  const lines = [
    { cmd: 'plugin:sql|load', args: { db } },
    {
      cmd: 'plugin:sql|execute',
      args: {
        db,
        query:
          'INSERT INTO projects (id, name, path, app_data_path, last_opened, tracks_count, status, type, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $5, $5)',
        values: [doc.metadata.id, doc.metadata.name, userFile, working, opened, tracksCount, doc.metadata.status ?? 'doublage', 'br'],
      },
    },
  ];
  const runFile = path.join(tmpDir, 'seed.jsonl');
  fs.writeFileSync(runFile, lines.map((l) => JSON.stringify(l)).join('\n'));
  execFileSync(path.join(buildDir, 'bin', 'velmaris-cli'), ['run', runFile], { env, stdio: 'ignore' });
  return { user: userFile, working };
}

/** A project document of one track, one role "JEAN" and one phrase from 2 to 5 s holding `text`. */
export function onePhraseProjectText({ id, name, text }) {
  return JSON.stringify({
    metadata: { id, name, createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 60, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: [{
      id: 'p1', trackId: 0, roleId: 'r1', startTime: 2, endTime: 5, text, startTC: '00:00:02:00', endTC: '00:00:05:00',
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: [{ text, startTime: 2, endTime: 5 }],
    }],
    roles: [{ id: 'r1', name: 'JEAN', color: '#F87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
    bookmarks: [],
    loops: [],
    export: {},
    ui: {},
  });
}

// Opens the "Fichier" menu (and `submenu`) and clicks the item `itemId` once it is enabled.
export async function fileMenu(driver, itemId, submenu = null) {
  await driver.executeScript(`document.querySelector('[data-menu="Fichier"]').click()`);
  if (submenu) {
    await waitFor('the submenu', () =>
      driver.executeScript(
        `const b = [...document.querySelectorAll('.app-menubar-root button[aria-haspopup="menu"]')].find((x) => x.textContent.trim().startsWith(arguments[0]) && !x.hasAttribute('data-menu'));
         if (b) b.click(); return !!b;`,
        submenu,
      ),
    );
  }
  await waitFor(`the menu item ${itemId}`, () =>
    driver.executeScript(`const b = document.querySelector('[data-menu-item="' + arguments[0] + '"]'); if (b && !b.disabled) b.click(); return !!b && !b.disabled;`, itemId),
  );
}

// Clicks the first enabled button starting with `label` inside the open dialog titled `title`.
export const dialogButton = (driver, title, label) =>
  driver.executeScript(
    `const d = [...document.querySelectorAll('.dlg')].find((x) => x.querySelector('.dlg-title')?.textContent.trim() === arguments[0]);
     const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent.replace(/\\s+/g, ' ').trim().startsWith(arguments[1]) && !x.disabled);
     if (b) b.click(); return !!b;`,
    title,
    label,
  );
export const dialogText = (driver, title) =>
  driver.executeScript(
    `const d = [...document.querySelectorAll('.dlg')].find((x) => x.querySelector('.dlg-title')?.textContent.trim() === arguments[0]);
     return d ? d.textContent.replace(/\\s+/g, ' ').trim() : null;`,
    title,
  );

// Removes `dir` (a suite's scratch folder) once the app has stopped.
export function removeOnStop(app, dir) {
  const stop = app.stop.bind(app);
  app.stop = async () => {
    await stop();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  return app;
}

// Through the menu bar: "Aller au timecode…", then the timecode typed and Enter.
export async function goToTimecode(driver, timecode) {
  await driver.executeScript(`document.querySelector('[data-menu="Navigation"]').click()`);
  await waitFor('the navigation menu', () => driver.executeScript(`const b = document.querySelector('[data-menu-item="goToTimecode"]'); if (b) b.click(); return !!b;`));
  // The field's first unit has the focus; two digits move on to the next unit.
  const field = await waitFor('the timecode field', async () => (await driver.findElements({ css: '[aria-label="Timecode"] input' }))[0] ?? null, 5000);
  await field.sendKeys(timecode.replace(/:/g, ''), Key.ENTER);
  await waitFor('the dialog closed', async () => (await driver.findElements({ css: '[aria-label="Timecode"]' })).length === 0, 5000);
}

// The sound of a dubbing suite, set in a starting app's `context`: WebKit's mock capture devices
// for the microphone, and the output (Web Audio's and the native engine's) into ALSA's null
// device, the machine having no sound card.
export async function mockSoundDevices(context) {
  context.env.VELMARIS_TEST_SETTINGS = await closedServicesSettings(context.dirs.tmp, { mockCaptureDevices: true });
  const conf = path.join(context.root, 'asound.conf');
  fs.writeFileSync(conf, '</usr/share/alsa/alsa.conf>\npcm.!default { type plug slave.pcm "null" }\n');
  context.env.ALSA_CONFIG_PATH = conf;
}

// A film of `seconds` of a still 320x240 picture at 25 i/s and a 220-Hz tone: cheap to make.
export async function stillFilm(file, seconds) {
  await execFileAsync('ffmpeg', [
    '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'color=c=0x203040:size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=220:sample_rate=48000',
    '-t', String(seconds), '-c:v', 'libx264', '-preset', 'ultrafast', '-tune', 'stillimage', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-y', file,
  ], { timeout: 120000 });
}

// From the editor of project `id`, "Doublage" in the command bar's workspace switch.
export async function openDubbingWorkspace(driver, id) {
  await waitFor('the editor', async () => driver.executeScript(`return location.pathname === '/rezeru/${id}/edit'`), 60000);
  await waitFor('the dubbing workspace', async () => {
    if (await driver.executeScript(`return !!document.querySelector('[data-testid="dubbing-workspace"]')`)) return true;
    await clickSelector(driver, '.mode-trigger');
    await clickSelector(driver, '[data-workspace="dubbing"]');
    return false;
  }, 60000, 500);
}
