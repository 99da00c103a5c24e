// The capture worklet and the take files in the real application: a tone through the worklet the
// app serves, the take sent as the recorder sends it (one buffer: WebKitGTK brings the host down
// when a request of the app's schemes carries a Blob body) and streamed by the host into its
// file, read back by FFprobe, then removed with delete_take_file only from its folder; and the
// microphone opened with the recorder's constraints.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileAsync, inWindow, invokeIn, startApp } from './harness.js';
import { closedServicesSettings, enterMain } from './session.js';

const PROJECT = '47474747-aaaa-4bbb-8ccc-0000000000d4';

describe('take capture in the web view', () => {
  let app;
  let dataDir;
  before(async () => {
    app = await startApp({
      prepare: async (context) => {
        dataDir = path.join(context.dirs.data, 'app.velmaris');
        context.env.VELMARIS_TEST_SETTINGS = await closedServicesSettings(context.dirs.tmp, { mockCaptureDevices: true });
        // Web Audio plays out somewhere: ALSA's null device, the machine having no sound card.
        const conf = path.join(context.root, 'asound.conf');
        fs.writeFileSync(conf, '</usr/share/alsa/alsa.conf>\npcm.!default { type null }\nctl.!default { type hw card 0 }\n');
        context.env.ALSA_CONFIG_PATH = conf;
        return [];
      },
    });
  });
  after(async () => {
    await app?.stop();
  });

  test('a tone recorded through the worklet is written as a take, read back and removed', async () => {
    await enterMain(app);
    await inWindow(app, 'main', async (driver) => {
      const result = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const project = arguments[0];
        (async () => {
          const ctx = new AudioContext({ sampleRate: 48000 });
          await ctx.audioWorklet.addModule('/worklets/recorder-processor.js');
          const node = new AudioWorkletNode(ctx, 'recorder-processor', { numberOfInputs: 1, numberOfOutputs: 0 });
          const blocks = [];
          node.port.onmessage = (e) => blocks.push(e.data);
          const tone = new OscillatorNode(ctx, { frequency: 440 });
          tone.connect(node);
          tone.start();
          await ctx.resume();
          const started = performance.now();
          while (blocks.reduce((n, b) => n + b.length, 0) < 24000 && performance.now() - started < 20000)
            await new Promise((r) => setTimeout(r, 50));
          await ctx.close();
          const count = blocks.reduce((n, b) => n + b.length, 0);
          const header = new DataView(new ArrayBuffer(56));
          const tag = (at, s) => [...s].forEach((c, i) => header.setUint8(at + i, c.charCodeAt(0)));
          tag(0, 'RIFF'); header.setUint32(4, 48 + count * 4, true); tag(8, 'WAVE'); tag(12, 'fmt ');
          header.setUint32(16, 16, true); header.setUint16(20, 3, true); header.setUint16(22, 1, true);
          header.setUint32(24, 48000, true); header.setUint32(28, 192000, true); header.setUint16(32, 4, true);
          header.setUint16(34, 32, true); tag(36, 'fact'); header.setUint32(40, 4, true); header.setUint32(44, count, true);
          tag(48, 'data'); header.setUint32(52, count * 4, true);
          const body = new Uint8Array(await new Blob([JSON.stringify({ projectId: project, takeId: 'take-1' }) + '\\n', header.buffer, ...blocks]).arrayBuffer());
          const answer = await (await fetch('velmaris-ipc://localhost/write_take_file', {
            method: 'POST', body, headers: { 'Content-Type': 'application/octet-stream' } })).json();
          return { count, rate: ctx.sampleRate, answer, peak: Math.max(...blocks.map((b) => Math.max(...b))) };
        })().then(done, (e) => done({ error: String(e && e.message || e) }));`, PROJECT);
      assert.equal(result.error, undefined, result.error);
      assert.equal(result.rate, 48000);
      assert.ok(result.count >= 24000, `samples: ${result.count}`);
      assert.ok(result.peak > 0.5, `the tone reached the worklet: ${result.peak}`);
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

  // The page opens the microphone as the recorder asks for it (WebKit's mock one here, which WebKit
  // grants without a permission request: the camera's refusal cannot be seen this way).
  test('the microphone opens with the raw-signal constraints', async () => {
    await inWindow(app, 'main', async (driver) => {
      const result = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        (async () => {
          const stream = await navigator.mediaDevices.getUserMedia({
            audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 }, video: false });
          const tracks = stream.getAudioTracks().length;
          stream.getTracks().forEach((t) => t.stop());
          return { tracks };
        })().then(done, (e) => done({ error: String(e && e.name) + ': ' + String(e && e.message) }));`);
      assert.deepEqual(result, { tracks: 1 });
    });
  });
});
