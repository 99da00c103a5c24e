// Takes recorded from the dubbing workspace's own controls, as a new user records them: a project
// with a film opened, "Doublage" chosen, "Enregistrer" pressed on the first phrase and the take
// found on disk, listed and circled; then "En continu" over the three phrases, started with the
// R key and ended with "Arrêter l'enregistrement", cut into three takes that meet halfway between
// the phrases. WebKit's mock microphone gives the sound; Web Audio plays into ALSA's null device.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileAsync, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { clickText, enterMain, mockSoundDevices, openDubbingWorkspace, savedDocument, screenshots, stillFilm } from './session.js';

const screenshot = screenshots('dubbing-record', 300);
const PROJECT_ID = '47474747-aaaa-4bbb-8ccc-0000000000e7';
const FILM_SEC = 30;
const PRE_ROLL = 1;
const POST_ROLL = 0.5;
const PHRASES = [['p1', 2, 4, 'Bonjour'], ['p2', 5, 7, 'Ça va ?'], ['p3', 8, 10, 'À demain']];
// How long a take may take to start and to end on a loaded machine: the microphone, the audio
// context and the film all open before the picture moves.
const TAKE_MS = 90000;

function projectText(videoPath) {
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Prises au micro', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'doublage' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1,
      source: { path: videoPath, filename: path.basename(videoPath), duration: FILM_SEC, fps: 25, dimensions: { width: 320, height: 240 } },
    },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: FILM_SEC, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: PHRASES.map(([id, startTime, endTime, text]) => ({
      id, trackId: 0, roleId: 'r1', startTime, endTime, text,
      formatting: { isBold: false, isItalic: false, hasUnderline: false }, segments: [{ text, startTime, endTime }],
    })),
    roles: [{ id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
    bookmarks: [], loops: [], export: {}, ui: {},
  }, null, 2);
}

describe('recording takes from the dubbing workspace', { timeout: 420000 }, () => {
  let app;
  let userFile;
  let recordings;
  before(async () => {
    app = await startApp({
      wm: true,
      prepare: async (context) => {
        const scratch = context.dirs.tmp;
        await mockSoundDevices(context);
        seedPreferences(context.dirs.data, { preRollSec: PRE_ROLL, postRollSec: POST_ROLL });
        const media = path.join(scratch, 'film.mp4');
        await stillFilm(media, FILM_SEC);
        recordings = path.join(context.dirs.data, 'app.velmaris', 'recordings', PROJECT_ID);
        userFile = path.join(scratch, 'Prises au micro.rezeru');
        fs.writeFileSync(userFile, projectText(media));
        return [userFile];
      },
    });
    await enterMain(app);
    await inWindow(app, 'main', async (driver) => {
      await openDubbingWorkspace(driver, PROJECT_ID);
      // The user waits for the picture before recording.
      await waitFor('the film loaded', async () => driver.executeScript(`return [...document.querySelectorAll('video')].some((v) => v.readyState >= 2)`), 60000, 250);
    });
  });
  after(async () => app?.stop());

  const inMain = (fn) => inWindow(app, 'main', fn);
  const transport = '[data-testid="dubbing-workspace"] .transport';
  const tab = (driver, name) => driver.executeScript(`[...document.querySelectorAll('[role="tab"]')].find((b) => b.textContent.trim() === arguments[0])?.click()`, name);
  const takeRows = (driver) => driver.executeScript(`return [...document.querySelectorAll('[data-testid="dubbing-takes"] li.row:not(.orphan)')].map((r) => ({
    circled: r.classList.contains('circled'), label: r.querySelector('.label')?.textContent.trim(),
    mark: r.querySelector('[aria-label="Prise retenue"]') !== null, missing: r.textContent.includes('Fichier absent') }))`);
  const recording = (driver) => driver.executeScript(`return [...document.querySelectorAll(arguments[0] + ' button')].some((b) => b.textContent.trim() === "Arrêter l'enregistrement")`, transport);
  // The failure the workspace shows on its "Micro" tab, if any.
  const micError = (driver) => driver.executeScript(`const m = document.querySelector('[data-testid="dubbing-mic"]'); return m && m.textContent.includes('Micro indisponible') ? m.textContent.replace(/\\s+/g, ' ').trim() : null`);
  const videoTime = (driver) => driver.executeScript(`const v = [...document.querySelectorAll('video')].find((x) => x.readyState >= 1); return v ? v.currentTime : null`);

  // Waits until the take has started (the stop button shows and the picture moves), failing with
  // the workspace's own message when the capture or the playback was refused.
  async function waitRecording(driver, from) {
    await waitFor('the take to record', async () => {
      const error = await micError(driver);
      if (error) return { error };
      const v = await driver.executeScript(`const v = [...document.querySelectorAll('video')].find((x) => x.readyState >= 1); return v ? { t: v.currentTime, paused: v.paused } : null`);
      return (await recording(driver)) && v && !v.paused && v.t > from ? { ok: true } : null;
    }, TAKE_MS, 100).then((r) => assert.equal(r.error, undefined, r.error));
  }
  async function waitStopped(driver) {
    const r = await waitFor('the take to end', async () => {
      const error = await micError(driver);
      if (error) return { error };
      return (await recording(driver)) ? null : { ok: true };
    }, TAKE_MS, 100);
    assert.equal(r.error, undefined, r.error);
  }
  async function probeWav(file) {
    const { stdout } = await execFileAsync('ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', file]);
    const [s] = JSON.parse(stdout).streams;
    return { codec: s.codec_name, rate: Number(s.sample_rate), channels: s.channels, seconds: Number(s.duration_ts) / Number(s.sample_rate) };
  }
  async function peakDb(file) {
    const { stderr } = await execFileAsync('ffmpeg', ['-nostdin', '-hide_banner', '-i', file, '-af', 'volumedetect', '-f', 'null', '-']);
    return Number(/max_volume: (-?[\d.]+|-inf) dB/.exec(stderr)?.[1] ?? '-inf');
  }

  test('"Enregistrer" records the phrase into a take file that is listed and circled', async () => {
    await inMain(async (driver) => {
      assert.ok(await clickText(driver, 'Une réplique', transport), 'the one-phrase mode');
      assert.ok(await clickText(driver, 'Enregistrer', transport), '"Enregistrer" enabled');
      await waitRecording(driver, PHRASES[0][1] - PRE_ROLL);
      await screenshot(driver, 'recording').catch(() => {});
      // The take stops by itself after the phrase and its post-roll, and "Prises" opens.
      await waitStopped(driver);
      const rows = await waitFor('the take listed', async () => {
        const r = await takeRows(driver);
        return r.length === 1 ? r : null;
      }, 20000);
      assert.deepEqual(rows, [{ circled: true, label: 'Prise 1', mark: true, missing: false }]);
      await screenshot(driver, 'one-take').catch(() => {});

      const doc = await savedDocument(driver, userFile, 'the take saved', (d) => d.dubbing?.takes?.length === 1);
      const [take] = doc.dubbing.takes;
      assert.deepEqual([take.phraseId, take.roleId, take.source, take.offset, take.gain], ['p1', 'r1', 'adr', 0, 1]);
      assert.equal(doc.dubbing.selectedTakeByPhrase.p1, take.id);
      assert.equal(take.filePath, path.join(fs.realpathSync(recordings), `${take.id}.wav`));
      assert.deepEqual(fs.readdirSync(recordings), [`${take.id}.wav`]);

      const wav = await probeWav(take.filePath);
      assert.deepEqual([wav.codec, wav.rate, wav.channels], ['pcm_f32le', 48000, 1]);
      assert.ok(Math.abs(wav.seconds - take.duration) < 0.001, `file ${wav.seconds} s, record ${take.duration} s`);
      // From the pre-roll to the post-roll, plus what the microphone caught before the picture
      // moved and after it stopped (stalls of the film are cut out). On a starved machine Web
      // Audio can render slower than the clock and the sound it never rendered is lost: the
      // workspace then says how much above the takes, and that much is counted here.
      const notice = await driver.executeScript(`return document.querySelector('[data-testid="dubbing-takes"] .notice')?.textContent ?? ''`);
      const missing = Number(/(\d+,\d) s manquent/.exec(notice)?.[1].replace(',', '.') ?? 0);
      const span = PHRASES[0][2] + POST_ROLL - (PHRASES[0][1] - PRE_ROLL);
      const heard = take.duration + missing;
      assert.ok(heard > span - 0.3 && take.duration < span + 10, `take of ${take.duration} s (${missing} s told missing) for ${span} s played`);
      // The first sample sits before the pre-roll's start, by the microphone's head start.
      assert.ok(take.anchorTime <= PHRASES[0][1] - PRE_ROLL + 0.1, `anchor ${take.anchorTime}`);
      assert.ok(take.anchorTime + heard >= PHRASES[0][2] + POST_ROLL - 0.3, `end ${take.anchorTime + take.duration}, ${missing} s told missing`);
      const peak = await peakDb(take.filePath);
      assert.ok(peak > -60, `the microphone's sound is in the file: peak ${peak} dB`);
    });
  });

  test('"En continu" over the three phrases gives three takes meeting halfway between them', async () => {
    await inMain(async (driver) => {
      assert.ok(await clickText(driver, 'En continu', transport), 'the continuous mode');
      await waitFor('the continuous mode chosen', async () => driver.executeScript(
        `return [...document.querySelectorAll(arguments[0] + ' [role="radio"]')].find((b) => b.textContent.trim() === 'En continu')?.getAttribute('aria-checked') === 'true'`, transport), 5000);
      await tab(driver, 'Répliques');
      await waitFor('the first phrase current', async () => driver.executeScript(
        `return document.querySelector('[data-testid="dubbing-queue"] [aria-current="true"] .text')?.textContent.trim() === arguments[0]`, PHRASES[0][3]), 10000);
      // R, the workspace's shortcut, starts the take.
      await driver.executeScript(`document.activeElement?.blur?.(); document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, code: 'KeyR', key: 'r' }))`);
      await waitRecording(driver, PHRASES[0][1] - PRE_ROLL);
      const last = PHRASES[2][2] + POST_ROLL;
      await waitFor('the picture past the last phrase', async () => {
        const error = await micError(driver);
        if (error) return { error };
        if (!(await recording(driver))) return { error: 'the take ended before it was stopped' };
        return (await videoTime(driver)) > last + 0.5 ? { ok: true } : null;
      }, TAKE_MS, 100).then((r) => assert.equal(r.error, undefined, r.error));
      await screenshot(driver, 'continuous').catch(() => {});
      assert.ok(await clickText(driver, "Arrêter l'enregistrement", transport), 'the stop button');
      await waitStopped(driver);

      const doc = await savedDocument(driver, userFile, 'the three takes saved', (d) => d.dubbing?.takes?.filter((t) => t.source === 'continuous').length === 3);
      const takes = doc.dubbing.takes.filter((t) => t.source === 'continuous');
      assert.deepEqual(takes.map((t) => t.phraseId), ['p1', 'p2', 'p3']);
      for (const t of takes) {
        assert.equal(doc.dubbing.selectedTakeByPhrase[t.phraseId], t.id, `${t.phraseId} circled`);
        const wav = await probeWav(t.filePath);
        assert.deepEqual([wav.codec, wav.rate, wav.channels], ['pcm_f32le', 48000, 1]);
        assert.ok(Math.abs(wav.seconds - t.duration) < 0.001, `${t.phraseId}: file ${wav.seconds} s, record ${t.duration} s`);
      }
      // The audible spans: each take heard from halfway after the previous phrase to halfway
      // before the next, the first from its pre-roll, the last to its post-roll.
      const spans = takes.map((t) => [t.anchorTime + t.offset + (t.trimStart ?? 0), t.anchorTime + t.offset + t.duration - (t.trimEnd ?? 0)]);
      const expected = [[PHRASES[0][1] - PRE_ROLL, 4.5], [4.5, 7.5], [7.5, last]];
      spans.forEach(([start, end], i) => {
        assert.ok(Math.abs(end - expected[i][1]) < 0.01, `${PHRASES[i][0]} ends at ${end}, expected ${expected[i][1]}`);
        if (i > 0) assert.ok(Math.abs(start - expected[i][0]) < 0.01, `${PHRASES[i][0]} starts at ${start}, expected ${expected[i][0]}`);
      });
      // The first take begins where the picture did, give or take the microphone's start.
      assert.ok(Math.abs(spans[0][0] - expected[0][0]) < 0.5, `p1 starts at ${spans[0][0]}`);
      // In the takes tab, the current phrase (the first) has its new take circled beside the old.
      await tab(driver, 'Prises');
      const rows = await waitFor('the first phrase’s two takes', async () => {
        const r = await takeRows(driver);
        return r.length === 2 ? r : null;
      }, 20000);
      assert.deepEqual(rows.map((r) => [r.label, r.circled]), [['Prise 2', true], ['Prise 1', false]]);
      await screenshot(driver, 'continuous-takes').catch(() => {});
    });
  });
});
