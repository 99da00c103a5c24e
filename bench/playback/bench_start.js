// Native playback start in the running app: `play()` until the engine's clock advances (the
// player's own "[native] démarrage" line), median of 20 starts of the editor's project player on
// an ALSA file output, beside the same commands sent raw from the page (open once, then per start
// play, videoReady and a snapshot every 8 ms until the clock advances). Goal: app ≤ 1.25× raw.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { seedPreferences, sleep, startApp, waitFor } from '../../tests/e2e/harness.js';
import { closedServicesSettings, enterMain } from '../../tests/e2e/session.js';
import { chooseCaptureOutput } from '../../tests/e2e/native_output.js';

const ROUNDS = 20;
const ID = '66666666-aaaa-4bbb-8ccc-000000000020';
const PCM = 'velmaris_bench_capture';
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const run = promisify(execFile);

let media;
let capture;
const app = await startApp({
  wm: true,
  prepare: async (context) => {
    const scratch = context.dirs.tmp;
    const settings = await closedServicesSettings(scratch);
    context.env.VELMARIS_TEST_SETTINGS = settings;
    capture = path.join(context.root, 'capture.raw');
    const conf = path.join(context.root, 'asound.conf');
    fs.writeFileSync(conf, `</usr/share/alsa/alsa.conf>\npcm.${PCM} {\n  type file\n  slave.pcm "null"\n  file "${capture}"\n  format "raw"\n  hint { show on description "Banc Velmaris" }\n}\n`);
    context.env.ALSA_CONFIG_PATH = conf;
    media = path.join(scratch, 'banc.mp4');
    await run('ffmpeg', ['-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
      '-t', '20', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-movflags', '+faststart', '-y', media]);
    const doc = {
      metadata: { id: ID, name: 'Banc lecture', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
      video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1,
        source: { path: media, filename: 'banc.mp4', duration: 20, fps: 25, dimensions: { width: 320, height: 240 } } },
      timeline: { mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 20, playheadPosition: 0, tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }] },
      phrases: [], roles: [], bookmarks: [], loops: [], export: {}, ui: {},
    };
    const file = path.join(scratch, 'banc.rezeru');
    fs.writeFileSync(file, JSON.stringify(doc));
    seedPreferences(context.dirs.data, { audioEngine: 'native' });
    return [file];
  },
});

const click = (driver, selector) =>
  driver.executeScript(`const b = document.querySelector(arguments[0]); if (b && !b.disabled) b.click(); return !!b && !b.disabled;`, selector);

let failed = false;
try {
  const { driver } = app;
  await enterMain(app);
  await waitFor('the editor', async () => (await driver.executeScript('return location.pathname')) === `/rezeru/${ID}/edit`, 60000);
  await driver.executeScript(`
    window.__starts = [];
    const inner = console.info.bind(console);
    window.__all = [];
    for (const level of ['info', 'warn', 'error']) {
      const inner = console[level].bind(console);
      console[level] = (...a) => {
        const t = a.map((x) => (x instanceof Error ? x.message : String(x))).join(' ');
        window.__all.push(t);
        const m = /^\\[native\\] démarrage (\\d+) /.exec(t);
        if (m) { window.__starts.push(Number(m[1])); (window.__startLines ||= []).push(t); }
        inner(...a);
      };
    }`);
  // The editor's player waits, suspended, for its ALSA output to be chosen: the player slot is free.
  await waitFor('the suspended player', () =>
    driver.executeScript(`return document.querySelector('[data-testid="native-player-error"]')?.textContent.includes('Choisissez votre sortie ALSA') ?? false`), 30000);

  // Raw: one project player with the video's sound, then per start play → videoReady → 8-ms snapshots.
  const raw = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [path, device, rounds] = [arguments[0], arguments[1], arguments[2]];
     const call = (cmd, args) => window.webkit.messageHandlers.velmaris.postMessage(JSON.stringify({ cmd, args })).then((r) => {
       const a = JSON.parse(r); if ('error' in a) throw new Error(JSON.stringify(a.error)); return a.ok; });
     const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
     (async () => {
       const selection = { host: 'alsa', deviceKey: device, channels: [0, 1], sampleRate: null, buffer: { kind: 'default' } };
       const opened = await call('audio_project_open', { projectId: 'raw-bench', duration: 20, fps: 25, selection });
       const id = opened.id;
       const keys = await call('audio_project_register', { id, paths: [path] });
       await call('audio_project_mix', { id, plan: { generation: 1, projectId: 'raw-bench', sampleRate: 48000, speed: 1, durationFrames: 48000 * 20, masterGain: 1, muted: false,
         sources: [{ id: 'v', mediaKey: keys[path], audioIndex: 0, startFrame: 0, sourceStartFrame: 0, frameCount: 48000 * 20, gain: 1, pan: 0, preservePitch: false, envelope: null }] } });
       const times = [];
       for (let i = 0; i < rounds; i++) {
         await call('audio_playback_command', { id, command: { kind: 'seek', seconds: 0 } });
         await sleep(150);
         const t0 = performance.now();
         const generation = await call('audio_playback_command', { id, command: { kind: 'play' } });
         const t1 = performance.now();
         await call('audio_playback_command', { id, command: { kind: 'videoReady', generation, ready: true } });
         const t2 = performance.now();
         let polls = 0;
         for (;;) {
           const s = await call('audio_playback_snapshot', { id });
           polls += 1;
           if (s.advancing) break;
           if (performance.now() - t0 > 10000) throw new Error('the raw player never advanced: ' + JSON.stringify(s));
           await sleep(8);
         }
         times.push(performance.now() - t0);
         (window.__rawSteps ||= []).push({ total: times[times.length - 1], play: t1 - t0, videoReady: t2 - t1, polls });
         await call('audio_playback_command', { id, command: { kind: 'pause' } });
         await sleep(150);
       }
       await call('audio_playback_close', { id });
       return times;
     })().then(done, (e) => done('error: ' + e.message));`,
    media, `alsa:${PCM}`, ROUNDS,
  );
  if (!Array.isArray(raw)) throw new Error(String(raw));

  // The app: choose the output in the audio settings, close them, then start the editor's player.
  await waitFor('the preferences entry', () =>
    driver.executeScript(`const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Préférences'); if (b) b.click(); return !!b;`), 15000);
  await waitFor('the audio section', () => click(driver, '.settings-dialog [data-section="audio"]'), 15000);
  await chooseCaptureOutput(driver, PCM);
  const openings = () => driver.executeScript(`return window.__all.filter((l) => l.startsWith('[native] ouverture')).length`);
  const opened = await openings();
  await waitFor('the close button', () => click(driver, '.settings-dialog .settings-close'), 10000);
  // The editor's player is created again once the settings are closed: wait until it has opened.
  await waitFor('the player to open', async () => (await openings()) > opened, 20000);
  await sleep(500);
  const label = () => driver.executeScript(`return document.querySelector('[data-testid="video-play"]')?.getAttribute('aria-label')`);
  const stalls = [];
  for (let i = 0; i < ROUNDS + 1; i++) {
    const before = (await driver.executeScript('return window.__starts.length'));
    await click(driver, '[data-testid="video-play"]');
    const started = await waitFor('a start line', async () => (await driver.executeScript('return window.__starts.length')) > before, 10000, 5).catch(async () => {
      stalls.push(`round ${i}: ${(await driver.executeScript('return window.__all')).filter((l) => l.startsWith('[native]')).slice(-3).join(' | ')}`);
      return false;
    });
    if ((await label()) === 'Mettre en pause' || started) await click(driver, '[data-testid="video-play"]');
    await waitFor('the pause', async () => (await label()) === 'Lecture', 5000, 10);
    await click(driver, '[aria-label="Reculer de 5 s"]');
    await sleep(300);
  }
  const starts = (await driver.executeScript('return window.__starts')).slice(1); // the first start warms the decoders
  // Longer plays: the player logs its picture-minus-sound gap once, 2 s after its first long enough start.
  for (let i = 0; i < 3; i++) {
    await click(driver, '[data-testid="video-play"]');
    await sleep(2600);
    if ((await label()) === 'Mettre en pause') await click(driver, '[data-testid="video-play"]');
    await waitFor('the pause', async () => (await label()) === 'Lecture', 5000, 10);
    await click(driver, '[aria-label="Reculer de 5 s"]');
    await sleep(300);
  }
  const a = median(starts);
  const r = median(raw);
  console.log(`native start in the app, play() to the clock advancing: ${a.toFixed(1)} ms (median of ${starts.length})`);
  console.log(`same commands sent raw (play, videoReady, 8-ms snapshots): ${r.toFixed(1)} ms (median of ${raw.length})`);
  console.log(`app / raw: ${(a / r).toFixed(2)}x (goal <= 1.25x)`);
  if (stalls.length) console.log(`starts that never got the clock going within 10 s: ${stalls.length}\n  ${stalls.join('\n  ')}`);
  const steps = await driver.executeScript('return window.__rawSteps');
  const rawMedian = steps.slice().sort((x, y) => x.total - y.total)[Math.floor(steps.length / 2)];
  console.log(`a raw start of the median: ${rawMedian.total.toFixed(0)} ms: play +${rawMedian.play.toFixed(1)} ms, videoReady +${rawMedian.videoReady.toFixed(1)} ms, ${rawMedian.polls} polls`);
  const gaps = (await driver.executeScript('return window.__all'))
    .map((l) => /^\[native\] écart image-son ([-+]\d+) ms/.exec(l))
    .filter(Boolean)
    .map((m) => Number(m[1]));
  if (gaps.length) console.log(`picture minus sound 2 s after a start: ${gaps.join(', ')} ms`);
  const lines = await driver.executeScript('return window.__startLines');
  if (process.env.VELMARIS_BENCH_ALL) console.log(lines.join('\n'));
  console.log(`a start of the median: ${lines.slice(1).sort((x, y) => Number(/(\d+)/.exec(x)[1]) - Number(/(\d+)/.exec(y)[1]))[Math.floor((lines.length - 1) / 2)]}`);
} catch (err) {
  failed = true;
  console.error('bench failed:', err);
  console.error(`--- driver log (end) ---\n${app.server.log().slice(-4000)}`);
} finally {
  await app.stop();
}
process.exit(failed ? 1 : 0);
