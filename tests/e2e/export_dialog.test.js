// The export dialog and the video import's extract in the real application, tried as a new user
// would with media made by FFmpeg: an audio export of a range typed in the timecode fields is a
// file of the range's length, the same export again brings the conflict view; an extract of 10 to
// 20 s of a 60-s video becomes the project's video; cancelling an extract, or opening another
// project from the desktop while it is made, leaves no clip.
// Dialogs are scripted; screenshots are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { appBinary, execFileAsync, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, dialogButton, dialogText, enterMain, fileMenu, removeOnStop, screenshots } from './session.js';

const screenshot = screenshots('export-dialog', 300);
const PROJECT_ID = '46464646-aaaa-4bbb-8ccc-0000000046c1';

function projectText(name, video, id = PROJECT_ID) {
  return JSON.stringify({
    metadata: { id, name, createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1,
      ...(video ? { source: { path: video, filename: path.basename(video), duration: 8, fps: 25, dimensions: { width: 320, height: 240 } } } : {}),
    },
    timeline: { mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: video ? 8 : 60, playheadPosition: 0, tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }] },
    phrases: [], roles: [], bookmarks: [], loops: [], export: {}, ui: {},
  });
}

const ffmpeg = (args) => execFileAsync('ffmpeg', ['-nostdin', '-v', 'error', ...args, '-y']);

async function duration(file) {
  const { stdout } = await execFileAsync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]);
  return Number(stdout.trim());
}

async function start(name, prepare) {
  const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-export-dialog-'));
  const settings = await closedServicesSettings(scratch);
  const { video, dialogs } = await prepare(scratch);
  const userFile = path.join(scratch, `${name}.rezeru`);
  fs.writeFileSync(userFile, projectText(name, video));
  const script = path.join(scratch, 'dialogs.jsonl');
  fs.writeFileSync(script, dialogs.map((d) => JSON.stringify(d)).join('\n') + '\n');
  const app = await startApp({
    wm: true,
    env: { VELMARIS_TEST_SETTINGS: settings, VELMARIS_DIALOG_SCRIPT: script },
    prepare: (context) => {
      seedPreferences(context.dirs.data);
      return [userFile];
    },
  });
  removeOnStop(app, scratch);
  Object.assign(app, { scratch, userFile });
  await enterMain(app);
  await inWindow(app, 'main', (driver) =>
    waitFor(`the project « ${name} »`, () => driver.executeScript(`return document.querySelector('[data-testid="editor-project-name"]')?.textContent.trim() === arguments[0]`, name), 60000));
  return app;
}

// Clicks the button of the export dialog whose text starts with `label`.
const exportButton = (driver, label) => dialogButton(driver, 'Exporter', label);

// Types `value` into the field as a person does: focus, the text, then leaving the field.
const typeField = (driver, testid, value) =>
  driver.executeScript(
    `const f = document.querySelector('[data-testid="' + arguments[0] + '"]');
     f.scrollIntoView({ block: 'center' });
     f.focus();
     f.value = arguments[1];
     f.dispatchEvent(new Event('input', { bubbles: true }));
     f.dispatchEvent(new Event('change', { bubbles: true }));
     f.blur();`,
    testid,
    value,
  );

async function openAudioRange(driver, start, end) {
  await waitFor('the export button', () => driver.executeScript(`const b = document.querySelector('.cb-export'); if (b) b.click(); return !!b;`), 20000);
  await waitFor('the export dialog', () => dialogText(driver, 'Exporter'), 20000);
  assert.ok(await waitFor('the audio category', () => driver.executeScript(`const b = document.querySelector('[data-category="audio"]'); if (b) b.click(); return !!b;`)));
  assert.ok(await waitFor('the range scope', () => exportButton(driver, 'Plage')));
  await waitFor('the range fields', () => driver.executeScript(`return !!document.querySelector('[data-testid="range-field-start"]')`), 10000);
  await typeField(driver, 'range-field-end', end);
  await typeField(driver, 'range-field-start', start);
}

describe('the audio export from the export dialog', { timeout: 300000 }, () => {
  let app;
  before(async () => {
    app = await start('Export audio', async (scratch) => {
      const video = path.join(scratch, 'source.mp4');
      await ffmpeg([
        '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
        '-t', '8', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', video,
      ]);
      // The folder chosen for the exports.
      return { video, dialogs: [{ dialog: 'open', answer: scratch }] };
    });
  });
  after(async () => app?.stop());

  test('a range typed as timecodes gives a WAV file of its length, and the same export again the conflict view', async () => {
    const out = path.join(app.scratch, 'export-audio-plage.wav');
    await inWindow(app, 'main', async (driver) => {
      await openAudioRange(driver, '0:02', '0:05');
      assert.match(await dialogText(driver, 'Exporter'), /Extrait sélectionné\s*00:00:03:00/);
      assert.ok(await exportButton(driver, 'Dossier Documents'));
      await waitFor('the chosen folder', () => driver.executeScript(`return [...document.querySelectorAll('.dlg button')].some((b) => b.title === arguments[0])`, app.scratch), 10000);
      await screenshot(driver, 'audio-range').catch(() => {});
      await waitFor('Exporter enabled', () => driver.executeScript(`return document.querySelector('[data-testid="export-start"]')?.disabled === false`));
      await driver.executeScript(`document.querySelector('[data-testid="export-start"]').click()`);
      await waitFor('the audio file', () => fs.existsSync(out), 60000);
    });
    // The file is published whole under its name: its length is the range's, within a frame.
    await waitFor('a readable file', () => duration(out).then((d) => d > 0, () => false), 20000);
    const seconds = await duration(out);
    assert.ok(Math.abs(seconds - 3) <= 0.04, `duration ${seconds}`);

    await inWindow(app, 'main', async (driver) => {
      // The finished view of the export, then back to the project.
      await waitFor('the finished export', () => driver.executeScript(`const b = document.querySelector('[data-testid="export-overlay-back"]'); if (b) b.click(); return !!b;`), 30000);
      await waitFor('the export overlay to close', () => driver.executeScript(`return !document.querySelector('[data-testid="export-overlay-back"]')`), 10000);
      await openAudioRange(driver, '0:02', '0:05');
      await driver.executeScript(`document.querySelector('[data-testid="export-start"]').click()`);
      const view = await waitFor('the conflict view', () => driver.executeScript(`return document.querySelector('[data-testid="export-conflict"]')?.textContent ?? null`), 10000);
      assert.match(view, /Ce fichier existe déjà/);
      assert.ok(view.includes(out), view);
      await screenshot(driver, 'conflict').catch(() => {});
      assert.ok(await exportButton(driver, 'Modifier le nom'));
      await waitFor('the options again', () => driver.executeScript(`return !!document.querySelector('[data-testid="export-start"]') && !document.querySelector('[data-testid="export-conflict"]')`));
      assert.ok(await exportButton(driver, 'Annuler'));
    });
    assert.ok(Math.abs((await duration(out)) - 3) <= 0.04);
  });
});

describe('an extract of a video chosen for the project', { timeout: 300000 }, () => {
  let app;
  let source;
  const clipsDir = () => path.join(app.context.dirs.data, 'app.velmaris', 'media', 'clips', PROJECT_ID);
  const clips = () => (fs.existsSync(clipsDir()) ? fs.readdirSync(clipsDir()) : []);
  before(async () => {
    app = await start('Extrait', async (scratch) => {
      source = path.join(scratch, 'film 60 s.mp4');
      await ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=25:duration=60', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', source]);
      return { dialogs: [0, 1, 2].map(() => ({ dialog: 'open', answer: source })) };
    });
  });
  after(async () => app?.stop());

  // "Vidéo…", "Remplacer" when the project has a video already, the extract ticked and the range
  // typed into the picker's timecode fields.
  async function chooseExtract(driver, start, end) {
    await fileMenu(driver, 'importVideo', 'Importer');
    await waitFor('the analysed video', async () => {
      await dialogButton(driver, 'Remplacer la vidéo ?', 'Remplacer');
      return driver.executeScript(`return !!document.querySelector('[data-testid="video-characteristics"]')?.textContent.includes('1280×720')`);
    }, 30000);
    await driver.executeScript(`const b = document.querySelector('[data-testid="clip-use-extract"]'); if (!b.checked) b.click();`);
    await waitFor('the range fields', () => driver.executeScript(`return !!document.querySelector('[data-testid="clip-range-preview"] [data-testid="range-field-end"]')`));
    await typeField(driver, 'range-field-end', end);
    await typeField(driver, 'range-field-start', start);
    const chosen = await driver.executeScript(`return ['range-field-start', 'range-field-end'].map((id) => document.querySelector('[data-testid="' + id + '"]').value)`);
    assert.deepEqual(chosen, [start, end]);
  }

  test('cancelling while it is made leaves no clip', async () => {
    await inWindow(app, 'main', async (driver) => {
      // The whole minute at 720p: long enough to still run when "Annuler" is pressed.
      await chooseExtract(driver, '00:00:00:00', '00:01:00:00');
      assert.ok(await waitFor('Importer', () => dialogButton(driver, 'Importer une vidéo', 'Importer')));
      await waitFor('the extracting view', () => driver.executeScript(`return !!document.querySelector('[data-testid="clip-extracting"]')`), 20000);
      await screenshot(driver, 'extracting').catch(() => {});
      assert.ok(await dialogButton(driver, 'Importer une vidéo', 'Annuler'));
      await waitFor('the options again', () => driver.executeScript(`return !document.querySelector('[data-testid="clip-extracting"]')`), 30000);
      assert.ok(await dialogButton(driver, 'Importer une vidéo', 'Annuler'));
      await waitFor('the dialog to close', async () => (await dialogText(driver, 'Importer une vidéo')) === null, 10000);
    });
    assert.deepEqual(clips().filter((f) => !f.startsWith('.')), []);
  });

  test('10 to 20 s of the 60-s video becomes the project video, 10 s long within a frame', async () => {
    await inWindow(app, 'main', async (driver) => {
      await chooseExtract(driver, '00:00:10:00', '00:00:20:00');
      assert.ok(await waitFor('Importer', () => dialogButton(driver, 'Importer une vidéo', 'Importer')));
      await waitFor('the dialog to close', async () => (await dialogText(driver, 'Importer une vidéo')) === null, 120000);
      await driver.executeScript(`document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 's', code: 'KeyS', ctrlKey: true, bubbles: true, cancelable: true }))`);
      await waitFor('the saved clip', () => {
        const p = JSON.parse(fs.readFileSync(app.userFile, 'utf8')).video?.source?.path;
        return !!p && p.startsWith(clipsDir());
      }, 30000);
    });
    const saved = JSON.parse(fs.readFileSync(app.userFile, 'utf8')).video.source.path;
    assert.deepEqual(clips(), [path.basename(saved)]);
    const seconds = await duration(saved);
    assert.ok(Math.abs(seconds - 10) <= 0.04, `duration ${seconds}`);
  });

  // The dialog refuses its close button, Escape and outside clicks while the extract is made, and
  // its modal layer holds the menus back: the way out a user has is the desktop, opening another
  // project file (a later launch hands it to the running application). The dialog then starts
  // again for that project and the extract of the first one is cancelled.
  test('opening another project while the extract is made leaves no clip', async () => {
    const other = path.join(app.scratch, 'Autre.rezeru');
    const otherId = '46464646-aaaa-4bbb-8ccc-0000000046c2';
    fs.writeFileSync(other, projectText('Autre', null, otherId));
    const kept = clips();
    const videoOf = () => JSON.parse(fs.readFileSync(app.userFile, 'utf8')).video?.source?.path ?? null;
    const video = videoOf();
    await inWindow(app, 'main', async (driver) => {
      await chooseExtract(driver, '00:00:00:00', '00:01:00:00');
      assert.ok(await waitFor('Importer', () => dialogButton(driver, 'Importer une vidéo', 'Importer')));
      await waitFor('the extracting view', () => driver.executeScript(`return !!document.querySelector('[data-testid="clip-extracting"]')`), 20000);
      await execFileAsync(appBinary, [other], { cwd: app.scratch, env: app.context.env, timeout: 20000 });
      // A project with changes not yet saved (its autosave comes later on a loaded machine) asks
      // first; the user leaves them, as the file on disk is what this case checks.
      await waitFor('the other project', () => driver.executeScript(`
        const leave = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Ne pas sauvegarder' && !b.disabled);
        if (leave) leave.click();
        return document.querySelector('[data-testid="editor-project-name"]')?.textContent.trim() === 'Autre'`), 60000);
      await waitFor('the extract to stop', () => driver.executeScript(`return !document.querySelector('[data-testid="clip-extracting"]')`), 30000);
      await screenshot(driver, 'other-project').catch(() => {});
      // The extract's unfinished output goes when its FFmpeg is stopped.
      await waitFor('the clip folder as it was', () => JSON.stringify(clips()) === JSON.stringify(kept), 30000);
      // The dialog, shown again for the other project, is left with "Annuler".
      await waitFor('the dialog to close', async () => {
        await dialogButton(driver, 'Importer une vidéo', 'Annuler');
        return (await dialogText(driver, 'Importer une vidéo')) === null;
      }, 20000);
    });
    assert.deepEqual(clips(), kept);
    const otherClips = path.join(app.context.dirs.data, 'app.velmaris', 'media', 'clips', otherId);
    assert.deepEqual(fs.existsSync(otherClips) ? fs.readdirSync(otherClips) : [], []);
    assert.equal(videoOf(), video);
  });
});
