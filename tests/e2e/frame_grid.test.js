// The programme's frame grid on a film joined from parts: FFprobe's average rate lands just off
// 25 i/s, and a phrase dragged on the band still snaps onto the film's own 25 frames a second.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Origin } from 'selenium-webdriver/lib/input.js';
import { execFileAsync, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, savedDocument } from './session.js';

const ID = '44444444-aaaa-4bbb-8ccc-000000000068';

// Five 25 i/s parts whose sound runs a few milliseconds past the picture, joined by the concat
// demuxer: the stream keeps r_frame_rate 25/1 while avg_frame_rate is frames over a longer time.
async function joinedFilm(dir) {
  const parts = [];
  for (let i = 0; i < 5; i++) {
    const part = path.join(dir, `part${i}.mp4`);
    await execFileAsync('ffmpeg', [
      '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'color=c=0x203040:size=320x240:rate=25:duration=4', '-f', 'lavfi', '-i',
      'sine=frequency=220:sample_rate=48000:duration=4.005', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-y', part,
    ], { timeout: 120000 });
    parts.push(`file '${part}'`);
  }
  fs.writeFileSync(path.join(dir, 'parts.txt'), parts.join('\n') + '\n');
  const film = path.join(dir, 'Épisode joint.mp4');
  await execFileAsync('ffmpeg', ['-nostdin', '-v', 'error', '-f', 'concat', '-safe', '0', '-i', path.join(dir, 'parts.txt'), '-c', 'copy', '-movflags', '+faststart', '-y', film], { timeout: 120000 });
  const { stdout } = await execFileAsync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=avg_frame_rate', '-of', 'csv=p=0', film]);
  return { film, average: stdout.trim() };
}

// The project as an older build left it: the film's average stored as its rate.
function projectText(film) {
  const text = 'Bonjour';
  return JSON.stringify({
    metadata: { id: ID, name: 'Joint', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: true, volume: 100, playbackSpeed: 1,
      source: { path: film, filename: path.basename(film), duration: 20, fps: 25000 / 1001, dimensions: { width: 320, height: 240 } },
    },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 20, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: [{
      id: 'p1', trackId: 0, roleId: 'r1', startTime: 2, endTime: 4, text,
      formatting: { isBold: false, isItalic: false, hasUnderline: false }, segments: [{ text, startTime: 2, endTime: 4 }],
    }],
    roles: [{ id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
    bookmarks: [], loops: [], export: {}, ui: {},
  }, null, 2);
}

describe('the frame grid of a joined film', { timeout: 300000 }, () => {
  let app;
  let scratch;
  let userFile;
  let average;

  before(async () => {
    scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-grid-'));
    const settings = await closedServicesSettings(scratch);
    const joined = await joinedFilm(scratch);
    average = joined.average;
    userFile = path.join(scratch, 'Joint.rezeru');
    fs.writeFileSync(userFile, projectText(joined.film));
    app = await startApp({
      wm: true,
      env: { VELMARIS_TEST_SETTINGS: settings },
      prepare: (context) => {
        seedPreferences(context.dirs.data, { snapEnabled: true, snapToCues: false, snapToBookmarks: false, snapToFrames: true });
        return [userFile];
      },
    });
    await enterMain(app);
  });
  after(async () => {
    await app?.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('the probe gives the project 25 i/s and a drag lands on its frames', async () => {
    // The fixture shows the fault: FFprobe's average is not 25.
    assert.notEqual(average, '25/1');
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the editor route', async () => (await driver.executeScript('return location.pathname')) === `/rezeru/${ID}/edit`, 60000);
      await waitFor('the phrase block', () => driver.executeScript(`return !!document.querySelector('.tl-phrase-block[data-phrase-id="p1"]')`), 60000);
      // The film's load writes what the probe found into the project.
      // Saved again until the file holds the probe (the first save can come before the load ends).
      const saved = await waitFor('the probed rate saved', async () => {
        await driver.executeScript(`document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 's', code: 'KeyS', ctrlKey: true }))`);
        await new Promise((r) => setTimeout(r, 500));
        const d = JSON.parse(fs.readFileSync(userFile, 'utf8'));
        return d.video?.videoInfo?.fps > 0 ? d : null;
      }, 60000, 500);
      assert.equal(saved.video.source.fps, 25, `the project's rate ${saved.video.source.fps} (average ${average})`);

      const r = await driver.executeScript(`const r = document.querySelector('.tl-phrase-block[data-phrase-id="p1"]').getBoundingClientRect(); return { width: r.width };`);
      const pps = r.width / 2;
      const block = await driver.findElement({ css: '.tl-phrase-block[data-phrase-id="p1"]' });
      // Half a second and a little more to the right, held near the block's left end.
      let actions = driver.actions({ async: true }).move({ origin: block, x: -Math.round(r.width / 2) + 24, y: 0 }).press();
      for (let i = 0; i < 6; i++) actions = actions.move({ origin: Origin.POINTER, x: Math.round((0.53 * pps) / 6), y: 0, duration: 30 });
      await actions.release().perform();
      const doc = await savedDocument(driver, userFile, 'the dragged phrase saved', (d) => d.phrases[0].startTime !== 2);
      const start = doc.phrases[0].startTime;
      assert.ok(start > 2.2 && start < 2.9, `start ${start}`);
      assert.ok(Math.abs(start * 25 - Math.round(start * 25)) < 1e-6, `start ${start} is not on a 25 i/s frame`);
    });
  });
});
