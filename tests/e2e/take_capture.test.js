// The microphone and the take files in the real application: WebKit's mock microphone through
// the capture worklet served by the app, the take streamed to write_take_file, read back by
// FFprobe, then removed with delete_take_file; a camera is refused.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileAsync, inWindow, invokeIn, startApp } from './harness.js';
import { closedServicesSettings } from './session.js';

const PROJECT = '47474747-aaaa-4bbb-8ccc-0000000000d4';

describe('take capture in the web view', () => {
  let app;
  let dataDir;
  before(async () => {
    app = await startApp({
      prepare: async (context) => {
        dataDir = path.join(context.dirs.data, 'app.velmaris');
        context.env.VELMARIS_TEST_SETTINGS = await closedServicesSettings(context.dirs.tmp, { mockCaptureDevices: true });
        return [];
      },
    });
  });
  after(async () => {
    await app?.stop();
  });

  test('the mock microphone records through the worklet and the take is written, read and removed', async () => {
    await inWindow(app, 'main', async (driver) => {
      const result = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const project = arguments[0];
        (async () => {
          let camera;
          try {
            await navigator.mediaDevices.getUserMedia({ video: true });
            camera = 'granted';
          } catch (e) {
            camera = e.name;
          }
          const stream = await navigator.mediaDevices.getUserMedia({
            audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 }, video: false });
          const ctx = new AudioContext({ sampleRate: 48000 });
          await ctx.audioWorklet.addModule('/worklets/recorder-processor.js');
          const node = new AudioWorkletNode(ctx, 'recorder-processor', { numberOfInputs: 1, numberOfOutputs: 0 });
          const blocks = [];
          node.port.onmessage = (e) => blocks.push(e.data);
          ctx.createMediaStreamSource(stream).connect(node);
          await ctx.resume();
          const started = performance.now();
          while (blocks.reduce((n, b) => n + b.length, 0) < 24000 && performance.now() - started < 20000)
            await new Promise((r) => setTimeout(r, 50));
          stream.getTracks().forEach((t) => t.stop());
          await ctx.close();
          const count = blocks.reduce((n, b) => n + b.length, 0);
          const header = new DataView(new ArrayBuffer(56));
          const tag = (at, s) => [...s].forEach((c, i) => header.setUint8(at + i, c.charCodeAt(0)));
          tag(0, 'RIFF'); header.setUint32(4, 48 + count * 4, true); tag(8, 'WAVE'); tag(12, 'fmt ');
          header.setUint32(16, 16, true); header.setUint16(20, 3, true); header.setUint16(22, 1, true);
          header.setUint32(24, 48000, true); header.setUint32(28, 192000, true); header.setUint16(32, 4, true);
          header.setUint16(34, 32, true); tag(36, 'fact'); header.setUint32(40, 4, true); header.setUint32(44, count, true);
          tag(48, 'data'); header.setUint32(52, count * 4, true);
          const body = new Blob([JSON.stringify({ projectId: project, takeId: 'take-1' }) + '\\n', header.buffer, ...blocks]);
          const answer = await (await fetch('velmaris-ipc://localhost/write_take_file', {
            method: 'POST', body, headers: { 'Content-Type': 'application/octet-stream' } })).json();
          return { camera, count, rate: ctx.sampleRate, answer };
        })().then(done, (e) => done({ error: String(e && e.message || e) }));`, PROJECT);
      assert.equal(result.error, undefined, result.error);
      assert.equal(result.camera, 'NotAllowedError');
      assert.equal(result.rate, 48000);
      assert.ok(result.count >= 24000, `samples: ${result.count}`);
      const file = path.join(fs.realpathSync(dataDir), 'recordings', PROJECT, 'take-1.wav');
      assert.deepEqual(result.answer, { ok: file });
      assert.equal(fs.existsSync(`${file}.part`), false);
      const { stdout } = await execFileAsync('ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', file]);
      const [stream] = JSON.parse(stdout).streams;
      assert.deepEqual([stream.codec_name, stream.sample_rate, stream.channels, stream.duration_ts], ['pcm_f32le', '48000', 1, result.count]);

      // Only the project's own folder: a path elsewhere is left alone.
      const outside = path.join(dataDir, 'keep.wav');
      fs.writeFileSync(outside, 'x');
      assert.deepEqual(await invokeIn(driver, 'delete_take_file', { projectId: PROJECT, path: outside }), { ok: false });
      assert.ok(fs.existsSync(outside));
      assert.deepEqual(await invokeIn(driver, 'delete_take_file', { projectId: PROJECT, path: file }), { ok: true });
      assert.equal(fs.existsSync(file), false);
    });
  });
});
