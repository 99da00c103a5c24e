// The band video export in the real application: the band is painted off screen in the real web
// view (a 4096 × 400 tile at density 2 is 8192 × 800 RGBA pixels, the background in its corners),
// a range export of a project made with FFmpeg gives a file that FFprobe finds of the range's
// length with a picture and a sound, a render whose copy to the destination fails shows where it
// was kept, and a cancelled export leaves no file and no history.
// The export dialog is not part of this build: the run is started through the export module's
// automation face, which calls what the dialog calls.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileAsync, inWindow, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, screenshots } from './session.js';

const screenshot = screenshots('export-video');
const PROJECT_ID = '46464646-aaaa-4bbb-8ccc-000000000046';
const BACKGROUND = '#0d0e14';

function projectText(videoPath) {
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Export test', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: true, volume: 100, playbackSpeed: 1,
      source: { path: videoPath, filename: path.basename(videoPath), duration: 8, fps: 25, dimensions: { width: 320, height: 240 } },
    },
    timeline: { mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 8, playheadPosition: 0, tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }] },
    phrases: [{
      id: 'p1', trackId: 0, roleId: 'r1', startTime: 1, endTime: 3, text: 'Bonjour',
      formatting: { isBold: false, isItalic: false, hasUnderline: false }, segments: [{ text: 'Bonjour', startTime: 1, endTime: 3 }],
    }],
    roles: [{ id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
    bookmarks: [], loops: [], export: {}, ui: {},
  }, null, 2);
}

const face = (driver, method, ...args) =>
  driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [method, args] = [arguments[0], arguments[1]];
    window.__velmarisExport[method](...args).then((v) => done({ ok: v }), (e) => done({ error: String(e && e.message || e) }));`, method, args).then((r) => {
    if (r.error) throw new Error(r.error);
    return r.ok;
  });

async function probe(file) {
  const { stdout } = await execFileAsync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration:stream=codec_type', '-of', 'json', file]);
  const j = JSON.parse(stdout);
  return { duration: Number(j.format.duration), streams: j.streams.map((s) => s.codec_type).sort() };
}

describe('band video export', { timeout: 300000 }, () => {
  let app;
  let out;
  before(async () => {
    app = await startApp({
      wm: true,
      prepare: async (context) => {
        const scratch = context.dirs.tmp;
        context.env.VELMARIS_TEST_SETTINGS = await closedServicesSettings(scratch);
        const media = path.join(scratch, 'source.mp4');
        await execFileAsync('ffmpeg', [
          '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
          '-t', '8', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-y', media,
        ]);
        out = path.join(scratch, 'sorties');
        fs.mkdirSync(out);
        const userFile = path.join(scratch, 'Export test.rezeru');
        fs.writeFileSync(userFile, projectText(media));
        return [userFile];
      },
    });
    await enterMain(app);
    await inWindow(app, 'main', (driver) =>
      waitFor('the editor and the export face', async () => driver.executeScript(`return location.pathname === '/rezeru/${PROJECT_ID}/edit' && !!window.__velmarisExport`), 60000));
  });
  after(async () => app?.stop());

  test('a 4096 × 400 tile at density 2 is 8192 × 800 RGBA pixels with the background in its corners', async () => {
    await inWindow(app, 'main', async (driver) => {
      const t = await face(driver, 'tile', 4096, 400, 2, BACKGROUND);
      assert.equal(t.width, 8192);
      assert.equal(t.height, 800);
      assert.equal(t.length, 8192 * 800 * 4);
      // Below the one track the band is its background; the top corners lie on the first
      // track's row, whose shading is a few levels above it.
      const [topLeft, topRight, bottomLeft, bottomRight] = t.corners;
      assert.deepEqual(bottomLeft, [13, 14, 20, 255], JSON.stringify(t.corners));
      assert.deepEqual(bottomRight, [13, 14, 20, 255], JSON.stringify(t.corners));
      for (const c of [topLeft, topRight]) {
        assert.equal(c[3], 255);
        [13, 14, 20].forEach((v, i) => assert.ok(Math.abs(c[i] - v) <= 8, JSON.stringify(t.corners)));
      }
    });
  });

  // Outside a tile's phrases and badges every column is copied from one painted strip; the tile
  // must come out byte for byte as when every column is painted.
  test('tiles painted around their ink are the tiles painted whole', async () => {
    const cases = [
      { scrollX: 0, width: 4096, height: 400, density: 2, background: BACKGROUND },
      { scrollX: 300, width: 4096, height: 224, density: 2, background: '#f4f1ea' },
      { scrollX: 0, width: 4096, height: 224, density: 2, background: BACKGROUND, transparent: true },
      { scrollX: 150, width: 1000, height: 224, density: 1, background: '#203040' },
      { scrollX: 0, width: 4096, height: 224, density: 2, background: BACKGROUND, appearance: { previewZoom: 5, previewRoleBadgeMode: 'always' } },
      { scrollX: 0, width: 4096, height: 224, density: 2, background: BACKGROUND, appearance: { previewZoom: 0.5, previewLaneScale: 1 } },
      { scrollX: 1200, width: 333, height: 224, density: 2, background: BACKGROUND },
    ];
    await inWindow(app, 'main', async (driver) => {
      const diffs = await face(driver, 'tileDifferences', cases);
      assert.deepEqual(diffs, cases.map(() => 0));
    });
  });

  // A run's tiles are painted in worker threads: each must be the tile the page paints.
  test('tiles painted by the workers are the tiles painted on the page', async () => {
    const cases = [
      { scrollX: 0, width: 4096, height: 400, density: 2, background: BACKGROUND },
      { scrollX: 300, width: 4096, height: 224, density: 2, background: '#f4f1ea' },
      { scrollX: 150, width: 1000, height: 224, density: 1, background: '#203040' },
      { scrollX: 0, width: 4096, height: 224, density: 2, background: BACKGROUND, appearance: { previewZoom: 5, previewRoleBadgeMode: 'always' } },
      { scrollX: 0, width: 4096, height: 224, density: 2, background: BACKGROUND, appearance: { previewShowTicks: true, previewLaneScale: 1 } },
      { scrollX: 1200, width: 333, height: 224, density: 2, background: BACKGROUND },
    ];
    await inWindow(app, 'main', async (driver) => {
      const r = await face(driver, 'workerTileDifferences', cases);
      assert.ok(r.painters.every((n) => n > 0), `painters ${JSON.stringify(r.painters)}`);
      assert.deepEqual(r.diffs, cases.map(() => 0));
    });
  });

  test('a range export is a file of the range with picture and sound', async () => {
    await inWindow(app, 'main', async (driver) => {
      const r = await face(driver, 'exportRange', 2, 5, out);
      await screenshot(driver, 'after-range-export').catch(() => {});
      assert.equal(r.outcome, 'done', JSON.stringify(r));
      assert.deepEqual(r.files, [path.join(out, 'export-test-plage.mp4')]);
      const p = await probe(r.files[0]);
      assert.deepEqual(p.streams, ['audio', 'video']);
      assert.ok(Math.abs(p.duration - 3) < 0.1, `duration ${p.duration}`);
      assert.equal(r.history, 1);
    });
  });

  // The render is made, but its copy to the destination fails (a folder stands where the file
  // goes): the toast cuts the error at 200 characters, never the path of the complete render the
  // back end kept in the temporary folder.
  test('a failed copy to the destination shows the kept file\'s path whole', async () => {
    const deep = path.join(out, 'un-dossier-de-sortie-au-nom-particulierement-long-'.repeat(3));
    fs.mkdirSync(path.join(deep, 'export-test-plage.mp4'), { recursive: true });
    await inWindow(app, 'main', async (driver) => {
      const r = await face(driver, 'exportRange', 0, 1, deep);
      assert.equal(r.outcome, 'failed', JSON.stringify(r));
      const kept = /Vous pouvez récupérer le fichier complet ici : (\S+)/.exec(r.error)?.[1];
      assert.ok(kept && fs.existsSync(kept), r.error);
      assert.ok(r.error.indexOf(kept) > 200, 'the path comes after the 200 characters the toast keeps');
      const toast = await waitFor('the toast with the kept path', () =>
        driver.executeScript(`const t = document.querySelector('[data-testid="video-export-toast"]');
          return t && t.textContent.includes(arguments[0]) ? t.textContent : null`, kept), 20000);
      await screenshot(driver, 'kept-render-toast').catch(() => {});
      assert.ok(toast.includes('Montrer le fichier'), toast);
      fs.rmSync(kept, { force: true });
    });
  });

  test('a cancelled export leaves no file and no history entry', async () => {
    await inWindow(app, 'main', async (driver) => {
      fs.rmSync(path.join(out, 'export-test-plage.mp4'), { force: true });
      const r = await face(driver, 'exportRange', 0, 8, out, 0);
      assert.equal(r.outcome, 'cancelled', JSON.stringify(r));
      assert.deepEqual(r.files, []);
      assert.equal(r.history, 1);
      assert.equal(fs.existsSync(path.join(out, 'export-test-plage.mp4')), false);
    });
  });
});
