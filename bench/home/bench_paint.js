// The home route, from the creation of its page until its grid is painted: median of 10
// entries into a library of 500 projects (200 of them episodes of 20 series), beside the same
// entries into an empty library (until its empty block is painted), in the same web view.
// Goal: under 2x.
import fs from 'node:fs';
import path from 'node:path';
import { invokeIn, seedPreferences, startApp, waitFor } from '../../tests/e2e/harness.js';
import { closedServicesSettings, enterMain } from '../../tests/e2e/session.js';

const ROUNDS = 10;
const PROJECTS = 500;
const SERIES = 20;
const EPISODES = 10; // per series
const LOOSE = PROJECTS - SERIES * EPISODES;
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-bench-home-'));
const settings = await closedServicesSettings(scratch);
const files = path.join(scratch, 'projets');
fs.mkdirSync(files);
// Every row names a file that exists, as a real library does: the start-up existence check reads them all.
for (let i = 1; i <= PROJECTS; i++) fs.writeFileSync(path.join(files, `p${i}.rezeru`), '{}');

let dataHome;
const app = await startApp({
  wm: true,
  env: { VELMARIS_TEST_SETTINGS: settings },
  prepare: (context) => {
    dataHome = context.dirs.data;
    seedPreferences(context.dirs.data);
    return [];
  },
});
let failed = false;
try {
  const { driver } = app;
  await enterMain(app);
  await waitFor('the home hooks', () => driver.executeScript('return !!window.__velmarisHomeBench'), 30000);

  // One entry: leave for the editor route of a project that does not exist, let it settle, then
  // come back; the time runs from the creation of the home page (its mark) to the end of the
  // first frame that paints a window full of cards (or the empty block), then to the frame after
  // the one holding every card.
  const enter = (want) =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const [kind, items] = arguments;
       const hook = window.__velmarisHomeBench;
       // The grid is painted once the window is full of cards (or every card is there).
       const complete = () => {
         if (kind === 'empty') return !!document.querySelector('[data-testid="home-empty"]');
         const grid = document.querySelector('[data-testid="home-grid"]');
         const last = grid?.lastElementChild;
         if (!last) return false;
         return grid.children.length === items || last.getBoundingClientRect().top > grid.parentElement.getBoundingClientRect().bottom;
       };
       const all = () => kind === 'empty' || document.querySelector('[data-testid="home-grid"]')?.children.length === items;
       hook.goto('/rezeru/bench-away/edit').then(() => setTimeout(() => {
         if (document.querySelector('[data-testid="home-page"]')) return done('error: the home page stayed');
         performance.clearMarks('velmaris-home-mount');
         hook.goto('/').catch((e) => done('error: ' + e));
         let painted = null;
         let drawn = 0;
         const since = () => performance.now() - (performance.getEntriesByName('velmaris-home-mount').at(-1)?.startTime ?? NaN);
         const check = () => {
           if (painted === null && !complete()) return requestAnimationFrame(check);
           // A task queued from the frame's callbacks runs once that frame is painted.
           if (painted === null) {
             drawn = document.querySelector('[data-testid="home-grid"]')?.children.length ?? 0;
             return setTimeout(() => ((painted = since()), requestAnimationFrame(check)));
           }
           if (!all()) return requestAnimationFrame(check);
           requestAnimationFrame(() => done(Number.isNaN(painted) ? 'error: no mount mark' : [painted, since(), drawn]));
         };
         requestAnimationFrame(check);
       }, 400), (e) => done('error: ' + e));`,
      want.kind,
      want.items ?? 0,
    );
  const rounds = async (want) => {
    await enter(want); // warm-up
    const out = [];
    for (let i = 0; i < ROUNDS; i++) out.push(await enter(want));
    for (const v of out) if (!Array.isArray(v)) throw new Error(String(v));
    return out;
  };

  const empty = await rounds({ kind: 'empty' });

  const seriesDir = path.join(dataHome, 'app.velmaris', 'series');
  fs.mkdirSync(seriesDir, { recursive: true });
  const at = '2026-01-01T00:00:00.000Z';
  for (let s = 1; s <= SERIES; s++) {
    const id = `bench-series-${String(s).padStart(2, '0')}`;
    fs.writeFileSync(path.join(seriesDir, `${id}.json`), JSON.stringify({ version: '1.0.0', id, name: `Série ${s}`, createdAt: at, updatedAt: at, roles: [], customSigns: [] }));
  }
  const insert = await invokeIn(driver, 'plugin:sql|execute', {
    db: 'sqlite:projects.db',
    query: `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${PROJECTS})
      INSERT INTO projects (id, name, path, app_data_path, last_opened, duration, tracks_count, status, parent_id, type, created_at, updated_at)
      SELECT printf('bench-%04d', i), printf('Projet %d', i), $1 || printf('/p%d.rezeru', i), $1 || printf('/p%d.rezeru', i),
        strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d minutes', i)), '12min 30s', 2,
        CASE i % 3 WHEN 0 THEN 'doublage' WHEN 1 THEN 'termine' ELSE 'en-preparation' END,
        CASE WHEN i <= ${SERIES * EPISODES} THEN printf('bench-series-%02d', (i - 1) / ${EPISODES} + 1) ELSE NULL END,
        'br', $2, $2 FROM n`,
    values: [files, at],
  });
  if (!insert.ok) throw new Error(`row insert failed: ${JSON.stringify(insert)}`);

  const full = await rounds({ kind: 'grid', items: SERIES + LOOSE });
  const e = median(empty.map((v) => v[0]));
  const f = median(full.map((v) => v[0]));
  const whole = median(full.map((v) => v[1]));
  console.log(`home first paint, ${PROJECTS} projects in ${SERIES} series: ${f.toFixed(1)} ms (median of ${ROUNDS})`);
  console.log(`baseline, empty library: ${e.toFixed(1)} ms`);
  console.log(`library / empty: ${(f / e).toFixed(2)}x (goal < 2x)`);
  console.log(`every card of the library drawn: ${whole.toFixed(1)} ms`);
  console.log(`cards in the first painted frame: ${median(full.map((v) => v[2]))}`);
} catch (err) {
  failed = true;
  console.error('bench failed:', err);
} finally {
  await app.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
