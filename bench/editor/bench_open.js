// Opening a generated project (5,000 phrases unless told otherwise) from its row until the editor
// shows it (the opening back to "idle" and the next frame painted), median of the cold openings,
// beside the file service's read, check and migration of the same file in the same web view;
// then the same opening served by the parsed-project cache. Goals: cold ≤ 1.5× the baseline,
// cached ≤ 0.3×. Options: --phrases N, --rounds N, --goal X (the cold goal), --no-cached, and
// --from-home: each cold opening starts from the home page (the editor closed), as a user opens.
import fs from 'node:fs';
import path from 'node:path';
import { invokeIn, startApp, waitFor } from '../../tests/e2e/harness.js';
import { closedServicesSettings, enterMain } from '../../tests/e2e/session.js';

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && process.argv[at + 1] !== undefined ? Number(process.argv[at + 1]) : fallback;
};
const ROUNDS = option('rounds', 10);
const PHRASES = option('phrases', 5000);
const COLD_GOAL = option('goal', 1.5);
const CACHED = !process.argv.includes('--no-cached');
const FROM_HOME = process.argv.includes('--from-home');
const ID = `55555555-aaaa-4bbb-8ccc-${String(PHRASES).padStart(12, '0')}`;
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

function bigProject() {
  const roles = ['a', 'b', 'c', 'd'].map((id, i) => ({ id, name: `Rôle ${id}`, color: '#a78bfa', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: i }));
  const phrases = [];
  for (let i = 0; i < PHRASES; i++) {
    const s = i * 2;
    phrases.push({
      id: `p${i}`, trackId: i % 4, roleId: roles[i % 4].id, startTime: s, endTime: s + 1.5, text: 'Bonjour à toi, ça va ?',
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: [{ text: 'Bonjour à ', startTime: s, endTime: s + 0.7 }, { text: 'toi, ça va ?', startTime: s + 0.8, endTime: s + 1.5 }],
    });
  }
  return {
    metadata: { id: ID, name: `Banc ${PHRASES}`, createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
    timeline: { mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: PHRASES * 2 + 10, playheadPosition: 0,
      tracks: [0, 1, 2, 3].map((id) => ({ id, name: `Piste ${id + 1}`, isVisible: true, isLocked: false, height: 56 })) },
    phrases, roles, bookmarks: [], loops: [], export: {}, ui: {},
  };
}

const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-bench-open-'));
const settings = await closedServicesSettings(scratch);
const file = path.join(scratch, 'banc.rezeru');
fs.writeFileSync(file, JSON.stringify(bigProject(), null, 2));
const app = await startApp({ wm: true, env: { VELMARIS_TEST_SETTINGS: settings } });
let failed = false;
try {
  const { driver } = app;
  // The opening paints (and the migration yields) on display frames: the main window must be shown.
  await enterMain(app);
  const ok = await invokeIn(driver, 'plugin:sql|execute', {
    db: 'sqlite:projects.db',
    query: 'INSERT INTO projects (id, name, path, app_data_path, last_opened, created_at, updated_at) VALUES ($1, $2, $3, $3, $4, $4, $4)',
    values: [ID, `Banc ${PHRASES}`, file, '2026-01-01T00:00:00.000Z'],
  });
  if (!ok.ok) throw new Error(`row insert failed: ${JSON.stringify(ok)}`);
  await waitFor('the editor hooks', () => driver.executeScript('return !!window.__velmarisEditorBench'), 30000);
  const measure = (clear) =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const b = window.__velmarisEditorBench;
       if (arguments[0]) b.clearCache();
       const t0 = performance.now();
       b.requestOpenProject(arguments[1]).then(() => {
         const wait = () => {
           if (b.phase() !== 'idle' || !document.querySelector('[data-testid="editor-phrase-count"]')) return requestAnimationFrame(wait);
           requestAnimationFrame(() => done(performance.now() - t0));
         };
         wait();
       }, (e) => done('error: ' + e));`,
      clear,
      ID,
    );
  const baseline = () =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const t0 = performance.now();
       window.__velmarisEditorBench.readFile(arguments[0]).then(() => done(performance.now() - t0), (e) => done('error: ' + e));`,
      file,
    );
  const cold = [];
  const base = [];
  const cached = [];
  // The editor's "close the project" link, then the home page without the editor.
  const goHome = () =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       document.querySelector('[data-testid="editor-quit"]')?.click();
       const wait = () => {
         if (location.pathname !== '/' || document.querySelector('[data-testid="editor-phrase-count"]')) return requestAnimationFrame(wait);
         requestAnimationFrame(() => done(true));
       };
       wait();`,
    );
  await measure(true); // warm-up: the editor route's code is loaded once
  for (let i = 0; i < ROUNDS; i++) {
    if (FROM_HOME) await goHome();
    base.push(await baseline());
    cold.push(await measure(true));
  }
  if (CACHED) {
    await measure(false);
    for (let i = 0; i < ROUNDS; i++) cached.push(await measure(false));
  }
  for (const v of [...cold, ...base, ...cached]) if (typeof v !== 'number') throw new Error(String(v));
  const b = median(base);
  const c = median(cold);
  console.log(`open ${PHRASES} phrases${FROM_HOME ? ' from the home page' : ''}, cold:   ${c.toFixed(1)} ms (median of ${ROUNDS})`);
  console.log(`baseline read+check+migrate: ${b.toFixed(1)} ms`);
  console.log(`cold / baseline: ${(c / b).toFixed(2)}x (goal <= ${COLD_GOAL}x)`);
  if (CACHED) {
    const h = median(cached);
    console.log(`open from the parsed-project cache: ${h.toFixed(1)} ms, ${(h / b).toFixed(2)}x the baseline (goal <= 0.3x)`);
  }
} catch (err) {
  failed = true;
  console.error('bench failed:', err);
} finally {
  await app.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
