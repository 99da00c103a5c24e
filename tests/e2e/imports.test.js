// Imports on the editor page of the real application: a SubRip file written in Windows-1252
// becomes phrases of a new "Sous-titres" role on "Piste 1" of a project without tracks, and one
// Ctrl+Z takes them all back; a PDF dialogue sheet goes through its review onto new tracks; a DETX file chosen through "Ouvrir…" becomes a new project,
// and a second one over the first, unsaved, asks about its changes before it opens.
// A video chosen for the project: an MKV with SubRip and ASS tracks offers them and imports the
// ticked one; a 1080p25 H.264 file shows its characteristics and keeps the chosen proxy quality;
// the window goes on painting and answering while FFprobe takes its time over the chosen file.
// Dialogs are scripted; screenshots are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { createRequire } from 'node:module';
import { execFileAsync, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, dialogButton, dialogText, enterMain, fileMenu, screenshots } from './session.js';

const screenshot = screenshots('imports', 400);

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

async function start(prepare, { seed = false, settings: extra = {} } = {}) {
  const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-imports-'));
  const settings = await closedServicesSettings(scratch, typeof extra === 'function' ? extra(scratch) : extra);
  const { launch, dialogs } = await prepare(scratch);
  const script = path.join(scratch, 'dialogs.jsonl');
  fs.writeFileSync(script, dialogs.map((d) => JSON.stringify(d)).join('\n') + '\n');
  const app = await startApp({
    wm: true,
    env: { VELMARIS_TEST_SETTINGS: settings, VELMARIS_DIALOG_SCRIPT: script },
    prepare: (context) => {
      if (seed) seedPreferences(context.dirs.data);
      return launch;
    },
  });
  const stop = app.stop.bind(app);
  app.stop = async () => {
    await stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  };
  app.scratch = scratch;
  return app;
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
      const second = path.join(scratch, 'Episode 10.detx');
      fs.writeFileSync(second, DETX.replace('Tu es là ?', 'Encore toi ?'));
      return { launch: [userFile], dialogs: [{ dialog: 'open', answer: detx }, { dialog: 'open', answer: second }] };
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

  // The first imported project opened as modified: the second import closes its dialog, asks
  // about those changes, and opens the second project once answered.
  test('a second DETX import over the unsaved first one asks about its changes, then opens', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitForProject(driver, 'Épisode 9 (DETX)');
      await fileMenu(driver, 'open');
      await waitFor('the second DETX dialog', async () => ((await text(driver, '[data-testid="detx-import-path"]')) ?? '').endsWith('Episode 10.detx'), 20000);
      await driver.executeScript(
        `const i = document.querySelector('[data-testid="detx-import-name"]'); i.value = arguments[0]; i.dispatchEvent(new Event('input', { bubbles: true }));`,
        'Épisode 10 (DETX)',
      );
      assert.ok(await clickButton(driver, 'Importer'));
      await waitFor('the unsaved-changes question', async () => (await dialogText(driver, 'Modifications non sauvegardées')) !== null, 20000);
      // Before the question is answered: a dialog still open here would hold "Import en cours…" over it.
      await waitFor('the DETX dialog closed under the question', async () => (await dialogText(driver, 'Importer depuis DETX')) === null, 10000);
      await screenshot(driver, 'detx-second-question').catch(() => {});
      // The first project's video is missing: its dialog is still open, and the question shows above it.
      const topmost = await driver.executeScript(
        `const d = [...document.querySelectorAll('.dlg')].find((x) => x.querySelector('.dlg-title')?.textContent.trim() === 'Modifications non sauvegardées');
         const r = d.getBoundingClientRect();
         const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
         return d.contains(top) ? null : (top?.closest('.dlg')?.querySelector('.dlg-title')?.textContent.trim() ?? top?.tagName ?? 'nothing');`,
      );
      assert.equal(topmost, null, 'the unsaved-changes question is the topmost dialog');
      assert.ok(await dialogButton(driver, 'Modifications non sauvegardées', 'Ne pas sauvegarder'));
      await waitForProject(driver, 'Épisode 10 (DETX)');
      assert.equal(await text(driver, '[data-testid="editor-phrase-count"]'), '2');
    });
  });
});

const ffmpeg = (args) => execFileAsync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args]);

const EMBEDDED_SRT = '1\n00:00:00,500 --> 00:00:01,500\nBonjour.\n\n2\n00:00:02,000 --> 00:00:03,000\nAu revoir.\n';
const EMBEDDED_ASS = `[Script Info]
ScriptType: v4.00+

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,{\\i1}Oui{\\i0}, enfin\\Nnon
Dialogue: 0,0:00:02.00,0:00:03.20,Default,,0,0,0,,Attends, écoute.
Dialogue: 0,0:00:03.30,0:00:03.90,Default,,0,0,0,,Là.
`;
const ASS_CUES = ['Oui, enfin non', 'Attends, écoute.', 'Là.'];

// A 4-second MKV whose first subtitle track (SubRip, French, default) is not the one imported:
// the second (ASS, titled "Commentaires") is.
async function writeSubtitledMkv(scratch) {
  const srt = path.join(scratch, 'fr.srt');
  const ass = path.join(scratch, 'commentaires.ass');
  fs.writeFileSync(srt, EMBEDDED_SRT);
  fs.writeFileSync(ass, EMBEDDED_ASS);
  const mkv = path.join(scratch, 'Épisode 8 sous-titré.mkv');
  await ffmpeg([
    '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=4', '-i', srt, '-i', ass,
    '-map', '0:v', '-map', '1', '-map', '2', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-c:s:0', 'srt', '-c:s:1', 'ass', '-metadata:s:s:0', 'language=fre', '-metadata:s:s:1', 'title=Commentaires',
    '-disposition:s:0', 'default', '-disposition:s:1', '0', mkv,
  ]);
  return mkv;
}

const tickTrack = (driver, label, checked) =>
  driver.executeScript(
    `const l = [...document.querySelectorAll('.dlg label.track')].find((x) => x.textContent.replace(/\\s+/g, ' ').trim().startsWith(arguments[0]));
     const box = l?.querySelector('input[type="checkbox"]');
     if (!box) return null;
     if (box.checked !== arguments[1]) box.click();
     return box.checked;`,
    label,
    checked,
  );

describe('a video with subtitle tracks chosen for the project', () => {
  let app;
  let userFile;
  before(async () => {
    app = await start(async (scratch) => {
      userFile = path.join(scratch, 'Épisode 8.rezeru');
      fs.writeFileSync(userFile, emptyProject('Épisode 8'));
      const mkv = await writeSubtitledMkv(scratch);
      return { launch: [userFile], dialogs: [{ dialog: 'open', answer: mkv }] };
    }, { seed: true });
    await enterMain(app);
  });
  after(async () => app?.stop());

  test('offers "Sous-titres intégrés détectés" and imports the ticked track only', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitForProject(driver, 'Épisode 8');
      await fileMenu(driver, 'importVideo', 'Importer');
      await waitFor('the analysed video', async () => (await text(driver, '[data-testid="video-characteristics"]')) === '4 s · 320×240 · 25,00 i/s · h264', 30000);
      assert.ok(await dialogButton(driver, 'Importer une vidéo', 'Importer'));

      const title = 'Sous-titres intégrés détectés';
      const offered = await waitFor('the embedded subtitle dialog', () => dialogText(driver, title), 30000).catch(async (err) => {
        await screenshot(driver, 'embedded-subtitles-missing').catch(() => {});
        throw err;
      });
      assert.match(offered, /La vidéo contient 2 pistes de sous-titres\. Sélectionnez les pistes à importer dans le projet\./);
      assert.match(offered, /fre · subrip\s*défaut/);
      // The default track is ticked at first; the user takes the other one instead.
      assert.equal(await tickTrack(driver, 'Commentaires · ass', false), false);
      assert.equal(await driver.executeScript(`return document.querySelector('.dlg label.track input').checked`), true);
      assert.equal(await tickTrack(driver, 'fre · subrip', false), false);
      assert.equal(await tickTrack(driver, 'Commentaires · ass', true), true);
      await screenshot(driver, 'embedded-subtitles').catch(() => {});
      assert.ok(await dialogButton(driver, title, 'Importer'));

      await waitFor('the imported track', async () => (await text(driver, '[data-testid="editor-phrase-count"]')) === String(ASS_CUES.length), 30000);
      await waitFor('the dialog to close', async () => (await dialogText(driver, title)) === null, 10000);
      await pressKey(driver, { key: 's', code: 'KeyS', ctrlKey: true });
      await waitFor('the saved project', () => JSON.parse(fs.readFileSync(userFile, 'utf8')).phrases.length === ASS_CUES.length, 20000);
      const saved = JSON.parse(fs.readFileSync(userFile, 'utf8'));
      assert.equal(path.basename(saved.video.source.path), 'Épisode 8 sous-titré.mkv');
      assert.deepEqual(saved.phrases.map((p) => p.text), ASS_CUES);
      assert.deepEqual(saved.phrases.map((p) => [p.startTime, p.endTime]), [[0.5, 1.5], [2, 3.2], [3.3, 3.9]]);
      assert.deepEqual(saved.roles.map((r) => r.name), ['Sous-titres']);
      assert.deepEqual(saved.timeline.tracks.map((t) => t.name), ['Piste 1']);
      await screenshot(driver, 'embedded-imported').catch(() => {});

      await pressKey(driver, { key: 'z', code: 'KeyZ', ctrlKey: true });
      await waitFor('the undone import', async () => (await text(driver, '[data-testid="editor-phrase-count"]')) === '0', 10000);
    });
  });
});

const qualityButtons = (driver) =>
  driver.executeScript(
    `const d = [...document.querySelectorAll('.dlg')].find((x) => x.querySelector('.dlg-title')?.textContent.trim() === 'Importer une vidéo');
     return d ? [...d.querySelectorAll('[role="radiogroup"] [role="radio"]')].map((b) => ({ label: b.textContent.trim(), checked: b.getAttribute('aria-checked') === 'true', disabled: b.disabled })) : null;`,
  );
const savedPreferences = (app) => {
  const file = path.join(app.context.dirs.data, 'app.velmaris', 'settings', 'preferences.json');
  return JSON.parse(fs.readFileSync(file, 'utf8'));
};

// Every proxy event delivered to the page, whatever the page's own module does with them.
const recordProxyEvents = (driver) =>
  driver.executeScript(`
    window.__proxyEvents = [];
    let inner = window.__velmaris_event;
    const record = (name, payload) => {
      if (String(name).startsWith('proxy:')) window.__proxyEvents.push({ name, payload: typeof payload === 'string' ? JSON.parse(payload) : payload });
      if (typeof inner === 'function') inner(name, payload);
    };
    Object.defineProperty(window, '__velmaris_event', {
      configurable: true, get: () => record, set: (f) => { if (f !== record) inner = f; } });`);

async function videoHeight(file) {
  const { stdout } = await execFileAsync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=height', '-of', 'csv=p=0', file]);
  return Number(stdout.trim());
}

describe('the video import dialog on a 1080p25 H.264 file', () => {
  let app;
  let userFile;
  before(async () => {
    app = await start(async (scratch) => {
      userFile = path.join(scratch, 'Épisode 10.rezeru');
      fs.writeFileSync(userFile, emptyProject('Épisode 10'));
      const mp4 = path.join(scratch, 'Épisode 10 1080p.mp4');
      await ffmpeg([
        '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=25:duration=3', '-c:v', 'libx264', '-preset', 'ultrafast',
        '-pix_fmt', 'yuv420p', '-movflags', '+faststart', mp4,
      ]);
      return { launch: [userFile], dialogs: [{ dialog: 'open', answer: mp4 }, { dialog: 'open', answer: mp4 }] };
    }, { seed: true });
    await enterMain(app);
  });
  after(async () => app?.stop());

  test('shows its characteristics and keeps the chosen proxy quality', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitForProject(driver, 'Épisode 10');
      await recordProxyEvents(driver);
      await fileMenu(driver, 'importVideo', 'Importer');
      await waitFor('the characteristics', async () => (await text(driver, '[data-testid="video-characteristics"]')) === '3 s · 1920×1080 · 25,00 i/s · h264', 30000);
      const body = await dialogText(driver, 'Importer une vidéo');
      assert.match(body, /Épisode 10 1080p\.mp4/);
      assert.match(body, /Générer un proxy de lecture/);
      // The saved quality ("high" at first), offered only once the proxy is asked for.
      assert.deepEqual(await qualityButtons(driver), [
        { label: '540p', checked: false, disabled: true },
        { label: '720p', checked: false, disabled: true },
        { label: '1080p', checked: true, disabled: true },
      ]);
      await driver.executeScript(
        `[...document.querySelectorAll('.dlg label')].find((l) => l.textContent.includes('Générer un proxy de lecture')).querySelector('input').click()`,
      );
      assert.ok(await waitFor('the 720p choice', () => dialogButton(driver, 'Importer une vidéo', '720p')));
      assert.deepEqual((await qualityButtons(driver)).map((b) => [b.label, b.checked, b.disabled]), [['540p', false, false], ['720p', true, false], ['1080p', false, false]]);
      await waitFor('the saved quality', () => savedPreferences(app).proxyQuality === 'medium', 10000);
      await screenshot(driver, 'video-import-dialog').catch(() => {});
      assert.ok(await dialogButton(driver, 'Importer une vidéo', 'Importer'));
      await waitFor('the dialog to close', async () => (await dialogText(driver, 'Importer une vidéo')) === null, 10000);
      await pressKey(driver, { key: 's', code: 'KeyS', ctrlKey: true });
      await waitFor('the saved video', () => !!JSON.parse(fs.readFileSync(userFile, 'utf8')).video.source?.path, 20000);
      assert.equal(path.basename(JSON.parse(fs.readFileSync(userFile, 'utf8')).video.source.path), 'Épisode 10 1080p.mp4');

      // Choosing a video again: the replace confirmation, then the dialog with the kept quality.
      await fileMenu(driver, 'importVideo', 'Importer');
      await waitFor('the replace confirmation', () => dialogButton(driver, 'Remplacer la vidéo ?', 'Remplacer'), 20000);
      await waitFor('the characteristics again', async () => (await text(driver, '[data-testid="video-characteristics"]')) === '3 s · 1920×1080 · 25,00 i/s · h264', 30000);
      assert.deepEqual(await qualityButtons(driver), [
        { label: '540p', checked: false, disabled: true },
        { label: '720p', checked: true, disabled: true },
        { label: '1080p', checked: false, disabled: true },
      ]);
      await screenshot(driver, 'video-import-dialog-again').catch(() => {});
      assert.ok(await dialogButton(driver, 'Importer une vidéo', 'Annuler'));
    });
  });

  test('the proxy asked for is made at 720p once the video has loaded', async () => {
    await inWindow(app, 'main', async (driver) => {
      const complete = await waitFor('the proxy to be made', async () => {
        const events = await driver.executeScript('return window.__proxyEvents');
        const failed = events.find((e) => e.name === 'proxy:error');
        if (failed) throw new Error(`the proxy failed: ${JSON.stringify(failed.payload)}`);
        return events.find((e) => e.name === 'proxy:complete');
      }, 60000, 200);
      const events = await driver.executeScript('return window.__proxyEvents');
      assert.equal(new Set(events.filter((e) => e.payload?.jobId).map((e) => e.payload.jobId)).size, 1, 'one proxy job');
      const folder = path.dirname(complete.payload.proxyPath);
      const rendition = fs.existsSync(path.join(folder, 'proxy.mp4')) ? path.join(folder, 'proxy.mp4') : path.join(folder, 'output_video.m3u8');
      assert.equal(await videoHeight(rendition), 720);
    });
  });
});

describe('the window while FFprobe analyses the chosen video', () => {
  let app;
  let tools;
  const held = () => path.join(tools, 'probe-held');
  const release = () => path.join(tools, 'probe-release');
  const timedOut = () => path.join(tools, 'probe-timed-out');
  before(async () => {
    app = await start(async (scratch) => {
      const userFile = path.join(scratch, 'Épisode 11.rezeru');
      fs.writeFileSync(userFile, emptyProject('Épisode 11'));
      const mp4 = path.join(scratch, 'Épisode 11 lent.mp4');
      await ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=2', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', mp4]);
      return { launch: [userFile], dialogs: [{ dialog: 'open', answer: mp4 }] };
    }, {
      seed: true,
      // FFmpeg is found in a folder of the test's own whose ffprobe, asked about this file, holds
      // on until the test lets it go (or 20 s, within the host's 30 s bound on a probe).
      settings: (scratch) => {
        tools = path.join(scratch, 'slow-ffprobe');
        fs.mkdirSync(tools);
        for (const tool of ['ffmpeg', 'ffprobe']) {
          const real = execFileSync('sh', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).trim();
          const hold = tool === 'ffprobe'
            ? `case "$*" in *"lent.mp4"*) : > '${held()}'; end=$(($(date +%s) + 20))\n` +
              `  while [ ! -e '${release()}' ]; do [ "$(date +%s)" -ge "$end" ] && { : > '${timedOut()}'; break; }; sleep 0.05; done;; esac\n`
            : '';
          fs.writeFileSync(path.join(tools, tool), `#!/bin/sh\n${hold}exec ${real} "$@"\n`, { mode: 0o755 });
        }
        return { ffmpegSearchDir: tools };
      },
    });
    await enterMain(app);
  });
  after(async () => {
    if (tools) fs.writeFileSync(release(), '');
    await app?.stop();
  });

  test('keeps painting frames and answering the driver while the probe runs', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitForProject(driver, 'Épisode 11');
      await driver.executeScript(`
        window.__frames = [];
        const tick = () => { window.__frames.push(Date.now()); requestAnimationFrame(tick); };
        requestAnimationFrame(tick);`);
      await fileMenu(driver, 'importVideo', 'Importer');
      await waitFor('FFprobe on the chosen file', () => fs.existsSync(held()), 30000);
      const since = fs.statSync(held()).mtimeMs;
      // The page's frames after the probe began, read through the driver (whose calls the host
      // serves on its main loop): both stop while the main loop waits on FFprobe.
      await waitFor('frames painted during the probe', () =>
        driver.executeScript('return window.__frames.filter((t) => t > arguments[0]).length >= 10', since), 15000, 50);
      assert.equal(fs.existsSync(timedOut()), false, 'the window stood still until FFprobe gave up waiting');
      fs.writeFileSync(release(), '');
      await waitFor('the analysed video', async () => (await text(driver, '[data-testid="video-characteristics"]')) === '2 s · 320×240 · 25,00 i/s · h264', 30000);
      assert.ok(await dialogButton(driver, 'Importer une vidéo', 'Annuler'));
    });
  });
});
