// Playback in the real application, as a user meets it: an HEVC/AC-3 MKV that the web view cannot
// decode shows the proxy pop-up, then plays through the HLS proxy; a video whose folder and file
// names hold "%", "#", "?" and spaces plays from the address built for it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileAsync, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { clickSelector, closedServicesSettings, enterMain, screenshots } from './session.js';

const screenshot = screenshots('playback');

function projectText(id, name, videoPath, duration) {
  return JSON.stringify({
    metadata: { id, name, createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: true, volume: 100, playbackSpeed: 1,
      source: { path: videoPath, filename: path.basename(videoPath), duration, fps: 25, dimensions: { width: 320, height: 240 } },
    },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: duration, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: [], roles: [], bookmarks: [], loops: [], export: {}, ui: {},
  }, null, 2);
}

const video = (driver) =>
  driver.executeScript(`
    const v = document.querySelector('video.shared-video');
    const hls = performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.includes('.m3u8'));
    return v ? { src: v.currentSrc || v.src || '', readyState: v.readyState, time: v.currentTime, paused: v.paused, ended: v.ended, error: v.error ? v.error.code : null, playlists: hls } : null;`);

// Opens the app on one project made by `makeMedia(scratch)` → { video, duration }.
async function openProject(id, name, makeMedia) {
  const app = await startApp({
    wm: true,
    prepare: async (context) => {
      const scratch = context.dirs.tmp;
      const settings = await closedServicesSettings(scratch);
      context.env.VELMARIS_TEST_SETTINGS = settings;
      const media = await makeMedia(scratch);
      const userFile = path.join(scratch, `${name}.rezeru`);
      fs.writeFileSync(userFile, projectText(id, name, media.video, media.duration));
      seedPreferences(context.dirs.data);
      return [userFile];
    },
  });
  await enterMain(app);
  return app;
}

async function playsFor(driver, seconds, label) {
  await waitFor('the play button', () => clickSelector(driver, '[data-testid="video-play"]'), 15000);
  const start = (await video(driver)).time;
  await waitFor(`${label} to play`, async () => {
    const v = await video(driver);
    // Playing, or played to its end between two looks of a slow page.
    return v && (!v.paused || v.ended) && v.time > start + seconds;
  }, 30000, 100).catch(async (err) => {
    await screenshot(driver, `${label}-not-playing`).catch(() => {});
    throw new Error(`${err.message}: ${JSON.stringify(await video(driver))}`);
  });
  await screenshot(driver, `${label}-playing`).catch(() => {});
  // Paused by its button unless the video has ended meanwhile (the button would play it again).
  if (!(await video(driver)).paused) await clickSelector(driver, '[data-testid="video-play"]');
  await waitFor(`${label} to pause`, async () => (await video(driver)).paused, 10000);
}

describe('a video the web view cannot decode', { timeout: 200000 }, () => {
  const id = '33333333-aaaa-4bbb-8ccc-000000000025';
  let app;
  before(async () => {
    app = await openProject(id, 'Épisode HEVC', async (scratch) => {
      const file = path.join(scratch, 'épisode hevc.mkv');
      await execFileAsync('ffmpeg', [
        '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
        '-t', '6', '-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'log-level=error', '-pix_fmt', 'yuv420p', '-c:a', 'ac3', '-y', file,
      ]);
      return { video: file, duration: 6 };
    });
  });
  after(async () => app?.stop());

  test('shows the proxy pop-up, then plays through the HLS proxy', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the editor route', async () => (await driver.executeScript('return location.pathname')) === `/rezeru/${id}/edit`, 60000);
      const toast = await waitFor('the proxy pop-up', () =>
        driver.executeScript(`const t = document.querySelector('[data-testid="proxy-toast"]'); return t ? t.textContent : null;`), 60000, 50,
      ).catch(async (err) => {
        await screenshot(driver, 'hevc-no-proxy-toast').catch(() => {});
        throw err;
      });
      assert.match(toast, /Proxy vidéo/);
      await new Promise((resolve) => setTimeout(resolve, 400)); // the pop-up's entrance
      await screenshot(driver, 'hevc-proxy-toast').catch(() => {});
      const loaded = await waitFor('the proxy to load', async () => {
        const v = await video(driver);
        if (v?.error) throw new Error(`the video element failed with code ${v.error} (${v.src})`);
        return v && v.readyState >= 2 && v.playlists.length > 0 ? v : null;
      }, 120000, 200).catch(async (err) => {
        await screenshot(driver, 'hevc-proxy-not-loaded').catch(() => {});
        throw err;
      });
      assert.ok(loaded.playlists.every((u) => u.startsWith('http://127.0.0.1')), `playlists from the media server: ${loaded.playlists}`);
      await playsFor(driver, 0.5, 'hevc-proxy');
    });
  });
});

describe('a video whose path holds "%", "#", "?" and spaces', { timeout: 120000 }, () => {
  const id = '33333333-aaaa-4bbb-8ccc-000000000026';
  let app;
  let mediaPath;
  before(async () => {
    app = await openProject(id, 'Épisode 100 %', async (scratch) => {
      const dir = path.join(scratch, 'Films 100% #1 ?x=2');
      fs.mkdirSync(dir, { recursive: true });
      // A file with the name the address would give if it were decoded once too often.
      mediaPath = path.join(dir, 'plan%20a #2?.mp4');
      await execFileAsync('ffmpeg', [
        '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
        '-t', '5', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-movflags', '+faststart', '-y', mediaPath,
      ]);
      fs.writeFileSync(path.join(dir, 'plan a #2'), 'not a video');
      return { video: mediaPath, duration: 5 };
    });
  });
  after(async () => app?.stop());

  test('plays from its own address', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the editor route', async () => (await driver.executeScript('return location.pathname')) === `/rezeru/${id}/edit`, 60000);
      const loaded = await waitFor('the video to load', async () => {
        const v = await video(driver);
        if (v?.error) throw new Error(`the video element failed with code ${v.error} (${v.src})`);
        return v && v.readyState >= 2 ? v : null;
      }, 60000, 100).catch(async (err) => {
        await screenshot(driver, 'special-path-not-loaded').catch(() => {});
        throw err;
      });
      const address = new URL(loaded.src);
      assert.equal(address.hostname, '127.0.0.1');
      assert.equal(address.search, '', 'no "?" left unencoded in the address');
      assert.equal(address.hash, '', 'no "#" left unencoded in the address');
      assert.equal(decodeURIComponent(address.pathname).endsWith(mediaPath), true, `${address.pathname} names ${mediaPath}`);
      await playsFor(driver, 0.5, 'special-path');
    });
  });
});
