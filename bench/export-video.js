// Times the band video export in the real application through the export module's automation
// face: painting the tiles of one hour of band at density 2 as an export paints them (time per
// tile beside a canvas fill and getImageData of the same size, goal under 4×) and a 60-s export (its wall time beside the
// time run_video_export took inside it, goal under 1.15×).
import fs from 'node:fs';
import path from 'node:path';
import { execFileAsync, inWindow, startApp, waitFor } from '../tests/e2e/harness.js';
import { closedServicesSettings, enterMain } from '../tests/e2e/session.js';

const PROJECT_ID = '46464646-aaaa-4bbb-8ccc-0000000000b4';
const HOUR = 3600;

function project(videoPath) {
  const phrases = [];
  for (let i = 0; i < 1800; i++) {
    const t = i * 2;
    phrases.push({ id: `p${i}`, trackId: i % 2, roleId: `r${i % 3}`, startTime: t, endTime: t + 1.5, text: `Réplique ${i}`, formatting: { isBold: false, isItalic: false, hasUnderline: false }, segments: [{ text: `Réplique ${i}`, startTime: t, endTime: t + 1.5 }] });
  }
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Bench export', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: { currentTime: 0, isPlaying: false, isMuted: true, volume: 100, playbackSpeed: 1, source: { path: videoPath, filename: path.basename(videoPath), duration: 60, fps: 25, dimensions: { width: 640, height: 360 } } },
    timeline: { mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: HOUR, playheadPosition: 0, tracks: [0, 1].map((id) => ({ id, name: `Piste ${id + 1}`, isVisible: true, isLocked: false, height: 56 })) },
    phrases,
    roles: [0, 1, 2].map((i) => ({ id: `r${i}`, name: `Rôle ${i}`, color: ['#f87171', '#60a5fa', '#34d399'][i], font: 'Arial, sans-serif', isVisible: true, sortOrder: i })),
    bookmarks: [], loops: [], export: {}, ui: {},
  });
}

const face = (driver, method, ...args) =>
  driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__velmarisExport[arguments[0]](...arguments[1]).then((v) => done({ ok: v }), (e) => done({ error: String(e && e.message || e) }));`, method, args).then((r) => {
    if (r.error) throw new Error(r.error);
    return r.ok;
  });

let out;
const app = await startApp({
  wm: true,
  prepare: async (context) => {
    const scratch = context.dirs.tmp;
    context.env.VELMARIS_TEST_SETTINGS = await closedServicesSettings(scratch);
    const media = path.join(scratch, 'source.mp4');
    await execFileAsync('ffmpeg', ['-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000', '-t', '60', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-y', media]);
    out = path.join(scratch, 'out');
    fs.mkdirSync(out);
    const file = path.join(scratch, 'Bench export.rezeru');
    fs.writeFileSync(file, project(media));
    return [file];
  },
});
let status = 0;
try {
  await enterMain(app);
  await inWindow(app, 'main', async (driver) => {
    await driver.manage().setTimeouts({ script: 600000 });
    await waitFor('the editor and the export face', () => driver.executeScript(`return location.pathname === '/rezeru/${PROJECT_ID}/edit' && !!window.__velmarisExport`), 60000);
    // One hour at the export zoom (400 px/s) is 1,440,000 columns: 352 tiles of 4,096, painted
    // as an export paints them (in the tile workers when the web view has them), beside a fill
    // and read-back of one tile's canvas before and after.
    const TILES = 352;
    // The fresh baseline makes its canvas each time (as each tile's read-back makes its pixels);
    // the warm one reuses one canvas, as the painters reuse theirs.
    const baseline = async (n, warm) => {
      let ms = 0;
      for (let i = 0; i < n; i++) ms += (await face(driver, 'baseline', 8192, 448, warm)).ms;
      return ms / n;
    };
    await baseline(2, true);
    const before = [await baseline(12, false), await baseline(12, true)];
    const hour = await face(driver, 'tiles', TILES, 224, 2, '#0d0e14');
    const fresh = (before[0] + (await baseline(12, false))) / 2;
    const warm = (before[1] + (await baseline(12, true))) / 2;
    const perTile = hour.ms / hour.tiles;
    console.log(`export-tiles: one hour of band at density 2, ${hour.tiles} tiles of 4096 columns in ${(hour.ms / 1000).toFixed(1)} s (${hour.painters} tile workers): ${perTile.toFixed(1)} ms per tile; baseline fill + getImageData ${fresh.toFixed(1)} ms on a fresh canvas, ${warm.toFixed(1)} ms on a warm one; ratio ${(perTile / fresh).toFixed(2)} fresh, ${(perTile / warm).toFixed(2)} warm (goal < 4)`);
    // One thread's figure, for reference: the first 24 tiles painted on the page alone.
    const page = await face(driver, 'tiles', 24, 224, 2, '#0d0e14', 0);
    console.log(`export-tiles-page: ${(page.ms / page.tiles).toFixed(1)} ms per tile painted on the page alone (${(page.ms / page.tiles / fresh).toFixed(2)}× fresh, ${(page.ms / page.tiles / warm).toFixed(2)}× warm)`);
    const r = await face(driver, 'exportRange', 0, 60, out);
    if (r.outcome !== 'done') throw new Error(`export ${r.outcome}: ${r.error}`);
    const overhead = r.wallMs / r.runMs;
    console.log(`export-60s: wall ${(r.wallMs / 1000).toFixed(2)} s, run_video_export ${(r.runMs / 1000).toFixed(2)} s; ratio ${overhead.toFixed(3)} (goal < 1.15)`);
  });
} catch (err) {
  console.error('export-video failed:', err);
  status = 1;
} finally {
  await app.stop();
}
process.exit(status);
