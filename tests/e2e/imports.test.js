// Imports on the editor page of the real application: a SubRip file written in Windows-1252
// becomes phrases of a new "Sous-titres" role on "Piste 1" of a project without tracks, and one
// Ctrl+Z takes them all back; a PDF dialogue sheet goes through its review onto new tracks; a DETX file chosen through "Ouvrir…" becomes a new project.
// Dialogs are scripted; screenshots are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { buildDir, freePort, inWindow, startApp, waitFor } from './harness.js';

const artifacts = path.join(buildDir, 'e2e-artifacts', 'imports');
fs.mkdirSync(artifacts, { recursive: true });

async function screenshot(driver, name) {
  fs.writeFileSync(path.join(artifacts, `${name}.png`), await driver.takeScreenshot(), 'base64');
}

const PROJECT_ID = '44444444-aaaa-4bbb-8ccc-000000000004';

// A project without roles, phrases or tracks, as a user file given at launch.
function emptyProject(name) {
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name, createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
    timeline: { mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 60, playheadPosition: 0, tracks: [] },
    phrases: [],
    roles: [],
    bookmarks: [],
    loops: [],
    export: {},
    ui: {},
  });
}

// Three cues, accented in Windows-1252 as French subtitle files often still are.
const SRT_CUES = ['Ça commence à peine.', 'Où étiez-vous, Hélène ?', 'Déjà fini…'];
function writeSrt(file) {
  const text = SRT_CUES.map((t, i) => `${i + 1}\r\n00:00:0${2 * i + 1},000 --> 00:00:0${2 * i + 2},500\r\n${t}\r\n`).join('\r\n');
  const bytes = Buffer.from([...text].map((c) => (c === '…' ? 0x85 : c.charCodeAt(0))));
  fs.writeFileSync(file, bytes);
}

const DETX = `<?xml version="1.0" encoding="UTF-8"?>
<detx><header><videofile timestamp="10:00:00:00">episode.mov</videofile></header>
<roles><role id="r0" name="Marc" color="#ff0000"/><role id="r1" name="Léa" color="#00aaff"/></roles>
<body>
<line role="r0" track="0"><lipsync timecode="10:00:01:00"/><text>Tu es là ?</text><lipsync timecode="10:00:02:10"/></line>
<line role="r1" track="1"><lipsync timecode="10:00:03:00"/><text>Depuis ce matin.</text><lipsync timecode="10:00:04:20"/></line>
</body></detx>
`;

// A ruled dialogue sheet with its header row, drawn with the interface's own PDF writer.
const SHEET_ROWS = [
  ['1', 'MARC', '00:00:10,000', '00:00:12,000', 'On y va ?'],
  ['2', 'LÉA', '00:00:12,500', '00:00:14,000', 'Pas encore.'],
  ['3', 'MARC', '00:00:15,000', '00:00:16,500', 'Alors quand ?'],
];
async function writeSheet(file) {
  const { PDFDocument, StandardFonts, rgb } = createRequire(import.meta.url)('../../ui/node_modules/pdf-lib');
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([595, 842]);
  const lefts = [20, 60, 170, 270, 370];
  const right = 580;
  const rowHeight = 24;
  const top = 60;
  const rows = [['N°', 'Personnage', 'TC IN', 'TC OUT', 'Réplique'], ...SHEET_ROWS];
  const y = (t) => page.getHeight() - t;
  rows.forEach((cells, r) => cells.forEach((c, i) => page.drawText(c, { x: lefts[i] + 4, y: y(top + r * rowHeight + 7 + 8), size: 10, font, color: rgb(0, 0, 0) })));
  for (let r = 0; r <= rows.length; r++) page.drawLine({ start: { x: lefts[0], y: y(top + r * rowHeight) }, end: { x: right, y: y(top + r * rowHeight) }, thickness: 0.5 });
  for (const x of [...lefts, right]) page.drawLine({ start: { x, y: y(top) }, end: { x, y: y(top + rows.length * rowHeight) }, thickness: 0.5 });
  fs.writeFileSync(file, await doc.save());
}

async function start(prepare) {
  const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-imports-'));
  const settings = path.join(scratch, 'test-settings.json');
  const closed = async () => `http://127.0.0.1:${await freePort()}`;
  fs.writeFileSync(settings, JSON.stringify({ downloadOrigin: await closed(), cloudOrigin: await closed() }));
  const { launch, dialogs } = await prepare(scratch);
  const script = path.join(scratch, 'dialogs.jsonl');
  fs.writeFileSync(script, dialogs.map((d) => JSON.stringify(d)).join('\n') + '\n');
  const app = await startApp({
    wm: true,
    env: { VELMARIS_TEST_SETTINGS: settings, VELMARIS_DIALOG_SCRIPT: script },
    prepare: () => launch,
  });
  const stop = app.stop.bind(app);
  app.stop = async () => {
    await stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  };
  app.scratch = scratch;
  return app;
}

async function enterMain(app) {
  await inWindow(app, 'splashscreen', async (driver) => {
    await waitFor('the splash to be ready', async () => {
      const step = await driver.executeScript(`return document.querySelector('[data-testid="splash-step"]')?.textContent.trim() ?? null`).catch(() => 'gone');
      return step === 'Prêt' || step === 'gone';
    }, 60000, 100).catch(() => {});
    await driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-hand-off'))`).catch(() => {});
  }).catch(() => {});
  await inWindow(app, 'main', (driver) => driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-shell'))`));
}

const text = (driver, selector) => driver.executeScript(`return document.querySelector(arguments[0])?.textContent.trim() ?? null`, selector);
const pressKey = (driver, init) =>
  driver.executeScript(`document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...arguments[0] }))`, init);
const clickButton = (driver, startsWith) =>
  driver.executeScript(
    `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.replace(/\\s+/g, ' ').trim().startsWith(arguments[0]) && !x.disabled);
     if (b) b.click(); return !!b;`,
    startsWith,
  );

async function fileMenu(driver, itemId, submenu = null) {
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

async function waitForProject(driver, name) {
  await waitFor(`the project « ${name} » in the editor`, async () => (await text(driver, '[data-testid="editor-project-name"]')) === name, 60000);
}

describe('a subtitle file into a project without tracks', () => {
  let app;
  let userFile;
  before(async () => {
    app = await start(async (scratch) => {
      userFile = path.join(scratch, 'Épisode 7.rezeru');
      fs.writeFileSync(userFile, emptyProject('Épisode 7'));
      const srt = path.join(scratch, 'episode7.srt');
      writeSrt(srt);
      const sheet = path.join(scratch, 'fiche episode 7.pdf');
      await writeSheet(sheet);
      return { launch: [userFile], dialogs: [{ dialog: 'open', answer: srt }, { dialog: 'open', answer: sheet }] };
    });
    await enterMain(app);
  });
  after(async () => app?.stop());

  test('imports as "Sous-titres" phrases on "Piste 1", and one Ctrl+Z removes them all', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitForProject(driver, 'Épisode 7');
      await fileMenu(driver, 'importSubtitles', 'Importer');
      await waitFor('the subtitle dialog', async () => (await text(driver, '[data-testid="subtitle-count"]')) === '3 répliques détectés', 20000);
      await screenshot(driver, 'subtitle-dialog').catch(() => {});
      assert.ok(await clickButton(driver, 'Importer 3 phrases'));
      await waitFor('the imported phrases', async () => (await text(driver, '[data-testid="editor-phrase-count"]')) === '3', 20000);
      await pressKey(driver, { key: 's', code: 'KeyS', ctrlKey: true });
      await waitFor('the saved file', () => JSON.parse(fs.readFileSync(userFile, 'utf8')).phrases.length === 3, 20000);
      const saved = JSON.parse(fs.readFileSync(userFile, 'utf8'));
      assert.deepEqual(saved.roles.map((r) => r.name), ['Sous-titres']);
      assert.deepEqual(saved.timeline.tracks.map((t) => t.name), ['Piste 1']);
      assert.deepEqual(saved.phrases.map((p) => p.text), SRT_CUES);
      assert.ok(saved.phrases.every((p) => p.roleId === saved.roles[0].id && p.trackId === saved.timeline.tracks[0].id));
      await screenshot(driver, 'subtitles-imported').catch(() => {});

      await pressKey(driver, { key: 'z', code: 'KeyZ', ctrlKey: true });
      await waitFor('the undone import', async () => (await text(driver, '[data-testid="editor-phrase-count"]')) === '0', 10000);
      await screenshot(driver, 'subtitles-undone').catch(() => {});
    });
  });

  test('a PDF sheet goes through "Réviser & importer" onto new tracks', async () => {
    await inWindow(app, 'main', async (driver) => {
      await fileMenu(driver, 'importPdf', 'Importer');
      await waitFor('the PDF dialog', () => clickButton(driver, 'Choisir un PDF…'), 20000);
      await waitFor('the review', () => driver.executeScript(`return document.body.textContent.includes('Réviser & importer')`), 30000);
      await screenshot(driver, 'pdf-review').catch(() => {});
      await waitFor('the import button', () => clickButton(driver, 'Importer 3 répliques'), 10000);
      await waitFor('the sheet phrases', async () => (await text(driver, '[data-testid="editor-phrase-count"]')) === '3', 20000);
      await pressKey(driver, { key: 's', code: 'KeyS', ctrlKey: true });
      await waitFor('the saved sheet', () => JSON.parse(fs.readFileSync(userFile, 'utf8')).phrases.some((p) => p.text === 'On y va ?'), 20000);
      const saved = JSON.parse(fs.readFileSync(userFile, 'utf8'));
      assert.deepEqual(saved.phrases.map((p) => p.text).sort(), SHEET_ROWS.map((r) => r[4]).sort());
      assert.deepEqual(new Set(saved.roles.map((r) => r.name.toUpperCase())), new Set(['MARC', 'LÉA']));
      assert.ok(saved.timeline.tracks.length >= 1);
      await screenshot(driver, 'pdf-imported').catch(() => {});
    });
  });
});

describe('a DETX file through "Ouvrir…"', () => {
  let app;
  before(async () => {
    app = await start((scratch) => {
      const userFile = path.join(scratch, 'Brouillon.rezeru');
      fs.writeFileSync(userFile, emptyProject('Brouillon'));
      const detx = path.join(scratch, 'Episode 9.detx');
      fs.writeFileSync(detx, DETX);
      return { launch: [userFile], dialogs: [{ dialog: 'open', answer: detx }] };
    });
    await enterMain(app);
  });
  after(async () => app?.stop());

  test('becomes a new project, opened in the editor with its phrases', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitForProject(driver, 'Brouillon');
      await fileMenu(driver, 'open');
      await waitFor('the DETX dialog', async () => ((await text(driver, '[data-testid="detx-import-path"]')) ?? '').endsWith('Episode 9.detx'), 20000);
      assert.ok(await clickButton(driver, 'Importer'));
      await waitFor('the required name', () => driver.executeScript(`return document.body.textContent.includes('Ce champ est obligatoire')`));
      await driver.executeScript(
        `const i = document.querySelector('[data-testid="detx-import-name"]'); i.value = arguments[0]; i.dispatchEvent(new Event('input', { bubbles: true }));`,
        'Épisode 9 (DETX)',
      );
      await screenshot(driver, 'detx-dialog').catch(() => {});
      assert.ok(await clickButton(driver, 'Importer'));
      await waitForProject(driver, 'Épisode 9 (DETX)');
      assert.equal(await text(driver, '[data-testid="editor-phrase-count"]'), '2');
      await screenshot(driver, 'detx-project').catch(() => {});
    });
    const projects = path.join(app.context.dirs.data, 'app.velmaris', 'projects');
    const copies = fs.readdirSync(projects).filter((f) => f.endsWith('.rezeru')).map((f) => JSON.parse(fs.readFileSync(path.join(projects, f), 'utf8')));
    const imported = copies.find((d) => d.metadata.name === 'Épisode 9 (DETX)');
    assert.ok(imported, 'the working copy of the new project');
    assert.deepEqual(imported.phrases.map((p) => p.text).sort(), ['Depuis ce matin.', 'Tu es là ?']);
  });
});
