// The desktop plug-ins from the pages of the real application: the projects database, files of
// the data folder, a scripted open dialog, a second launch reaching the first instance, and the
// title bar's window operations under a window manager.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appBinary, execFileAsync, inWindow, invokeIn, startApp, waitFor } from './harness.js';

describe('desktop plug-ins', () => {
  let app;
  let scratch;
  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmaris-e2e-plugins-'));
    const script = path.join(scratch, 'dialogs.jsonl');
    fs.writeFileSync(script, `${JSON.stringify({ dialog: 'open', answer: '/films/episode-1.rezeru' })}\n`);
    app = await startApp({ wm: true, env: { VELMARIS_DIALOG_SCRIPT: script } });
  });
  after(async () => {
    await app?.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('the page inserts and selects a project row', async () => {
    await inWindow(app, 'main', async (driver) => {
      const db = 'sqlite:projects.db';
      const insert = await invokeIn(driver, 'plugin:sql|execute', {
        db,
        query: 'INSERT INTO projects (id, name, path, last_opened, created_at, updated_at) VALUES ($1, $2, $3, $4, $4, $4)',
        values: ['p-1', "L'épisode « 1 »", '/films/episode-1.rezeru', '2026-01-01T00:00:00.000Z'],
      });
      assert.deepEqual(insert, { ok: { rowsAffected: 1, lastInsertId: 1 } });
      const rows = await invokeIn(driver, 'plugin:sql|select', { db, query: 'SELECT * FROM projects WHERE id = $1', values: ['p-1'] });
      assert.equal(rows.ok.length, 1);
      assert.equal(rows.ok[0].name, "L'épisode « 1 »");
      assert.equal(rows.ok[0].type, 'br');
      assert.equal(rows.ok[0].is_cloud, 0);
      const again = await invokeIn(driver, 'plugin:sql|execute', {
        db, query: 'INSERT INTO projects (id, name, path) VALUES ($1, $2, $3)', values: ['p-1', 'x', 'y'] });
      assert.match(again.error, /UNIQUE constraint failed: projects\.id/);
    });
    assert.ok(fs.existsSync(path.join(app.context.dirs.config, 'app.velmaris', 'projects.db')));
  });

  test('the page writes and reads a text file of the data folder', async () => {
    const file = path.join(app.context.dirs.data, 'app.velmaris', 'settings', 'note.txt');
    await inWindow(app, 'main', async (driver) => {
      assert.deepEqual(await invokeIn(driver, 'plugin:fs|mkdir', { path: path.dirname(file), options: { recursive: true } }), { ok: null });
      assert.deepEqual(await invokeIn(driver, 'plugin:fs|write_text_file', { path: file, data: 'Bonjour ✓' }), { ok: null });
      assert.deepEqual(await invokeIn(driver, 'plugin:fs|read_text_file', { path: file }), { ok: 'Bonjour ✓' });
    });
    assert.equal(fs.readFileSync(file, 'utf8'), 'Bonjour ✓');
  });

  test('a scripted open dialog answers without blocking', async () => {
    await inWindow(app, 'main', async (driver) => {
      const options = { filters: [{ name: 'Projets', extensions: ['rezeru'] }] };
      assert.deepEqual(await invokeIn(driver, 'plugin:dialog|open', { options }), { ok: '/films/episode-1.rezeru' });
      assert.deepEqual(await invokeIn(driver, 'plugin:dialog|open', { options }), { error: 'no scripted answer left for dialog open' });
    });
  });

  test('a second launch with a file hands it to the first instance and exits 0', async () => {
    const project = path.join(app.context.dirs.home, 'Épisode 2.rezeru');
    fs.writeFileSync(project, '{}');
    await inWindow(app, 'main', async (driver) => {
      await driver.executeScript(`
        window.__opened = [];
        // Stays in place when the page's own event module installs its sink again later.
        let inner = window.__velmaris_event;
        const record = (name, payload) => {
          if (name === 'open-project-file') window.__opened.push(JSON.parse(payload).path);
          if (typeof inner === 'function') inner(name, payload);
        };
        Object.defineProperty(window, '__velmaris_event', {
          configurable: true, get: () => record, set: (f) => { if (f !== record) inner = f; } });`);
      const started = Date.now();
      const link = 'velmaris://invite/abc?token=secret';
      const { stdout, stderr } = await execFileAsync(appBinary, [project, link], { env: app.context.env, timeout: 20000 });
      assert.ok(Date.now() - started < 20000, `${stdout}${stderr}`);
      const opened = await waitFor('open-project-file in the first instance', async () => {
        const seen = await driver.executeScript('return window.__opened');
        return seen.length ? seen : null;
      });
      assert.deepEqual(opened, [project]);
      assert.deepEqual(await invokeIn(driver, 'consume_pending_open_files'), { ok: [project] });
      assert.deepEqual(await invokeIn(driver, 'plugin:deep-link|get_current'), { ok: [link] });
    });
  });

  test('the deep-link scheme is registered with a desktop entry', async () => {
    const entry = path.join(app.context.dirs.data, 'applications', 'velmaris-handler.desktop');
    await waitFor('the desktop entry', async () => fs.existsSync(entry));
    const text = fs.readFileSync(entry, 'utf8');
    assert.match(text, /^MimeType=x-scheme-handler\/velmaris;$/m);
    assert.match(text, /^Exec=".*\/velmaris" %u$/m);
  });

  test('minimise and maximise change what the window reports', async () => {
    await inWindow(app, 'splashscreen', async (driver) => {
      assert.deepEqual(await invokeIn(driver, 'show_splashscreen_window'), { ok: null });
      await waitFor('visible', async () => (await invokeIn(driver, 'plugin:window|is_visible')).ok === true);
      assert.deepEqual(await invokeIn(driver, 'plugin:window|is_maximized'), { ok: false });
      assert.deepEqual(await invokeIn(driver, 'plugin:window|toggle_maximize'), { ok: null });
      await waitFor('maximised', async () => (await invokeIn(driver, 'plugin:window|is_maximized')).ok === true, 10000);
      const size = await invokeIn(driver, 'plugin:window|inner_size');
      assert.ok(size.ok.width > 600, JSON.stringify(size));
      assert.deepEqual(await invokeIn(driver, 'plugin:window|toggle_maximize'), { ok: null });
      await waitFor('restored', async () => (await invokeIn(driver, 'plugin:window|is_maximized')).ok === false, 10000);
      assert.deepEqual(await invokeIn(driver, 'plugin:window|minimize'), { ok: null });
      await waitFor('minimised', async () => (await invokeIn(driver, 'plugin:window|is_minimized')).ok === true, 10000);
      assert.deepEqual(await invokeIn(driver, 'plugin:window|show'), { error: 'Command plugin:window|show not allowed by ACL' });
    });
  });
});
