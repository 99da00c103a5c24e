// The band's frame rate while editing, in the real editor: a phrase dragged 10 s by pointer
// actions with snapping to other phrases on (and back), then the band wheel-scrolled from one end
// to the other. Animation-frame intervals are measured in the page, on a generated 5,000-phrase,
// 8-track project and on the same project holding only its first minute's phrases. Goal: the
// 95th-percentile frame interval of the large band at most 1.5× the small one's. Also printed:
// the time the page spends in each pointer move of the drag (median and 99th percentile).
import fs from 'node:fs';
import path from 'node:path';
import { Origin, seedPreferences, startApp, waitFor } from '../../tests/e2e/harness.js';
import { closedServicesSettings, enterMain } from '../../tests/e2e/session.js';

const PHRASES = 5000;
const TRACKS = 8;
const STEP = 1.2; // seconds between phrase starts on the band
const PPS = 80;
const DRAG_SECONDS = 10;
const DRAG_MOVES = 100;
const SCROLL_FRAMES = 300;
const ID = '66666666-aaaa-4bbb-8ccc-000000005000';
const pct = (v, p) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
};

function project(firstMinuteOnly) {
  const roles = Array.from({ length: TRACKS }, (_, i) => ({ id: `r${i}`, name: `Rôle ${i + 1}`, color: ['#a78bfa', '#f87171', '#34d399', '#fbbf24'][i % 4], font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: i }));
  const phrases = [];
  for (let i = 0; i < PHRASES; i++) {
    const s = 1 + i * STEP;
    if (firstMinuteOnly && s >= 60) break;
    phrases.push({
      id: `p${i}`, trackId: i % TRACKS, roleId: `r${i % TRACKS}`, startTime: s, endTime: s + 1, text: 'Bonjour à toi, ça va ?',
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: [{ text: 'Bonjour à ', startTime: s, endTime: s + 0.45 }, { text: 'toi, ça va ?', startTime: s + 0.55, endTime: s + 1 }],
    });
  }
  return {
    metadata: { id: ID, name: firstMinuteOnly ? 'Banc minute' : 'Banc 5000', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
    timeline: { mode: 'rezeru', zoom: PPS / 200, pixelsPerSecond: PPS, totalDuration: Math.ceil(PHRASES * STEP + 10), playheadPosition: 0,
      tracks: Array.from({ length: TRACKS }, (_, id) => ({ id, name: `Piste ${id + 1}`, isVisible: true, isLocked: false, height: 56 })) },
    phrases, roles, bookmarks: [], loops: [], export: {}, ui: {},
  };
}

// Frame intervals recorded by the page between start and stop, and the time spent in each
// pointer move (from the window's first listener to its last).
const RECORDER = `
  if (!window.__bandBench) {
    const b = { frames: [], moves: [], run: 0, last: 0, t0: 0 };
    window.addEventListener('pointermove', () => { b.t0 = performance.now(); }, true);
    window.addEventListener('pointermove', () => { if (b.run && b.t0) b.moves.push(performance.now() - b.t0); b.t0 = 0; });
    // Each recording has its own frame loop; a loop of an earlier recording ends on its next frame.
    let runs = 0;
    b.start = () => {
      const run = ++runs;
      b.frames = []; b.moves = []; b.run = run; b.last = 0;
      const tick = (now) => { if (b.run !== run) return; if (b.last) b.frames.push(now - b.last); b.last = now; requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
    };
    b.stop = () => { b.run = 0; return { frames: b.frames, moves: b.moves }; };
    window.__bandBench = b;
  }`;

async function runOne(firstMinuteOnly) {
  const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-bench-band-'));
  const settings = await closedServicesSettings(scratch);
  const file = path.join(scratch, 'banc.rezeru');
  fs.writeFileSync(file, JSON.stringify(project(firstMinuteOnly), null, 2));
  const old = new Date(Date.now() - 3 * 3600 * 1000);
  fs.utimesSync(file, old, old);
  const app = await startApp({
    wm: true,
    env: { VELMARIS_TEST_SETTINGS: settings },
    prepare: (context) => {
      seedPreferences(context.dirs.data, { snapEnabled: true, snapToCues: true, snapToFrames: true });
      return [file];
    },
  });
  try {
    const { driver } = app;
    await enterMain(app);
    await waitFor('the band', () => driver.executeScript(`return !!document.querySelector('.tl-phrase-block[data-phrase-id="p0"]')`), 90000);
    await driver.sleep(1000);

    // The drag: 10 s to the right in small pointer moves, then back.
    const target = await driver.findElement({ css: '.tl-phrase-block[data-phrase-id="p0"]' });
    const px = Math.round((DRAG_SECONDS * PPS) / DRAG_MOVES);
    await driver.executeScript(RECORDER + 'window.__bandBench.start();');
    for (const dir of [1, -1]) {
      let a = driver.actions({ async: true }).move({ origin: dir > 0 ? target : Origin.POINTER, x: 0, y: 0 }).press();
      for (let i = 0; i < DRAG_MOVES; i++) a = a.move({ origin: Origin.POINTER, x: dir * px, y: 0, duration: 16 });
      await a.release().perform();
    }
    const drag = await driver.executeScript('return window.__bandBench.stop();');

    // The wheel scroll: one wheel event per frame from the start to the end of the band.
    await driver.manage().setTimeouts({ script: 180000 });
    const scroll = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__bandBench.start();
       const root = document.querySelector('.canvas-timeline-root');
       const vp = document.querySelector('.canvas-viewport').getBoundingClientRect();
       const delta = arguments[0];
       const frames = arguments[1];
       let n = 0;
       const step = () => {
         if (n++ >= frames) return done(window.__bandBench.stop());
         root.dispatchEvent(new WheelEvent('wheel', { deltaY: delta, deltaMode: 0, clientX: vp.left + 200, clientY: vp.top + 100, bubbles: true, cancelable: true }));
         requestAnimationFrame(step);
       };
       requestAnimationFrame(step);`,
      Math.ceil((project(false).timeline.totalDuration * PPS) / SCROLL_FRAMES),
      SCROLL_FRAMES,
    );
    // The scroll must have reached the end of the band for the figures to mean anything.
    const atEnd = await driver.executeScript(
      `const t = document.querySelector('.tl-thumb'); return !!t && Number(t.getAttribute('aria-valuenow')) >= Number(t.getAttribute('aria-valuemax')) - 1;`,
    );
    if (!atEnd) throw new Error('the wheel scroll did not reach the end of the band');
    return { drag, scroll };
  } finally {
    await app.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// The machine may be shared: the two projects are run in turns, and each figure is the lower of
// its rounds (a round slowed by another process does not count against either side).
const ROUNDS = 2;
let failed = false;
try {
  const runs = { small: [], large: [] };
  for (let r = 0; r < ROUNDS; r++) {
    runs.small.push(await runOne(true));
    runs.large.push(await runOne(false));
  }
  const best = (list, key, p) => Math.min(...list.map((x) => pct(x[key].frames, p)));
  const row = (name, key) => {
    const lp = best(runs.large, key, 0.95);
    const sp = best(runs.small, key, 0.95);
    console.log(`${name}: p95 frame ${lp.toFixed(1)} ms beside ${sp.toFixed(1)} ms for the first minute only: ${(lp / sp).toFixed(2)}x (goal <= 1.5x; lower of ${ROUNDS} rounds)`);
  };
  row(`drag ${DRAG_SECONDS} s, ${PHRASES} phrases on ${TRACKS} tracks`, 'drag');
  row('wheel scroll end to end', 'scroll');
  const moves = (list) => list.flatMap((x) => x.drag.moves);
  console.log(
    `pointer move handling during the drag: median ${pct(moves(runs.large), 0.5).toFixed(2)} ms, p99 ${pct(moves(runs.large), 0.99).toFixed(2)} ms (${moves(runs.large).length} moves); first minute only: median ${pct(moves(runs.small), 0.5).toFixed(2)} ms, p99 ${pct(moves(runs.small), 0.99).toFixed(2)} ms`,
  );
} catch (err) {
  failed = true;
  console.error('bench failed:', err);
}
process.exit(failed ? 1 : 0);
