// Scrolls the "Dialogues" list of a 5,000-phrase project (under 400 loops) from top to bottom in
// the application's own web view, 200 px per display frame (12,000 px/s, a fast fling), and
// counts the frames whose work (the list's scroll handling, its rows' update, style and layout)
// goes over 16 ms; the same scroll of the list emptied by a search that matches nothing is the
// baseline measured in the same run, beside a bare scroller of the list's size and height laid over
// it (what the browser's own scrolling and the forced style and layout cost with no rows at all;
// the emptied list no longer scrolls, so it leaves that cost out). Frames the display missed (an interval over 1.5 times the
// median) are counted too.
// Goal: no frame over 16 ms at 5,000 phrases.
import fs from 'node:fs';
import path from 'node:path';
import { inWindow, seedPreferences, startApp, waitFor } from '../../tests/e2e/harness.js';
import { closedServicesSettings, enterMain } from '../../tests/e2e/session.js';

const PHRASES = 5000;
const LOOPS = 400;
const STEP_PX = 200;
const GOAL_MS = 16;
const ID = '77777777-aaaa-4bbb-8ccc-000000005000';

function bigProject() {
  const roles = ['a', 'b', 'c', 'd', 'e', 'f'].map((id, i) => ({ id, name: `RÔLE ${id.toUpperCase()}`, color: '#a78bfa', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: i }));
  const phrases = [];
  for (let i = 0; i < PHRASES; i++) {
    const s = i * 2;
    phrases.push({
      id: `p${i}`, trackId: i % 4, roleId: roles[i % roles.length].id, startTime: s, endTime: s + 1.5,
      text: `Réplique ${i} : bonjour à toi, ça va ?`, formatting: { isBold: false, isItalic: false, hasUnderline: false },
    });
  }
  // Loops of 20 s every 25 s: most phrases under a loop header, some standalone.
  const loops = Array.from({ length: LOOPS }, (_, i) => ({ id: `l${i}`, label: `Boucle ${i + 1}`, autoNumber: i + 1, startTime: i * 25, endTime: i * 25 + 20 }));
  return {
    metadata: { id: ID, name: 'Banc liste', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
    timeline: { mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: PHRASES * 2 + 10, playheadPosition: 0,
      tracks: [0, 1, 2, 3].map((id) => ({ id, name: `Piste ${id + 1}`, isVisible: true, isLocked: false, height: 56 })) },
    phrases, roles, bookmarks: [], loops, export: {}, ui: {},
  };
}

// Runs in the page: one scroll step per frame until the bottom (or `frames` steps), answering the
// work of each frame and the intervals between frames.
const SCROLL = `
  const [frames, step, bare, done] = [arguments[0], arguments[1], arguments[2] === true, arguments[arguments.length - 1]];
  const list = document.querySelector('[data-testid="phrase-list"] .vlist');
  let target = list ?? document.querySelector('[data-testid="phrase-list"]');
  if (bare) {
    const r = list.getBoundingClientRect();
    target = document.createElement('div');
    target.style.cssText = 'position:fixed;overflow-y:auto;contain:strict;z-index:9999;background:#000;' +
      'left:' + r.left + 'px;top:' + r.top + 'px;width:' + r.width + 'px;height:' + r.height + 'px';
    const inner = document.createElement('div');
    inner.style.height = list.scrollHeight + 'px';
    target.appendChild(inner);
    document.body.appendChild(target);
  }
  target.scrollTop = 0;
  const work = [];
  const script = [];
  const intervals = [];
  let last = null;
  let n = 0;
  const settle = () => new Promise((r) => queueMicrotask(r));
  const frame = async (now) => {
    if (last !== null) intervals.push(now - last);
    last = now;
    const t0 = performance.now();
    target.scrollTop += step;
    target.dispatchEvent(new Event('scroll'));
    // The list's state changes flush in microtasks; then style and layout are forced.
    for (let i = 0; i < 4; i++) await settle();
    const t1 = performance.now();
    void target.getBoundingClientRect();
    void document.body.offsetHeight;
    work.push(performance.now() - t0);
    script.push(t1 - t0);
    n++;
    const bottom = target.scrollTop + target.clientHeight >= target.scrollHeight - 1;
    if ((frames === null && !bottom) || (frames !== null && n < frames)) requestAnimationFrame(frame);
    else {
      if (bare) target.remove();
      done({ work, script, intervals, rows: document.querySelectorAll('[data-testid="phrase-list"] .pl-phrase, [data-testid="phrase-list"] .pl-loop').length, height: target.scrollHeight });
    }
  };
  requestAnimationFrame(frame);`;

function summary(run) {
  const sorted = [...run.work].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const iv = [...run.intervals].sort((a, b) => a - b);
  const medianInterval = iv[Math.floor(iv.length / 2)] ?? 16.7;
  const js = [...run.script].sort((a, b) => a - b);
  return {
    scriptP95: js[Math.min(js.length - 1, Math.floor(0.95 * js.length))],
    frames: run.work.length,
    median: at(0.5),
    p95: at(0.95),
    max: sorted[sorted.length - 1],
    over: run.work.filter((w) => w > GOAL_MS).length,
    missed: run.intervals.filter((v) => v > 1.5 * medianInterval).length,
    rows: run.rows,
    height: run.height,
  };
}

const line = (name, s) =>
  `phrase-list-scroll: ${name}: ${s.frames} frames, work median ${s.median.toFixed(2)} ms, p95 ${s.p95.toFixed(2)} ms, ` +
  `max ${s.max.toFixed(2)} ms (script p95 ${s.scriptP95.toFixed(2)} ms, the rest style and layout), over ${GOAL_MS} ms: ${s.over}, missed display frames: ${s.missed}`;

const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-bench-list-'));
const settings = await closedServicesSettings(scratch);
const file = path.join(scratch, 'banc-liste.rezeru');
fs.writeFileSync(file, JSON.stringify(bigProject()));
const app = await startApp({
  wm: true,
  env: { VELMARIS_TEST_SETTINGS: settings },
  prepare: (context) => {
    seedPreferences(context.dirs.data);
    return [file];
  },
});
let failed = false;
try {
  await enterMain(app);
  await inWindow(app, 'main', async (driver) => {
    await driver.manage().setTimeouts({ script: 180000 });
    await waitFor('the list of the big project', () =>
      driver.executeScript(`return document.querySelectorAll('[data-testid="phrase-list"] .vlist .pl-phrase').length > 0`), 120000, 200);
    await driver.executeAsyncScript(SCROLL, 30, STEP_PX); // warm-up: the rows' code paths once
    const full = summary(await driver.executeAsyncScript(SCROLL, null, STEP_PX));
    const bare = summary(await driver.executeAsyncScript(SCROLL, null, STEP_PX, true));
    // The same scroll, as many frames, of the list emptied by a search.
    await driver.executeScript(
      `const i = document.querySelector('[data-testid="phrase-list"] input[type="search"]');
       i.value = 'aucune réplique ne contient ce texte'; i.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await waitFor('the empty list', () => driver.executeScript(`return !!document.querySelector('[data-testid="phrase-list-empty"]')`), 20000);
    const empty = summary(await driver.executeAsyncScript(SCROLL, full.frames, STEP_PX));
    console.log(`phrase-list-scroll: ${PHRASES} phrases under ${LOOPS} loops, ${full.height} px scrolled by ${STEP_PX} px a frame, at most ${full.rows} rows in the page`);
    console.log(line(`${PHRASES} phrases`, full));
    console.log(line('baseline (empty list)', empty));
    console.log(line('baseline (bare scroller of the same height)', bare));
    console.log(`phrase-list-scroll: frames over ${GOAL_MS} ms: ${full.over} beside ${empty.over} for the empty list and ${bare.over} for the bare scroller (goal: 0); ` +
      `work p95 ratio ${(full.p95 / Math.max(empty.p95, 0.01)).toFixed(1)}`);
  });
} catch (err) {
  failed = true;
  console.error('phrase-list-scroll failed:', err);
} finally {
  await app.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
