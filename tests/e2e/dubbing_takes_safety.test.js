// Takes that outlive what goes wrong in a session, on WebKit's mock microphone. The app stops
// (the take write's test fault ends it once the take's bytes are all on disk, before the file is
// put in place): reopened, the project offers the take back ("Prises récupérées") and places it
// where it was recorded. Then "Supprimer" only sets the file aside: Ctrl+Z brings take and file
// back, a close without saving keeps both, and a save removes the file for good. A full disk
// (the same fault seam) is told as such on the "Micro" tab, with its retry.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { clickText, enterMain, mockSoundDevices, openDubbingWorkspace, savedDocument, screenshots, stillFilm } from './session.js';

const screenshot = screenshots('dubbing-takes-safety', 300);
const PROJECT_ID = '47474747-aaaa-4bbb-8ccc-0000000000f3';
const FILM_SEC = 20;
const PRE_ROLL = 0.5;
const POST_ROLL = 0.5;
const TAKE_MS = 90000;

function projectText(videoPath) {
  const p = (id, startTime, endTime, text) => ({
    id, trackId: 0, roleId: 'r1', startTime, endTime, text,
    formatting: { isBold: false, isItalic: false, hasUnderline: false }, segments: [{ text, startTime, endTime }],
  });
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Prises en sûreté', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'doublage' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1,
      source: { path: videoPath, filename: path.basename(videoPath), duration: FILM_SEC, fps: 25, dimensions: { width: 320, height: 240 } },
    },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: FILM_SEC, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: [p('p1', 2, 4, 'Bonjour'), p('p2', 6, 8, 'Au revoir')],
    roles: [{ id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
    bookmarks: [], loops: [], export: {}, ui: {},
  }, null, 2);
}

describe('takes through a crash and a discarded delete', { timeout: 600000 }, () => {
  let app = null;
  let shared;
  let userFile;
  let recordings;
  let root;

  // Every launch shares the data, configuration and cache folders: what one leaves, the next finds.
  async function launch(extra = {}) {
    await app?.stop();
    app = null;
    app = await startApp({
      wm: true,
      env: { ...shared, ...extra },
      prepare: async (context) => {
        await mockSoundDevices(context);
        return [userFile];
      },
    });
    await enterMain(app);
    return app;
  }

  before(async () => {
    root = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-takes-'));
    shared = {};
    for (const [name, variable] of [['data', 'XDG_DATA_HOME'], ['config', 'XDG_CONFIG_HOME'], ['cache', 'XDG_CACHE_HOME']]) {
      shared[variable] = path.join(root, name);
      fs.mkdirSync(shared[variable], { recursive: true, mode: 0o700 });
    }
    seedPreferences(shared.XDG_DATA_HOME, { preRollSec: PRE_ROLL, postRollSec: POST_ROLL });
    const media = path.join(root, 'film.mp4');
    await stillFilm(media, FILM_SEC);
    userFile = path.join(root, 'Prises en sûreté.rezeru');
    fs.writeFileSync(userFile, projectText(media));
    recordings = path.join(shared.XDG_DATA_HOME, 'app.velmaris', 'recordings', PROJECT_ID);
  });
  after(async () => {
    await app?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  const inMain = (fn) => inWindow(app, 'main', fn);
  const transport = '[data-testid="dubbing-workspace"] .transport';
  const tab = (driver, name) => driver.executeScript(`[...document.querySelectorAll('[role="tab"]')].find((b) => b.textContent.trim() === arguments[0])?.click()`, name);
  const takeRows = (driver) => driver.executeScript(`return [...document.querySelectorAll('[data-testid="dubbing-takes"] li.row:not(.orphan)')].map((r) => ({
    circled: r.classList.contains('circled'), label: r.querySelector('.label')?.textContent.trim(), missing: r.textContent.includes('Fichier absent') }))`);
  const micError = (driver) => driver.executeScript(`const m = document.querySelector('[data-testid="dubbing-mic"]'); return m && m.textContent.includes('Micro indisponible') ? m.textContent.replace(/\\s+/g, ' ').trim() : null`);
  const recordingNow = (driver) => driver.executeScript(`return [...document.querySelectorAll(arguments[0] + ' button')].some((b) => b.textContent.trim() === "Arrêter l'enregistrement")`, transport);
  const press = (driver, key, code, extra = {}) => driver.executeScript(
    `document.activeElement?.blur?.(); document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: arguments[0], code: arguments[1], ...arguments[2] }))`, key, code, extra);
  const listing = () => (fs.existsSync(recordings) ? fs.readdirSync(recordings).sort() : []);
  const trashed = () => (fs.existsSync(path.join(recordings, '.trash')) ? fs.readdirSync(path.join(recordings, '.trash')).sort() : []);
  const recoveryText = (driver) => driver.executeScript(`return document.querySelector('[data-testid="take-recovery"]')?.textContent.replace(/\\s+/g, ' ').trim() ?? null`);

  // The "Prises" tab lists the one take, circled, with its file.
  async function oneTakeListed(driver) {
    await tab(driver, 'Prises');
    const rows = await waitFor('the take listed', async () => {
      const r = await takeRows(driver);
      return r.length === 1 ? r : null;
    }, 20000);
    assert.deepEqual(rows, [{ circled: true, label: 'Prise 1', missing: false }]);
  }

  // A project reopened comes back in the workspace it was left in: "Doublage" after the first case.
  async function openWorkspace(driver) {
    let seen = '';
    await waitFor('the project open', async () => {
      seen = await driver.executeScript(`return location.pathname + ' | ' + document.body.innerText.replace(/\\s+/g, ' ').slice(0, 300)`);
      return seen.startsWith(`/rezeru/${PROJECT_ID}/`);
    }, 60000).catch((err) => assert.fail(`${err.message}; the page: ${seen}`));
    if (!(await driver.executeScript(`return !!document.querySelector('[data-testid="dubbing-workspace"]')`))) await openDubbingWorkspace(driver, PROJECT_ID);
    await waitFor('the film loaded', async () => driver.executeScript(`return [...document.querySelectorAll('video')].some((v) => v.readyState >= 2)`), 60000, 250);
  }

  test('a take whose save the app never finished is offered back and placed where it was recorded', async () => {
    await launch({ VELMARIS_TEST_TAKE_WRITE_FAULT: 'crash-before-rename' });
    await inMain(async (driver) => {
      await openWorkspace(driver);
      assert.ok(await clickText(driver, 'Enregistrer', transport), '"Enregistrer" enabled');
      await waitFor('the take to record', async () => {
        const error = await micError(driver);
        if (error) return { error };
        return (await recordingNow(driver)) ? { ok: true } : null;
      }, TAKE_MS, 100).then((r) => assert.equal(r.error, undefined, r.error));
    });
    // The take stops by itself; its save ends the app once the whole file is on disk.
    const part = await waitFor('the take left unfinished', () => listing().find((f) => f.endsWith('.wav.part')) ?? null, TAKE_MS, 250);
    const takeId = part.slice(0, -'.wav.part'.length);
    await waitFor('the app to end', async () => !(await inMain((driver) => driver.executeScript('return 1')).catch(() => null)), 60000, 500);
    assert.deepEqual(listing(), [`${takeId}.take.json`, `${takeId}.wav.part`]);
    const placement = JSON.parse(fs.readFileSync(path.join(recordings, `${takeId}.take.json`), 'utf8'));
    assert.deepEqual([placement.phraseId, placement.roleId, placement.source], ['p1', 'r1', 'adr']);
    const bytes = fs.statSync(path.join(recordings, part)).size;
    assert.equal(fs.readFileSync(path.join(recordings, part)).readUInt32LE(52), bytes - 56, 'the part holds the whole take');

    await launch();
    await inMain(async (driver) => {
      const offer = await waitFor('the recovered take offered', () => recoveryText(driver), 60000, 250);
      await screenshot(driver, 'offered').catch(() => {});
      assert.match(offer, /Prises récupérées|Une prise enregistrée avant l'arrêt de Velmaris/);
      assert.match(offer, /Réplique 1 · Jean · \d+,\d s/);
      assert.ok(await clickText(driver, 'Ajouter la prise au projet'), 'the offer accepted');
      await waitFor('the offer closed', async () => (await recoveryText(driver)) === null, 20000);
      await openWorkspace(driver);
      await oneTakeListed(driver);
      const doc = await savedDocument(driver, userFile, 'the recovered take saved', (d) => d.dubbing?.takes?.length === 1);
      const [take] = doc.dubbing.takes;
      assert.deepEqual(
        [take.id, take.phraseId, take.roleId, take.source, take.anchorTime, take.recordedAt],
        [takeId, 'p1', 'r1', 'adr', placement.anchorTime, placement.recordedAt],
      );
      assert.ok(Math.abs(take.duration - (bytes - 56) / 4 / 48000) < 1e-6, `duration ${take.duration}`);
      assert.equal(doc.dubbing.selectedTakeByPhrase.p1, takeId);
      assert.equal(take.filePath, path.join(fs.realpathSync(recordings), `${takeId}.wav`));
      assert.deepEqual(listing(), [`${takeId}.wav`]);
    });
  });

  test('"Supprimer" sets the file aside: Ctrl+Z and a close without saving keep the take, a save removes it', async () => {
    const file = () => listing().find((f) => f.endsWith('.wav'));
    const takeFile = file();
    assert.ok(takeFile, 'the take of the first case');
    const removeCircled = async (driver) => {
      await driver.executeScript(`document.querySelector('[data-testid="dubbing-takes"] li.row.circled [aria-label="Supprimer la prise"]').click()`);
      await waitFor('the confirmation', async () => clickText(driver, 'Supprimer'), 10000);
      await waitFor('the take gone from the list', async () => (await takeRows(driver)).length === 0, 10000);
    };
    await inMain(async (driver) => {
      await removeCircled(driver);
      await waitFor('the file set aside', () => (trashed().includes(takeFile) && !listing().includes(takeFile) ? true : null), 10000);
      await press(driver, 'z', 'KeyZ', { ctrlKey: true });
      await waitFor('the take back', async () => (await takeRows(driver)).length === 1, 10000);
      await waitFor('the file back', () => (listing().includes(takeFile) && trashed().length === 0 ? true : null), 10000);
      assert.deepEqual(await takeRows(driver), [{ circled: true, label: 'Prise 1', missing: false }]);

      // Deleted again, then the project closed without saving.
      await removeCircled(driver);
      await waitFor('the file set aside again', () => (trashed().includes(takeFile) ? true : null), 10000);
      await driver.executeScript(`document.querySelector('.cb-brand')?.click()`);
      await waitFor('the unsaved dialog', async () => clickText(driver, 'Ne pas sauvegarder'), 20000);
      await waitFor('the home page', async () => driver.executeScript(`return location.pathname === '/'`), 30000);
      await waitFor('the file back with the saved project', () => (listing().includes(takeFile) ? true : null), 10000);
    });

    // Reopened: the take is there, with its file.
    await launch();
    await inMain(async (driver) => {
      await openWorkspace(driver);
      await oneTakeListed(driver);
      assert.equal(await recoveryText(driver), null, 'nothing to recover');

      // Deleted and saved: gone for good.
      await removeCircled(driver);
      const doc = await savedDocument(driver, userFile, 'the delete saved', (d) => d.dubbing?.takes?.length === 0);
      assert.deepEqual(doc.dubbing.selectedTakeByPhrase, {});
      await waitFor('the file removed', () => (!listing().includes(takeFile) && trashed().length === 0 ? true : null), 10000);
      await screenshot(driver, 'deleted-and-saved').catch(() => {});
    });
  });

  test('a take the full disk refuses says so with its retry, never as the microphone', async () => {
    await launch({ VELMARIS_TEST_TAKE_WRITE_FAULT: 'disk-full' });
    await inMain(async (driver) => {
      await openWorkspace(driver);
      assert.ok(await clickText(driver, 'Enregistrer', transport), '"Enregistrer" enabled');
      const banner = await waitFor('the write failure told', () => driver.executeScript(
        `return [...document.querySelectorAll('[data-testid="dubbing-mic"] .banner')].map((b) => b.textContent.replace(/\\s+/g, ' ').trim()).join(' / ') || null`), TAKE_MS, 250);
      await screenshot(driver, 'disk-full').catch(() => {});
      assert.match(banner, /^Disque plein : la prise n'a pas pu être enregistrée\. .* Réessayer$/);
      assert.doesNotMatch(banner, /Micro indisponible|Sur Mac|No space left/);
      assert.deepEqual(listing().filter((f) => f.endsWith('.part') || f.endsWith('.take.json')), []);
    });
  });
});
