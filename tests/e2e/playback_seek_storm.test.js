// A storm of seeks while the native engine plays, as a dubbing director scrubs through a scene:
// fifty seeks through the picture panel's position bar at seeded random intervals, each one
// recorded with the engine's snapshot and the player's readiness (what the picture and the sound
// wait for). After the last one the picture and the sound run again together, or the interface
// shows the pause; never a "playing" interface over a frozen picture.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileAsync, inWindow, invokeIn, seedPreferences, startApp, waitFor } from './harness.js';
import { clickSelector, closedServicesSettings, enterMain, screenshots } from './session.js';
import { captureOutput, chooseCaptureOutput, closeSettings, consoleLines, openAudioSettings, panelTime, paused, recordConsole } from './native_output.js';

const screenshot = screenshots('playback-seek-storm');

const PROJECT_ID = '44444444-aaaa-4bbb-8ccc-000000000039';
const DURATION = 20;
const SEEKS = 50;

function projectText(videoPath) {
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Épisode tempête', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1,
      source: { path: videoPath, filename: path.basename(videoPath), duration: DURATION, fps: 25, dimensions: { width: 320, height: 240 } },
    },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: DURATION, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: [], roles: [], bookmarks: [], loops: [], export: {}, ui: {},
  }, null, 2);
}

// A small seeded generator (mulberry32): the same storm on every run.
function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const readiness = (driver) => driver.executeScript('return window.__velmarisNativePlayer?.readiness() ?? null');

// The player's readiness and the engine's own snapshot, side by side.
async function record(driver) {
  const r = await readiness(driver);
  const engine = r?.id ? await invokeIn(driver, 'audio_playback_snapshot', { id: r.id }) : null;
  const e = engine?.ok;
  return {
    client: r,
    engine: e ? { generation: e.generation, phase: e.phase, position: e.position, advancing: e.advancing, wantsPlay: e.wantsPlay, lateSources: e.lateSources } : engine,
    button: await driver.executeScript(`return document.querySelector('[data-testid="video-play"]')?.getAttribute('aria-label') ?? null`),
  };
}

// Seeks as the position bar does when the user lets go of it.
const seekBar = (driver, seconds) =>
  driver.executeScript(`
    const bar = document.querySelector('[data-testid="video-panel"] .seek input[type="range"]');
    if (!bar) return false;
    bar.value = String(arguments[0]);
    bar.dispatchEvent(new Event('input', { bubbles: true }));
    bar.dispatchEvent(new Event('change', { bubbles: true }));
    return true;`, seconds);

describe('a storm of seeks on the native engine', { timeout: 300000 }, () => {
  let app;
  before(async () => {
    app = await startApp({
      wm: true,
      prepare: async (context) => {
        const scratch = context.dirs.tmp;
        context.env.VELMARIS_TEST_SETTINGS = await closedServicesSettings(scratch);
        captureOutput(context);
        const media = path.join(scratch, 'épisode tempête.mp4');
        await execFileAsync('ffmpeg', [
          '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
          '-t', String(DURATION), '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '25', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-movflags', '+faststart', '-y', media,
        ]);
        const userFile = path.join(scratch, 'Épisode tempête.rezeru');
        fs.writeFileSync(userFile, projectText(media));
        seedPreferences(context.dirs.data, { audioEngine: 'native' });
        return [userFile];
      },
    });
    await enterMain(app);
  });
  after(async () => app?.stop());

  test('after fifty seeks while playing, the picture and the sound run on together', async (t) => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the editor route', async () => (await driver.executeScript('return location.pathname')) === `/rezeru/${PROJECT_ID}/edit`, 60000);
      await recordConsole(driver);
      await openAudioSettings(driver);
      await chooseCaptureOutput(driver);
      await closeSettings(driver);
      await waitFor('the player without error', async () =>
        !(await driver.executeScript(`return !!document.querySelector('[data-testid="native-player-error"]')`)), 20000);
      await waitFor('the play button', () => clickSelector(driver, '[data-testid="video-play"]'), 15000);
      await waitFor('the clock to advance', async () => (await panelTime(driver)) > 0.5, 30000, 100);

      const random = seeded(39);
      const log = [];
      for (let i = 0; i < SEEKS; i++) {
        // Through the whole range; the last one early enough to leave time to play on.
        const target = Math.round(random() * (i === SEEKS - 1 ? DURATION - 6 : DURATION - 0.5) * 100) / 100;
        assert.ok(await seekBar(driver, target), 'the position bar');
        log.push({ i, target, ...(await record(driver)) });
        if (await paused(driver)) await clickSelector(driver, '[data-testid="video-play"]');
        await new Promise((resolve) => setTimeout(resolve, 200 + Math.round(random() * 800)));
      }
      const dump = async () => `${JSON.stringify(await record(driver))}\nlast seeks:\n${log.slice(-6).map((l) => JSON.stringify(l)).join('\n')}`;

      // Once the engine has the last seek's sound ready (whatever this machine takes to start its
      // decoders), the picture moves within two seconds, with the interface still playing.
      const ready = await waitFor('the last seek prepared', async () => {
        const r = await record(driver);
        return r.engine && r.engine.phase !== 'preparing' && r.client?.expected === r.engine.generation ? r : null;
      }, 30000, 50).catch(async (err) => {
        await screenshot(driver, 'storm-not-prepared').catch(() => {});
        throw new Error(`${err.message}: ${await dump()}`);
      });
      const from = ready.client.element.currentTime;
      await waitFor('the picture to advance', async () => {
        const r = await record(driver);
        return r.client.element && !r.client.element.paused && r.client.element.currentTime > from + 0.2 ? r : null;
      }, 2000, 50).catch(async (err) => {
        await screenshot(driver, 'storm-frozen').catch(() => {});
        throw new Error(`${err.message}: ${await dump()}`);
      });
      const after = await record(driver);
      assert.equal(after.button, 'Mettre en pause', `the interface plays with the picture: ${await dump()}`);
      await waitFor('the sound to run', async () => (await record(driver)).engine?.advancing === true, 10000, 50).catch(async (err) => {
        throw new Error(`${err.message}: ${await dump()}`);
      });
      // How often the picture's seek had to be asked again, for the record of this machine.
      const retried = (await consoleLines(driver)).filter((l) => l.includes('ne termine pas son positionnement')).length;
      t.diagnostic(`picture seeks asked again: ${retried}`);
      await screenshot(driver, 'storm-played').catch(() => {});
      await clickSelector(driver, '[data-testid="video-play"]');
      await waitFor('the pause', () => paused(driver), 10000);
    });
  });
});
