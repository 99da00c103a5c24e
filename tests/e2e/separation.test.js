// The voice separation's dialog in the real application: a project whose video is a 5.1 file made
// by FFmpeg opens, the rail's "Audio" tab offers "Supprimer les voix", the dialog opens on the
// video's only track (no track field), can launch in the cloud once the duration is known, and
// "Annuler" closes it. Screenshots are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileAsync, inWindow, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, screenshots } from './session.js';

const screenshot = screenshots('separation');

const PROJECT_ID = '22222222-aaaa-4bbb-8ccc-000000000049';

function projectText(videoPath) {
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Épisode 49', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: true, volume: 100, playbackSpeed: 1,
      source: { path: videoPath, filename: path.basename(videoPath), duration: 4, fps: 25, dimensions: { width: 320, height: 240 } },
    },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 4, playheadPosition: 0,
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

const text = (driver) => driver.executeScript('return document.body.textContent');

describe('the separation dialog', { timeout: 240000 }, () => {
  let app;
  before(async () => {
    app = await startApp({
      wm: true,
      prepare: async (context) => {
        const scratch = context.dirs.tmp;
        context.env.VELMARIS_TEST_SETTINGS = await closedServicesSettings(scratch);
        const media = path.join(scratch, 'Épisode 49 vidéo.mp4');
        await execFileAsync('ffmpeg', [
          '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25',
          '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000', '-filter_complex', '[1:a]aformat=channel_layouts=5.1[a]',
          '-map', '0:v', '-map', '[a]', '-t', '4', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-y', media,
        ]);
        const userFile = path.join(scratch, 'Épisode 49.rezeru');
        fs.writeFileSync(userFile, projectText(media));
        return [userFile];
      },
    });
    await enterMain(app);
  });
  after(async () => app?.stop());

  test('"Supprimer les voix" opens the dialog, which can launch in the cloud and closes on "Annuler"', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the editor route', async () => (await driver.executeScript('return location.pathname')) === `/rezeru/${PROJECT_ID}/edit`, 60000);
      await driver.executeScript(`document.querySelector('.activity-rail [data-indicator-key="audio"]').click()`);
      const tool = `[...document.querySelectorAll('[data-testid="audio-tab"] button.tool')].find((b) => b.textContent.includes('Supprimer les voix'))`;
      await waitFor('the separation tool, enabled', () => driver.executeScript(`const b = ${tool}; return !!b && !b.disabled`), 60000);
      await driver.executeScript(`${tool}.click()`);
      await waitFor('the dialog', () => driver.executeScript(`return !!document.querySelector('[data-testid="separation-dialog"]')`));
      const shown = await text(driver);
      assert.match(shown, /Supprimer les voix/);
      assert.match(shown, /Extrait la piste instrumentale et les effets \(musique\u00a0&\u00a0effets\) en supprimant les voix\./);
      assert.match(shown, /Toute source, traitée dans le cloud\./);
      assert.equal(await driver.executeScript(`return !!document.querySelector('[data-testid="separation-track"]')`), false, 'one track: no track field');
      assert.equal(await driver.executeScript(`return document.querySelector('[data-testid="separation-launch"]').disabled`), false);
      await screenshot(driver, 'dialog').catch(() => {});
      await driver.executeScript(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Annuler').click()`);
      await waitFor('the dialog to close', () => driver.executeScript(`return !document.querySelector('[data-testid="separation-dialog"]')`));
    });
  });
});
