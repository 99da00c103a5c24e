// The projects database through IPC into the page, each figure beside the same work in the
// sqlite3 shell in the same run:
//   1. `select` of 10,000 rows (median of 5) beside `sqlite3 -json` running the same query;
//   2. 1,000 single-row inserts, one call each, beside the same statements in one sqlite3
//      process, in five alternated rounds of 200.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { invokeIn, startApp } from '../../tests/e2e/harness.js';

const run = promisify(execFile);
const ROWS = 10000;
const INSERTS = 1000;
const INSERT_ROUNDS = 5;
const ROUNDS = 5;
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const ms = (v) => `${v.toFixed(1)} ms`;

async function timed(f) {
  const t = performance.now();
  await f();
  return performance.now() - t;
}

const app = await startApp();
try {
  const driver = app.driver;
  await driver.switchTo().window(app.windows.main);
  const db = 'sqlite:projects.db';
  const file = path.join(app.context.dirs.config, 'app.velmaris', 'projects.db');
  const fill = await invokeIn(driver, 'plugin:sql|execute', {
    db,
    query: `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS})
            INSERT INTO projects (id, name, path, app_data_path, duration, tracks_count, video_path, status)
            SELECT 'id-' || i, 'Projet ' || i, '/films/projet-' || i || '.rezeru', '/data/projects/' || i || '.rezeru',
                   '1234.5', i % 8, '/films/video-' || i || '.mp4', 'en-cours' FROM n`,
  });
  if (!fill.ok) throw new Error(JSON.stringify(fill));
  const query = 'SELECT * FROM projects ORDER BY last_opened DESC';

  // 1. select into the page: the reply parsed into objects, as the interface receives it.
  const pageTimes = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const h = window.webkit.messageHandlers.velmaris;
    const message = JSON.stringify({ cmd: 'plugin:sql|select', args: { db: '${db}', query: '${query}', values: [] } });
    (async () => {
      const out = [];
      await h.postMessage(message);
      for (let r = 0; r < ${ROUNDS}; r++) {
        const t = performance.now();
        const rows = JSON.parse(await h.postMessage(message)).ok;
        if (rows.length !== ${ROWS}) throw new Error('rows: ' + rows.length);
        out.push(performance.now() - t);
      }
      return out;
    })().then(done, (e) => done(String(e)));`);
  if (!Array.isArray(pageTimes)) throw new Error(`select bench failed: ${pageTimes}`);
  const shellTimes = [];
  await run('sqlite3', ['-json', file, query], { maxBuffer: 64 << 20 });
  for (let r = 0; r < ROUNDS; r++) shellTimes.push(await timed(() => run('sqlite3', ['-json', file, query], { maxBuffer: 64 << 20 })));
  const page = median(pageTimes);
  const shell = median(shellTimes);
  console.log(`select ${ROWS} rows into the page: ${ms(page)}; sqlite3 -json: ${ms(shell)}; ratio ${(page / shell).toFixed(2)}x (goal < 2x)`);

  // 2. single-row inserts, one IPC call each, beside the same statements in one sqlite3 process
  // on a copy of the database. Every insert is a commit, so both sides wait on the disk's
  // flushes, whose time varies from one moment to the next by 2× and more here: the two alternate
  // in rounds and the ratio is the median of the rounds' ratios. Each round also times as many
  // round trips of a command that does nothing (plugin:app|version): the page's IPC floor that
  // no host work can go under.
  const copy = path.join(app.context.dirs.tmp, 'baseline.db');
  fs.copyFileSync(file, copy);
  const pageInserts = (round) => driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const h = window.webkit.messageHandlers.velmaris;
    (async () => {
      const t = performance.now();
      for (let i = 0; i < ${INSERTS / INSERT_ROUNDS}; i++) {
        const id = 'ipc-${round}-' + i;
        const reply = JSON.parse(await h.postMessage(JSON.stringify({ cmd: 'plugin:sql|execute', args: {
          db: '${db}', query: 'INSERT INTO projects (id, name, path) VALUES ($1, $2, $3)',
          values: [id, 'Projet ' + id, '/films/' + id + '.rezeru'] } })));
        if (!reply.ok) throw new Error(JSON.stringify(reply));
      }
      return performance.now() - t;
    })().then(done, (e) => done(String(e)));`);
  const roundTrips = () => driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const h = window.webkit.messageHandlers.velmaris;
    (async () => {
      const t = performance.now();
      for (let i = 0; i < ${INSERTS / INSERT_ROUNDS}; i++) await h.postMessage(JSON.stringify({ cmd: 'plugin:app|version', args: {} }));
      return performance.now() - t;
    })().then(done, (e) => done(String(e)));`);
  const shellInserts = (round) => {
    const statements = Array.from({ length: INSERTS / INSERT_ROUNDS }, (_, i) =>
      `INSERT INTO projects (id, name, path) VALUES ('sh-${round}-${i}', 'Projet ${i}', '/films/sh-${round}-${i}.rezeru');`).join('\n');
    const script = path.join(app.context.dirs.tmp, `inserts-${round}.sql`);
    fs.writeFileSync(script, statements);
    return timed(() => run('sqlite3', [copy, `.read ${script}`]));
  };
  let insertMs = 0;
  let shellMs = 0;
  let tripMs = 0;
  const ratios = [];
  for (let round = 0; round < INSERT_ROUNDS; round++) {
    const ours = await pageInserts(round);
    if (typeof ours !== 'number') throw new Error(`insert bench failed: ${ours}`);
    const theirs = await shellInserts(round);
    const trips = await roundTrips();
    if (typeof trips !== 'number') throw new Error(`round trips failed: ${trips}`);
    insertMs += ours;
    shellMs += theirs;
    tripMs += trips;
    ratios.push(ours / theirs);
  }
  console.log(`${INSERTS} single-row inserts through IPC: ${ms(insertMs)}; one sqlite3 process per round: ${ms(shellMs)}; ` +
    `ratio ${median(ratios).toFixed(2)}x, median of ${INSERT_ROUNDS} alternated rounds (goal <= 1.2x); ` +
    `the same number of empty round trips from the page: ${ms(tripMs)}, so at best ${((shellMs + tripMs) / shellMs).toFixed(2)}x`);
} finally {
  await app.stop();
}
