// A project's life in the editor of the real application: a file given at launch opens in the
// band workspace without a recovery question, its rail offers only the tabs that open a panel, a
// new phrase is saved to both files, the unsaved changes dialog holds the window close,
// "Ouvrir…" on a copy of a registered project asks before anything is written, and a newer
// working copy is offered for recovery. Screenshots are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { inWindow, invokeIn, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, screenshots } from './session.js';

const screenshot = screenshots('editor');

const HOURS = 3 * 3600 * 1000;

// A project file as an older version of the application wrote it.
function projectText(id, name, phrases = []) {
  return JSON.stringify(
    {
      metadata: { id, name, createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
      video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
      timeline: {
        mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 60, playheadPosition: 0,
        tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
      },
      phrases,
      roles: [{ id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
      bookmarks: [],
      loops: [],
      export: {},
      ui: {},
    },
    null,
    2,
  );
}

const phrase = (id, start, text) => ({
  id, trackId: 0, roleId: 'r1', startTime: start, endTime: start + 2, text,
  formatting: { isBold: false, isItalic: false, hasUnderline: false },
});

function writeAged(file, text, ageMs) {
  fs.writeFileSync(file, text);
  const t = new Date(Date.now() - ageMs);
  fs.utimesSync(file, t, t);
}

async function start(prepare, env = {}) {
  const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-editor-'));
  const settings = await closedServicesSettings(scratch);
  const app = await startApp({
    wm: true,
    recordExit: true,
    env: { VELMARIS_TEST_SETTINGS: settings, ...env(scratch) },
    prepare: (context) => prepare(scratch, context),
  });
  const stop = app.stop.bind(app);
  app.stop = async () => {
    await stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  };
  app.scratch = scratch;
  return app;
}

const pathname = (driver) => driver.executeScript('return location.pathname');
const text = (driver, selector) => driver.executeScript(`return document.querySelector(arguments[0])?.textContent.trim() ?? null`, selector);
const pressKey = (driver, init) =>
  driver.executeScript(`document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...arguments[0] }))`, init);
const clickText = (driver, label) =>
  driver.executeScript(
    `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
     if (b) b.click(); return !!b;`,
    label,
  );
const dataDir = (app) => path.join(app.context.dirs.data, 'app.velmaris');

describe('a file given at launch', { timeout: 180000 }, () => {
  let app;
  let userFile;
  before(async () => {
    app = await start((scratch) => {
      userFile = path.join(scratch, 'Épisode 4.rezeru');
      writeAged(userFile, projectText('11111111-aaaa-4bbb-8ccc-000000000004', 'Épisode 4'), HOURS);
      return [userFile];
    }, () => ({}));
    await enterMain(app);
  });
  after(async () => app?.stop());

  test('opens in the band workspace with no recovery question', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the editor route', async () => (await pathname(driver)) === '/rezeru/11111111-aaaa-4bbb-8ccc-000000000004/edit', 60000);
      await waitFor('the project in the editor', async () => (await text(driver, '[data-testid="editor-project-name"]')) === 'Épisode 4');
      const recovery = await driver.executeScript(`return document.body.textContent.includes('Récupération du projet')`);
      assert.equal(recovery, false);
      // The edit workspace: the band, the rail's "Dialogues" tab and the phrase inspector.
      await waitFor('the band and its panels', async () =>
        driver.executeScript(`return ['edit-workspace-frame', 'phrase-list', 'inspector'].every((id) => document.querySelector('[data-testid="' + id + '"]'))`));
      await screenshot(driver, 'opened-from-launch').catch(() => {});
    });
  });

  test('the rail shows only the tabs that open a panel, in its order', async () => {
    await inWindow(app, 'main', async (driver) => {
      const keys = await driver.executeScript(`return [...document.querySelectorAll('.activity-rail [data-indicator-key]')].map((b) => b.dataset.indicatorKey)`);
      // No comment client here: no "Commentaires" tab.
      assert.deepEqual(keys, ['dialogues', 'roles', 'reperes', 'audio', 'history', 'corrections']);
      const panels = [['roles', '[data-testid="roles-panel"]'], ['reperes', '[data-testid="reperes-panel"]'], ['audio', '[data-testid="audio-tab"]'], ['history', 'section.history-tab'], ['corrections', '[data-testid="corrections-tab"]'], ['dialogues', '[data-testid="phrase-list"]']];
      for (const [key, panel] of panels) {
        await driver.executeScript(`document.querySelector('.activity-rail [data-indicator-key="' + arguments[0] + '"]').click()`, key);
        await waitFor(`the ${key} panel`, () => driver.executeScript(`return !!document.querySelector(arguments[0])`, panel));
        assert.equal(await driver.executeScript(`return document.querySelector('.rail-btn--active')?.dataset.indicatorKey`), key);
      }
      await screenshot(driver, 'rail').catch(() => {});
    });
  });

  test("the rail's labels keep each word whole inside their button; the role name field has room for capital accents", async () => {
    await inWindow(app, 'main', async (driver) => {
      // Each word of a label is drawn on one line and inside its button (a word cut across two
      // lines has two boxes at different heights).
      const cut = await driver.executeScript(`
        const out = [];
        for (const label of document.querySelectorAll('.activity-rail .rail-label')) {
          const button = label.closest('button').getBoundingClientRect();
          const node = label.firstChild;
          const re = /\\S+/g;
          let m;
          while ((m = re.exec(node.textContent))) {
            const range = document.createRange();
            range.setStart(node, m.index);
            range.setEnd(node, m.index + m[0].length);
            const boxes = [...range.getClientRects()].filter((r) => r.width > 0);
            const tops = new Set(boxes.map((r) => Math.round(r.top)));
            if (tops.size !== 1 || boxes.some((r) => r.left < button.left - 0.5 || r.right > button.right + 0.5)) out.push(m[0]);
          }
        }
        return out;`);
      assert.deepEqual(cut, []);
      await driver.executeScript(`document.querySelector('.activity-rail [data-indicator-key="roles"]').click()`);
      const field = await waitFor('the role name field', () => driver.executeScript(`
        const input = document.querySelector('[data-testid="roles-panel"] input.rc-name');
        if (!input) return null;
        const cs = getComputedStyle(input);
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.font = cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
        const accent = ctx.measureText('ÉÀ');
        const tail = ctx.measureText('gj');
        return { line: parseFloat(cs.lineHeight), glyphs: accent.actualBoundingBoxAscent + tail.actualBoundingBoxDescent, height: input.clientHeight };`), 10000);
      assert.ok(field.line >= field.glyphs && field.height >= field.glyphs, JSON.stringify(field));
      await driver.executeScript(`document.querySelector('.activity-rail [data-indicator-key="dialogues"]').click()`);
    });
  });

  test('Enter then Ctrl+S writes the new phrase into the user file and the working copy', async () => {
    await inWindow(app, 'main', async (driver) => {
      await pressKey(driver, { key: 'Enter', code: 'Enter' });
      await waitFor('the new phrase', async () => (await text(driver, '[data-testid="editor-phrase-count"]')) === '1');
      await pressKey(driver, { key: 's', code: 'KeyS', ctrlKey: true });
      const working = path.join(dataDir(app), 'projects');
      await waitFor('both files saved', async () => {
        const user = JSON.parse(fs.readFileSync(userFile, 'utf8'));
        const copies = fs.readdirSync(working).filter((f) => f.endsWith('.rezeru'));
        if (user.phrases.length !== 1 || copies.length !== 1) return false;
        return JSON.parse(fs.readFileSync(path.join(working, copies[0]), 'utf8')).phrases.length === 1;
      });
      await screenshot(driver, 'saved').catch(() => {});
    });
  });

  test('closing a modified window asks; "Annuler" keeps it, "Ne pas sauvegarder" ends with status 0', async () => {
    await inWindow(app, 'main', async (driver) => {
      await pressKey(driver, { key: 'Enter', code: 'Enter' });
      await waitFor('a second phrase', async () => (await text(driver, '[data-testid="editor-phrase-count"]')) === '2');
      await invokeIn(driver, 'plugin:window|close');
      await waitFor('the unsaved dialog', async () => clickText(driver, 'Annuler'), 15000);
      await screenshot(driver, 'unsaved-cancelled').catch(() => {});
      assert.equal(await text(driver, '[data-testid="editor-phrase-count"]'), '2');
      await invokeIn(driver, 'plugin:window|close');
      await waitFor('the unsaved dialog again', async () => clickText(driver, 'Ne pas sauvegarder'), 15000);
    });
    assert.equal(await app.exitStatus(), 0);
    assert.equal(JSON.parse(fs.readFileSync(userFile, 'utf8')).phrases.length, 1);
  });
});

describe('registered projects', { timeout: 180000 }, () => {
  const ID = '22222222-aaaa-4bbb-8ccc-000000000002';
  const RECOVER_ID = '33333333-aaaa-4bbb-8ccc-000000000003';
  let app;
  let userFile;
  let copyFile;
  let recoverFile;
  let recoverWorking;
  before(async () => {
    app = await start((scratch, context) => {
      userFile = path.join(scratch, 'Pilote.rezeru');
      copyFile = path.join(scratch, 'Pilote copie.rezeru');
      recoverFile = path.join(scratch, 'Série.rezeru');
      writeAged(userFile, projectText(ID, 'Pilote'), HOURS);
      fs.writeFileSync(copyFile, projectText(ID, 'Pilote', [phrase('c1', 1, 'Copie')]));
      writeAged(recoverFile, projectText(RECOVER_ID, 'Série', [phrase('a1', 1, 'Bonjour')]), HOURS);
      const projects = path.join(context.dirs.data, 'app.velmaris', 'projects');
      fs.mkdirSync(projects, { recursive: true });
      recoverWorking = path.join(projects, 'Serie_33333333.rezeru');
      // The working copy, written 3 s after the user's file, holds another phrase.
      writeAged(recoverWorking, projectText(RECOVER_ID, 'Série', [phrase('a1', 1, 'Bonjour'), phrase('a2', 5, 'Au revoir')]), HOURS - 3000);
    }, (scratch) => {
      const script = path.join(scratch, 'dialogs.jsonl');
      const answers = [path.join(scratch, 'Pilote copie.rezeru')];
      fs.writeFileSync(script, answers.map((answer) => `${JSON.stringify({ dialog: 'open', answer })}\n`).join(''));
      return { VELMARIS_DIALOG_SCRIPT: script };
    });
    await enterMain(app);
    await inWindow(app, 'main', async (driver) => {
      const db = 'sqlite:projects.db';
      const insert = (id, name, p, w) =>
        invokeIn(driver, 'plugin:sql|execute', {
          db,
          query: 'INSERT INTO projects (id, name, path, app_data_path, last_opened, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $5, $5)',
          values: [id, name, p, w, '2026-01-01T00:00:00.000Z'],
        });
      assert.ok((await insert(RECOVER_ID, 'Série', recoverFile, recoverWorking)).ok);
      assert.ok((await insert(ID, 'Pilote', userFile, userFile)).ok);
    });
  });
  after(async () => app?.stop());

  test('a working copy 3 s newer with another phrase is offered for recovery', async () => {
    await inWindow(app, 'main', async (driver) => {
      // The registered project is opened by id, as the home page's card opens it.
      await waitFor('the home route', async () => {
        const path_ = await pathname(driver);
        return path_ === '/' || path_ === '/index.html';
      }, 30000);
      await driver.executeScript(`window.__velmarisEditorBench.requestOpenProject(arguments[0])`, RECOVER_ID);
      await waitFor('the recovery question', () => driver.executeScript(`return document.body.textContent.includes('Récupération du projet « Série »')`), 60000);
      await screenshot(driver, 'recovery').catch(() => {});
      assert.ok(await clickText(driver, "Récupérer l'auto-backup"));
      await waitFor('the recovered project', async () => (await text(driver, '[data-testid="editor-phrase-count"]')) === '2', 30000);
    });
  });

  test('"Ouvrir…" on a copy of a registered project shows the conflict dialog and writes nothing', async () => {
    const projects = path.join(dataDir(app), 'projects');
    const before = fs.readdirSync(projects).sort();
    const userBefore = fs.readFileSync(userFile, 'utf8');
    await inWindow(app, 'main', async (driver) => {
      await driver.executeScript(`document.querySelector('[data-menu="Fichier"]').click()`);
      await waitFor('the file menu', () => driver.executeScript(`return !!document.querySelector('[data-menu-item="open"]')`));
      await driver.executeScript(`document.querySelector('[data-menu-item="open"]').click()`);
      await waitFor('the conflict dialog', () => driver.executeScript(`return document.body.textContent.includes('Ce projet existe déjà.')`), 20000);
      await screenshot(driver, 'open-conflict').catch(() => {});
    });
    assert.deepEqual(fs.readdirSync(projects).sort(), before);
    assert.equal(fs.readFileSync(userFile, 'utf8'), userBefore);
  });
});
