// Dubbing in the real application, as a returning user goes at it: takes of the project circled,
// muted, nudged and realigned in the takes tab, then the dub export dialog writing the dubbed
// voices as Broadcast Wave and a range of the dubbed video, both read back with FFprobe, and a
// cancelled export that ends without an error. Sound goes to an ALSA null output; WebKit's mock
// microphone stands in for the machine's.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileAsync, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { clickSelector, clickText, enterMain, mockSoundDevices, openDubbingWorkspace, screenshots, stillFilm } from './session.js';

const screenshot = screenshots('dubbing');
const PROJECT_ID = '47474747-aaaa-4bbb-8ccc-000000000047';
const FILM_SEC = 600;
const START_TC = 3600;
const PHRASES = [['p1', 2, 4, 'Bonjour'], ['p2', 5, 7, 'Ça va ?'], ['p3', 8, 10, 'À demain']];

const SEEDED = ['seed-a1', 'seed-a2', 'seed-b', 'seed-far'];
const seededTake = (id, phraseId, anchorTime, recordedAt) =>
  ({ id, phraseId, roleId: 'r1', anchorTime, offset: 0, duration: 3, gain: 1, recordedAt, source: 'adr' });

function projectText(videoPath, seeded) {
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Doublage test', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'doublage' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1,
      source: { path: videoPath, filename: path.basename(videoPath), duration: FILM_SEC, fps: 25, dimensions: { width: 320, height: 240 } },
    },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: FILM_SEC, playheadPosition: 0, startTimecodeOffset: START_TC,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: PHRASES.map(([id, startTime, endTime, text]) => ({
      id, trackId: 0, roleId: 'r1', startTime, endTime, text,
      formatting: { isBold: false, isItalic: false, hasUnderline: false }, segments: [{ text, startTime, endTime }],
    })),
    roles: [{ id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
    bookmarks: [], loops: [], export: {}, ui: {},
    // Takes made with FFmpeg, as a returning user would find them: two of the first phrase (the
    // second circled), one of the second, and one of the last recorded long before its phrase,
    // which the takes tab offers to realign.
    dubbing: {
      takes: [
        seededTake('seed-a1', 'p1', 1, '2025-11-02T09:01:00.000Z'),
        seededTake('seed-a2', 'p1', 1, '2025-11-02T09:02:00.000Z'),
        seededTake('seed-b', 'p2', 4, '2025-11-02T09:03:00.000Z'),
        seededTake('seed-far', 'p3', 30, '2025-11-02T09:04:00.000Z'),
      ].map((t) => ({ ...t, filePath: path.join(seeded, `${t.id}.wav`) })),
      selectedTakeByPhrase: { p1: 'seed-a2', p2: 'seed-b', p3: 'seed-far' },
      latencyOffset: 0,
      mixBase: 'vo',
    },
  }, null, 2);
}

async function probe(file, entries) {
  const { stdout } = await execFileAsync('ffprobe', ['-v', 'error', '-show_entries', entries, '-of', 'json', file]);
  return JSON.parse(stdout);
}


describe('dubbing', { timeout: 540000 }, () => {
  let app;
  let out;
  let recordings;
  before(async () => {
    app = await startApp({
      wm: true,
      prepare: async (context) => {
        const scratch = context.dirs.tmp;
        await mockSoundDevices(context);
        seedPreferences(context.dirs.data, { preRollSec: 1, postRollSec: 0.5 });
        const media = path.join(scratch, 'film.mp4');
        // Ten minutes of a still picture and a tone: cheap to make, long enough for a cancel
        // to land in the middle of its export.
        await stillFilm(media, FILM_SEC);
        recordings = path.join(context.dirs.data, 'app.velmaris', 'recordings', PROJECT_ID);
        fs.mkdirSync(recordings, { recursive: true });
        for (const id of SEEDED) {
          await execFileAsync('ffmpeg', ['-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=660:sample_rate=48000', '-t', '3', '-ac', '1', '-c:a', 'pcm_f32le', '-y', path.join(recordings, `${id}.wav`)]);
        }
        out = path.join(scratch, 'sorties');
        fs.mkdirSync(out);
        const settings = path.join(context.dirs.data, 'app.velmaris', 'settings');
        fs.mkdirSync(settings, { recursive: true });
        fs.writeFileSync(path.join(settings, 'export-settings.json'), JSON.stringify({ lastOutputFolder: out }));
        const userFile = path.join(scratch, 'Doublage test.rezeru');
        fs.writeFileSync(userFile, projectText(media, recordings));
        return [userFile];
      },
    });
    await enterMain(app);
    await inWindow(app, 'main', async (driver) => {
      await openDubbingWorkspace(driver, PROJECT_ID);
    });
  });
  after(async () => app?.stop());

  const inMain = (fn) => inWindow(app, 'main', fn);
  const text = (driver, selector) => driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? null`, selector);
  const tab = (driver, name) => driver.executeScript(`[...document.querySelectorAll('[role="tab"]')].find((b) => b.textContent.trim() === arguments[0])?.click()`, name);
  const takeRows = (driver) => driver.executeScript(`return [...document.querySelectorAll('[data-testid="dubbing-takes"] li.row')].map((r) => ({ circled: r.classList.contains('circled'), text: r.textContent }))`);

  test('another take of the phrase can be circled instead, muted at listening and nudged', async () => {
    await inMain(async (driver) => {
      await tab(driver, 'Prises');
      await waitFor('the phrase’s two takes listed', async () => (await takeRows(driver)).length === 2);
      const circle = await driver.executeScript(`const b = document.querySelector('[data-testid="dubbing-takes"] button[aria-label="Encercler cette prise"]'); b?.click(); return !!b;`);
      assert.ok(circle, 'a take to circle');
      await waitFor('the other take circled', async () => {
        const rows = await takeRows(driver);
        return rows.length === 2 && rows.filter((r) => r.circled).length === 1 && !rows[0].circled;
      });
      assert.ok(await clickSelector(driver, '[data-testid="dubbing-takes"] button.mute'));
      await waitFor('the take muted', async () => driver.executeScript(`return document.querySelector('[data-testid="dubbing-takes"] button.mute')?.getAttribute('aria-pressed') === 'true'`));
      assert.ok(await clickText(driver, '+10 ms', '[data-testid="dubbing-takes"]'));
      await waitFor('the offset shown', async () => (await text(driver, '[data-testid="dubbing-takes"] .offset')) === '10 ms');
      // Heard again for the exports below.
      assert.ok(await clickSelector(driver, '[data-testid="dubbing-takes"] button.mute'));
      await screenshot(driver, 'takes-tab').catch(() => {});
    });
  });

  test('a take recorded away from its phrase is realigned', async () => {
    await inMain(async (driver) => {
      assert.ok(await clickText(driver, 'Réplique suivante', '.transport'));
      assert.ok(await clickText(driver, 'Réplique suivante', '.transport'));
      await waitFor('the misaligned take', async () => (await text(driver, '[data-testid="dubbing-takes"]'))?.includes('Désaligné'));
      assert.ok(await clickText(driver, 'Recaler', '[data-testid="dubbing-takes"]'));
      await waitFor('the take realigned', async () => !(await text(driver, '[data-testid="dubbing-takes"]'))?.includes('Désaligné'));
      await clickText(driver, 'Recommencer depuis le début', '.transport');
    });
  });

  // The dialog, opened from the workspace's "Exporter".
  async function openExport(driver) {
    assert.ok(await clickSelector(driver, '.cb-export'), 'the export button');
    await waitFor('the dub export dialog', async () => driver.executeScript(`return !!document.querySelector('[data-testid="dub-export-panel"]')`), 20000);
    // The panel says "Préparation..." until the project's sources are gathered; its choices
    // show only then, later on a loaded machine.
    await waitFor('the export choices', async () => driver.executeScript(`return !!document.querySelector('[data-testid="dub-export-panel"] [role="radiogroup"]')`), 30000);
  }
  const choose = (driver, group, label) =>
    driver.executeScript(
      `const g = document.querySelector('[role="radiogroup"][aria-label="' + arguments[0] + '"]');
       const b = g && [...g.querySelectorAll('button')].find((x) => x.querySelector('strong')?.textContent.trim() === arguments[1]);
       if (b && !b.disabled) b.click(); return !!b;`, group, label);
  const category = (driver, label) =>
    driver.executeScript(`const b = [...document.querySelectorAll('[data-dub-category]')].find((x) => x.querySelector('strong')?.textContent.trim() === arguments[0]); b?.click(); return !!b;`, label);
  async function setRange(driver, start, end) {
    for (const [field, value] of [['end', end], ['start', start]]) {
      await driver.executeScript(
        `const i = document.querySelector('[data-testid="range-field-' + arguments[0] + '"]');
         i.focus(); i.value = arguments[1]; i.dispatchEvent(new Event('input', { bubbles: true })); i.blur();`, field, value);
    }
  }
  // "Exporter", which turns to "Vérification…" as soon as it is clicked.
  async function start(driver) {
    const enabled = await driver.executeScript(`const b = document.querySelector('[data-testid="dub-export-start"]'); const ok = !!b && !b.disabled; if (ok) b.click(); return ok;`);
    assert.ok(enabled, 'Exporter enabled');
  }
  async function startAndFinish(driver) {
    await start(driver);
    const done = await waitFor('the export to end', async () => {
      const t = await text(driver, '[data-testid="dub-export-toast"]');
      if (t?.includes('Erreur')) return { error: t };
      if (await driver.executeScript(`return !!document.querySelector('[data-testid="dub-export-toast-done"]')`)) return { ok: t };
      // The video's live view hides the toast: send it to the background.
      await clickText(driver, 'Continuer en arrière-plan', '[data-testid="dub-export-overlay"]');
      return null;
    }, 180000, 250);
    assert.equal(done.error, undefined, done.error);
    await clickSelector(driver, '[data-testid="dub-export-toast"] button[aria-label="Fermer"]');
    await waitFor('the toast dismissed', async () => driver.executeScript(`return !document.querySelector('[data-testid="dub-export-toast"]')`));
  }

  test('"Voix doublées seules" as Broadcast Wave carries the project start as its time reference', async () => {
    await inMain(async (driver) => {
      await openExport(driver);
      assert.ok(await category(driver, 'Audio'));
      assert.ok(await choose(driver, 'Contenu', 'Voix doublées seules'));
      assert.ok(await choose(driver, 'Format', 'Broadcast Wave'));
      assert.ok(await choose(driver, 'Portée', 'Une plage'));
      await setRange(driver, '00:00:01:00', '00:00:12:00');
      await waitFor('the range in the file name', async () => (await text(driver, '[data-testid="export-output"]'))?.includes('-voix-plage.wav'));
      await screenshot(driver, 'export-bwf').catch(() => {});
      await startAndFinish(driver);
      const file = path.join(out, 'doublage-test-doublage-voix-plage.wav');
      const p = await probe(file, 'stream=codec_name,channels,sample_rate:format=duration:format_tags=time_reference');
      assert.deepEqual([p.streams[0].codec_name, p.streams[0].channels, Number(p.streams[0].sample_rate)], ['pcm_s24le', 2, 48000]);
      assert.ok(Math.abs(Number(p.format.duration) - 11) < 0.05, `duration ${p.format.duration}`);
      assert.equal(Number(p.format.tags.time_reference), (START_TC + 1) * 48000);
    });
  });

  test('a range of the dubbed video has the range’s length, a picture and a sound', async () => {
    await inMain(async (driver) => {
      await openExport(driver);
      assert.ok(await category(driver, 'Vidéo'));
      assert.ok(await choose(driver, 'Son de la vidéo', 'Mix complet'));
      assert.ok(await choose(driver, 'Portée', 'Une plage'));
      await setRange(driver, '00:00:02:00', '00:00:06:00');
      // The range's preview starts playing, and without the native engine (this suite's) says
      // that the dub mix is not heard there. (Its stop at the range end is tried through the
      // engine by the native playback suite: on a heavily loaded machine WebKit's own pipeline
      // here can sit at the range start while it says it plays.)
      await waitFor('the range preview', async () => driver.executeScript(`return !!document.querySelector('[data-testid="range-preview-video"]')`), 30000);
      assert.equal(await text(driver, '[data-testid="range-preview-sound-note"]'), 'Aperçu vidéo sans le mix de doublage.');
      const playLabel = () => driver.executeScript(`return document.querySelector('[data-testid="range-preview-play"]')?.getAttribute('aria-label') ?? null`);
      assert.ok(await clickSelector(driver, '[data-testid="range-preview-play"]'));
      await waitFor('the preview to play', async () => (await playLabel()) === 'Pause', 30000);
      assert.equal(await text(driver, '[data-testid="range-preview-status"]'), 'Aperçu sans son');
      assert.ok(await clickSelector(driver, '[data-testid="range-preview-play"]'));
      await waitFor('the preview to pause', async () => (await playLabel()) === 'Lecture', 10000);
      await startAndFinish(driver);
      const p = await probe(path.join(out, 'doublage-test-doublage-plage.mp4'), 'stream=codec_type:format=duration');
      assert.deepEqual(p.streams.map((s) => s.codec_type).sort(), ['audio', 'video']);
      assert.ok(Math.abs(Number(p.format.duration) - 4) < 0.15, `duration ${p.format.duration}`);
    });
  });

  test('a cancelled export ends without an error and leaves no file', async () => {
    await inMain(async (driver) => {
      await openExport(driver);
      assert.ok(await category(driver, 'Vidéo'));
      assert.ok(await choose(driver, 'Portée', 'Tout le film'));
      await start(driver);
      // Cancelled from the toast once the encoder has reported some progress (the live view, if
      // shown, is sent to the background).
      await waitFor('the export to progress', async () => {
        await clickText(driver, 'Continuer en arrière-plan', '[data-testid="dub-export-overlay"]');
        const t = await text(driver, '[data-testid="dub-export-toast-percent"]');
        return t !== null && Number.parseInt(t, 10) >= 1;
      }, 60000, 250);
      assert.ok(await clickSelector(driver, `[data-testid="dub-export-toast"] button[aria-label="Annuler l'export"]`));
      await waitFor('the export to stop', async () =>
        driver.executeScript(`return !document.querySelector('[data-testid="dub-export-overlay"]') && !document.querySelector('[data-testid="dub-export-toast"]')`), 30000);
      assert.equal(await driver.executeScript(`return !!document.querySelector('[data-testid="dub-export-toast-error"]')`), false);
      assert.equal(fs.existsSync(path.join(out, 'doublage-test-doublage.mp4')), false);
    });
  });
});
