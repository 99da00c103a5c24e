// Start-up failures of the real binary: before any window exists, and those it starts through.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { appBinary, execFileAsync, inWindow, invokeIn, startApp, testEnvironment } from './harness.js';

test('without a display the start-up stops with status 101 and says why', async () => {
  const context = testEnvironment('');
  const env = { ...context.env };
  delete env.DISPLAY;
  try {
    await execFileAsync(appBinary, [], { env, timeout: 30000 });
    assert.fail('the application started without a display');
  } catch (err) {
    assert.equal(err.code, 101, `status ${err.code}, stderr: ${err.stderr}`);
    assert.match(err.stderr, /error while building the application: cannot open the display/);
  } finally {
    context.remove();
  }
});

test('an unreadable projects.db is set aside, the application opens on a fresh one and the report says so', async () => {
  const garbage = 'not a database '.repeat(600);
  const app = await startApp({
    prepare: (context) => {
      const folder = path.join(context.dirs.config, 'app.velmaris');
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, 'projects.db'), garbage);
    },
  });
  try {
    await inWindow(app, 'main', async (driver) => {
      const report = await invokeIn(driver, 'get_migration_report');
      const said = /^La liste des projets \(projects\.db\) était illisible : elle a été mise de côté sous "([^"]+)"/.exec(report.ok ?? '');
      assert.ok(said, JSON.stringify(report));
      assert.equal(path.dirname(said[1]), path.join(app.context.dirs.data, 'app.velmaris', 'backups'));
      assert.equal(fs.readFileSync(said[1], 'utf8'), garbage);
      // The orphan clean-ups stay held, at this start and the next ones, while it is kept there.
      assert.equal(report.ok.split('\n').at(-1), `Nettoyage des fichiers orphelins suspendu : une liste des projets mise de côté reste sous "${said[1]}"`);
      const rows = await invokeIn(driver, 'plugin:sql|select', { db: 'sqlite:projects.db', query: 'SELECT count(*) AS n FROM projects' });
      assert.deepEqual(rows, { ok: [{ n: 0 }] });
    });
  } finally {
    await app.stop();
  }
});
