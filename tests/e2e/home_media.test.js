// The project library with media on the real application: a video dropped on the window through
// the window layer's drop signal becomes a new project through "Fichier vidéo" and the video
// import dialog; a project with a separated stem, exported from the selection bar as an archive
// and imported again, opens as a new project whose stem lives in its own folder.
// Screenshots are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, inWindow, invokeIn, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, seedLibraryProject } from './session.js';

const artifacts = path.join(buildDir, 'e2e-artifacts', 'home_media');
fs.mkdirSync(artifacts, { recursive: true });
const DB = 'sqlite:projects.db';

async function screenshot(driver, name) {
  fs.writeFileSync(path.join(artifacts, `${name}.png`), await driver.takeScreenshot(), 'base64');
}

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-nostdin', '-v', 'error', ...args]);

let paths;

function seed(context) {
  const films = path.join(context.dirs.home, 'films');
  const appData = path.join(context.dirs.data, 'app.velmaris');
  const stems = path.join(appData, 'media', 'stems', 'p-delta');
  for (const dir of [films, stems]) fs.mkdirSync(dir, { recursive: true });
  const video = path.join(films, 'mire.mp4');
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440', '-t', '2', '-pix_fmt', 'yuv420p', '-shortest', video);
  const stem = path.join(stems, 'voix.wav');
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=660:duration=1', stem);
  // Delta: a project whose voice was separated into a stem of its own folder.
  const doc = {
    metadata: { id: 'p-delta', name: 'Delta', status: 'doublage', version: '2.7.0', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z' },
    video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
    timeline: { mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 60, playheadPosition: 0, tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }] },
    phrases: [],
    roles: [],
    bookmarks: [],
    loops: [],
    export: {},
    ui: {},
    audio: {
      sources: [{ id: 'src-1', kind: 'imported', name: 'Voix', channels: 1, sampleRate: 44100, duration: 1, filePath: stem }],
      stems: [{ id: 'stem-1', sourceId: 'src-1', kind: 'voice', filePath: stem, isMuted: false, isSolo: false, volume: 1, status: 'done' }],
      jobs: [],
    },
  };
  const { user } = seedLibraryProject({ doc, userFile: path.join(films, 'Delta.rezeru'), appData, env: context.env, tmpDir: context.dirs.tmp });
  seedPreferences(context.dirs.data);
  fs.writeFileSync(path.join(context.dirs.config, 'user-dirs.dirs'), `XDG_DOCUMENTS_DIR="${films}"\n`);
  const script = path.join(context.dirs.tmp, 'dialogs.jsonl');
  fs.writeFileSync(script, '');
  context.env.VELMARIS_DIALOG_SCRIPT = script;
  paths = { films, appData, video, stem, user, script };
  return [];
}

// The next file or folder dialog answers `answer`.
const answerNextDialog = (answer) => fs.appendFileSync(paths.script, `${JSON.stringify({ dialog: 'open', answer })}\n`);

const cards = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('[data-testid="project-card"]')].map((c) => ({
    name: c.dataset.projectName, img: !!c.querySelector('img[src]') }))`);

async function click(driver, css) {
  await waitFor(`${css} to be clickable`, () =>
    driver.executeScript(`const el = document.querySelector(arguments[0]); if (!el || el.disabled) return null; el.click(); return true;`, css));
}

// A button by its text, in the page or in an open dialog.
async function clickButton(driver, label) {
  await waitFor(`the button "${label}"`, () =>
    driver.executeScript(
      `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
       if (!b) return null; b.click(); return true;`,
      label,
    ));
}

async function typeInto(driver, css, text) {
  await waitFor(`${css} to take text`, () =>
    driver.executeScript(
      `const el = document.querySelector(arguments[0]); if (!el) return null;
       el.value = arguments[1]; el.dispatchEvent(new Event('input', { bubbles: true })); return true;`,
      css,
      text,
    ));
}

const editorId = async (driver) => {
  const match = /\/rezeru\/([^/]+)\/edit$/.exec(await driver.getCurrentUrl());
  return match ? decodeURIComponent(match[1]) : null;
};

async function rowOf(driver, where, value) {
  const answer = await invokeIn(driver, 'plugin:sql|select', { db: DB, query: `SELECT * FROM projects WHERE ${where} = $1`, values: [value] });
  assert.ok(answer.ok, JSON.stringify(answer));
  return answer.ok[0] ?? null;
}

describe('project library with media', () => {
  let app;
  before(async () => {
    const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-home-media-'));
    const settings = await closedServicesSettings(scratch);
    app = await startApp({ wm: true, env: { VELMARIS_TEST_SETTINGS: settings }, prepare: seed });
    await inWindow(app, 'main', (driver) => invokeIn(driver, 'consume_splash_payload', {}).catch(() => null));
    await inWindow(app, 'splashscreen', async (driver) => {
      await waitFor('the splash to be ready', async () => {
        const step = await driver.executeScript(`return document.querySelector('[data-testid="splash-step"]')?.textContent.trim() ?? null`).catch(() => null);
        return step === 'Prêt' ? true : null;
      }, 60000, 100);
      await driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-hand-off'))`).catch(() => {});
    });
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the main window', async () => (await invokeIn(driver, 'plugin:window|is_visible', {})).ok === true, 60000);
      await driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-shell'))`);
      await waitFor('the seeded card', async () => ((await cards(driver)).some((c) => c.name === 'Delta') ? true : null), 30000);
    });
  });
  after(async () => app?.stop());

  test('a dropped video opens the new project dialog with "Fichier vidéo" and becomes the project\'s video', async () => {
    await inWindow(app, 'main', async (driver) => {
      const dropped = await invokeIn(driver, 'e2e_drop_files', { window: 'main', paths: [paths.video] });
      assert.deepEqual(dropped, { ok: null });
      const shown = await waitFor('the new project dialog with the video', () =>
        driver.executeScript(`const f = document.querySelector('[data-testid="new-project-video"]');
          return f ? { label: f.previousElementSibling?.textContent.trim(), file: f.textContent.trim() } : null`));
      assert.deepEqual(shown, { label: 'Fichier vidéo', file: 'mire.mp4' });
      await screenshot(driver, 'dropped-video');

      await typeInto(driver, '[data-testid="new-project-name"]', 'Film déposé');
      await click(driver, '[data-testid="new-project-create"]');
      // The video import dialog probes the file before it lets the import go.
      await waitFor('the video analysis', () => driver.executeScript(`return !!document.querySelector('[data-testid="video-characteristics"]')`), 30000);
      await screenshot(driver, 'video-import');
      await clickButton(driver, 'Importer');
      const id = await waitFor('the editor route of the new project', () => editorId(driver), 30000);
      const row = await rowOf(driver, 'id', id);
      assert.equal(row.name, 'Film déposé');
      assert.equal(row.video_path, paths.video);

      await driver.executeScript('history.back()');
      await waitFor('the new card with the video thumbnail', async () => {
        const card = (await cards(driver)).find((c) => c.name === 'Film déposé');
        return card?.img ? true : null;
      }, 30000);
    });
  });

  test('an archive exported from the selection bar and imported again opens with its stem relinked', async () => {
    const exportDir = path.join(paths.films, 'archives');
    fs.mkdirSync(exportDir, { recursive: true });
    const archive = path.join(exportDir, 'Delta.zododaraz');
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the dialogs to close', async () => (await driver.executeScript(`return !document.querySelector('.dlg-overlay, .dlg')`)) || null);
      await click(driver, '[data-project-name="Delta"] .check');
      answerNextDialog(exportDir);
      await clickButton(driver, 'Exporter en archives');
      await waitFor('the export notice', () => driver.executeScript(`return document.body.innerText.includes('1 archive exportée.') || null`), 30000);
      assert.ok(fs.statSync(archive).size > 0);
      await click(driver, 'button[aria-label="Effacer la sélection"]');

      // The import goes through the header's "Ouvrir / importer" menu, opened as a pointer does.
      answerNextDialog(archive);
      const menu = await driver.findElement({ xpath: `//button[contains(normalize-space(.), 'Ouvrir / importer')]` });
      await waitFor('the import menu item', async () => {
        const item = await driver.executeScript(
          `return [...document.querySelectorAll('[role="menuitem"]')].find((x) => x.textContent.trim() === 'Importer une archive…') ?? null`,
        );
        if (item) return item;
        await menu.click().catch(() => {});
        return null;
      }, 20000, 500).then((item) => item.click());

      const id = await waitFor('the editor route of the imported project', async () => {
        const current = await editorId(driver);
        return current && current !== 'p-delta' ? current : null;
      }, 30000);
      await waitFor('the editor to show the project', () => driver.executeScript(`return !!document.querySelector('[data-testid="editor-phrase-count"]')`), 30000);
      await screenshot(driver, 'archive-reopened');

      const row = await rowOf(driver, 'id', id);
      assert.equal(row.name, 'Delta');
      assert.ok(row.path.startsWith(path.join(paths.films, 'Delta') + path.sep), row.path);
      const relinked = path.join(paths.appData, 'media', 'stems', id, 'voix.wav');
      for (const file of [row.path, row.app_data_path]) {
        const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
        assert.equal(doc.metadata.id, id);
        assert.deepEqual(doc.audio.stems.map((s) => s.filePath), [relinked], file);
      }
      assert.deepEqual(fs.readFileSync(relinked), fs.readFileSync(paths.stem), 'the stem came back whole');
      // The source project keeps its own stem and file.
      assert.equal(JSON.parse(fs.readFileSync(paths.user, 'utf8')).audio.stems[0].filePath, paths.stem);
      assert.ok(fs.existsSync(paths.stem));
    });
  });
});
