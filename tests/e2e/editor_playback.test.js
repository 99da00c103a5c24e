// The editor of the real application with its modules connected: a project whose video is an
// H.264/AAC file made by FFmpeg opens from the launch list, its video loads through the media
// server and plays; the band's waveform is computed from that file; the preferences dialog opens
// from the editor and "Clair" changes the theme.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileAsync, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { clickSelector, closedServicesSettings, enterMain, screenshots } from './session.js';

const screenshot = screenshots('editor-playback');

const PROJECT_ID = '22222222-aaaa-4bbb-8ccc-000000000007';

function projectText(videoPath) {
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Épisode 7', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: true, volume: 100, playbackSpeed: 1,
      source: { path: videoPath, filename: path.basename(videoPath), duration: 6, fps: 25, dimensions: { width: 320, height: 240 } },
    },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 6, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: [],
    roles: [{ id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
    bookmarks: [],
    loops: [],
    export: {},
    ui: {},
  }, null, 2);
}

const video = (driver) =>
  driver.executeScript(`
    const v = document.querySelector('video.shared-video');
    return v ? { src: v.currentSrc || v.src || '', readyState: v.readyState, time: v.currentTime, paused: v.paused, error: v.error ? v.error.code : null, inPanel: !!v.closest('[data-testid="editor-video"]') } : null;`);

describe('the connected editor', { timeout: 240000 }, () => {
  let app;
  before(async () => {
    app = await startApp({
      wm: true,
      prepare: async (context) => {
        const scratch = context.dirs.tmp;
        const settings = await closedServicesSettings(scratch);
        context.env.VELMARIS_TEST_SETTINGS = settings;
        const media = path.join(scratch, 'Épisode 7 vidéo.mp4');
        await execFileAsync('ffmpeg', [
          '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
          '-t', '6', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-movflags', '+faststart', '-y', media,
        ]);
        const userFile = path.join(scratch, 'Épisode 7.rezeru');
        fs.writeFileSync(userFile, projectText(media));
        seedPreferences(context.dirs.data);
        return [userFile];
      },
    });
    await enterMain(app);
  });
  after(async () => app?.stop());

  test('the project opens and its video plays', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the editor route', async () => (await driver.executeScript('return location.pathname')) === `/rezeru/${PROJECT_ID}/edit`, 60000);
      const loaded = await waitFor('the video to load', async () => {
        const v = await video(driver);
        if (v?.error) throw new Error(`the video element failed with code ${v.error} (${v.src})`);
        return v && v.readyState >= 2 && v.src.startsWith('http://127.0.0.1') ? v : null;
      }, 60000, 100).catch(async (err) => {
        await screenshot(driver, 'video-not-loaded').catch(() => {});
        throw err;
      });
      assert.equal(loaded.inPanel, true, 'the shared video element sits in the editor picture panel');
      await waitFor('the play button', () => clickSelector(driver, '[data-testid="video-play"]'), 15000);
      const start = loaded.time;
      await waitFor('the playhead to advance', async () => {
        const v = await video(driver);
        return v && !v.paused && v.time > start + 0.5;
      }, 20000, 100).catch(async (err) => {
        await screenshot(driver, 'video-not-playing').catch(() => {});
        throw new Error(`${err.message}: ${JSON.stringify(await video(driver))}`);
      });
      // The band follows the element the lazily mounted video host published after the band.
      const bandTime = () => driver.executeScript(`return Number(document.querySelector('[data-testid="timeline-root"]')?.dataset.playhead ?? NaN)`);
      const first = await waitFor('the band playhead to follow', async () => {
        const t = await bandTime();
        return Number.isFinite(t) && t > start ? t : null;
      }, 10000, 100);
      await waitFor('the band playhead to advance', async () => (await bandTime()) > first + 0.3, 10000, 100).catch(async (err) => {
        throw new Error(`${err.message}: band ${await bandTime()}, ${JSON.stringify(await video(driver))}`);
      });
      await screenshot(driver, 'playing').catch(() => {});
      await clickSelector(driver, '[data-testid="video-play"]');
    });
  });

  test("the band's waveform is computed from the project's video found on disk", async () => {
    const peaks = path.join(app.context.dirs.cache, 'app.velmaris', 'waveforms', `${PROJECT_ID}.waveform`);
    await waitFor('the waveform cache of the video', () => fs.existsSync(peaks) && fs.statSync(peaks).size > 0, 60000, 250);
  });

  test('the preferences open from the editor and "Clair" turns the theme light', async () => {
    await inWindow(app, 'main', async (driver) => {
      assert.notEqual(await driver.executeScript(`return document.documentElement.getAttribute('data-theme')`), 'light');
      await waitFor('the preferences entry', () =>
        driver.executeScript(`const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Préférences'); if (b) b.click(); return !!b;`), 15000);
      await waitFor('the preferences dialog', () => clickSelector(driver, '.settings-dialog [data-section="accessibility"]'), 15000);
      await waitFor('the "Clair" choice', () =>
        driver.executeScript(`
          const cell = [...document.querySelectorAll('.settings-dialog [role="radio"]')].find((b) => b.querySelector('.label')?.textContent === 'Clair');
          if (cell) cell.click();
          return !!cell;`), 15000);
      await waitFor('the light theme', async () => (await driver.executeScript(`return document.documentElement.getAttribute('data-theme')`)) === 'light', 10000);
      await screenshot(driver, 'light-theme').catch(() => {});
    });
  });
});
