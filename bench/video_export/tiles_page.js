// The band's tiles as the export sends them: from the page through velmaris-ipc into
// `append_band_tile`, beside the same bodies sent the same way to the end-to-end sink
// `e2e_sink_raw`, which only takes the bytes. Both are timed from the page, so the figure says
// what the strip's writing adds to what the transfer itself costs. Calls alternate, tile by tile,
// so the machine's load falls on both alike.
//   VELMARIS_BENCH_TILE_MB: the volume of tiles (500 by default).
import { startApp, inWindow, invokeIn } from '../../tests/e2e/harness.js';

const WIDTH = 4096;
const HEIGHT = 180;
const TILE_BYTES = 8 + WIDTH * HEIGHT * 4;
const MB = Number(process.env.VELMARIS_BENCH_TILE_MB || 500);

function metadata(rangeEnd) {
  return {
    bandHeight: HEIGHT, viewportWidth: 1920, sidebarWidth: 0, pixelsPerSecond: 123.4, playheadRatio: 0.3,
    playheadColor: [255, 0, 0], playheadWidth: 3, backgroundColor: [20, 20, 20], rangeStart: 0, rangeEnd,
  };
}

function config(dir, frames) {
  return {
    videoSourcePath: `${dir}/unused.mp4`, outputPath: `${dir}/unused-out.mp4`, width: 1920, height: 1080, fps: 30,
    encoder: 'software', quality: 'high', videoVolume: 1.0, totalFrames: frames, inPoint: 0.0, bandHeight: HEIGHT,
    bandY: 900, videoDrawX: 0, videoDrawY: 0, videoDrawWidth: 1600, videoDrawHeight: 900, bgColorR: 0, bgColorG: 0,
    bgColorB: 0, audioTrackIndices: [],
  };
}

async function main() {
  const tiles = Math.floor((MB * 1024 * 1024) / (TILE_BYTES - 8)) + 1;
  const session = await startApp();
  try {
    await inWindow(session, 'main', async (driver) => {
      await driver.manage().setTimeouts({ script: 600000 });
      const tmp = session.context.dirs.tmp;
      for (const [cmd, args] of [
        ['start_video_export', { config: config(tmp, 300) }],
        ['init_band_data', { metadata: metadata(tiles * WIDTH) }],
      ]) {
        const answer = await invokeIn(driver, cmd, args);
        if (!('ok' in answer)) throw new Error(`${cmd}: ${JSON.stringify(answer)}`);
      }
      const result = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const [tiles, bytes, width] = [arguments[0], arguments[1], arguments[2]];
        const body = new Uint8Array(bytes);
        for (let i = 8; i < body.length; i++) body[i] = (i * 7) & 255;
        const view = new DataView(body.buffer);
        view.setUint32(4, width, true);
        const send = async (cmd) => {
          const r = await fetch('velmaris-ipc://localhost/' + cmd, {
            method: 'POST', body, headers: { 'Content-Type': 'application/octet-stream' } });
          const envelope = JSON.parse(await r.text());
          if (!('ok' in envelope)) throw new Error(cmd + ': ' + JSON.stringify(envelope));
        };
        (async () => {
          let sink = 0, tile = 0;
          for (let i = 0; i < tiles; i++) {
            view.setUint32(0, i * width, true);
            let t = performance.now();
            await send('e2e_sink_raw');
            sink += performance.now() - t;
            t = performance.now();
            await send('append_band_tile');
            tile += performance.now() - t;
          }
          return { sink, tile };
        })().then(done, (e) => done({ error: String(e) }));`, tiles, TILE_BYTES, WIDTH);
      if (result.error) throw new Error(result.error);
      await invokeIn(driver, 'cancel_video_export', {});
      const mb = (tiles * (TILE_BYTES - 8)) / 1e6;
      console.log(`band tiles from the page, ${mb.toFixed(0)} MB: append_band_tile ${(mb / (result.tile / 1000)).toFixed(0)} MB/s; ` +
        `baseline e2e_sink_raw ${(mb / (result.sink / 1000)).toFixed(0)} MB/s; ratio ${(result.sink / result.tile).toFixed(2)} (goal >= 0.8)`);
    });
  } finally {
    await session.stop();
  }
}

main().catch((err) => {
  console.error(`bench_tiles_page: ${err.stack || err}`);
  process.exit(1);
});
