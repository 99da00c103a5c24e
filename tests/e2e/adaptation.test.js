// The adaptation workspace on the real application, as a new user goes through it: a Spanish and
// an English version of a project, a draft typed in Spanish and saved by switching to English
// (one undo takes it back), two lines pasted into two selected phrases, and a standalone project
// made from the Spanish version: listed on the home page, and after the original is deleted and
// the application restarted it opens with its stem in its own stems folder.
// Screenshots are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { inWindow, invokeIn, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, savedDocument, screenshots, seedLibraryProject } from './session.js';

const screenshot = screenshots('adaptation');
const DB = 'sqlite:projects.db';
const ID = 'p-verone';
const ffmpeg = (...args) => execFileSync('ffmpeg', ['-nostdin', '-v', 'error', ...args]);

const tc = (seconds) => `00:00:${String(seconds).padStart(2, '0')}:00`;
const phrase = (id, roleId, trackId, start, end, text) => ({
  id, roleId, trackId, startTime: start, endTime: end, startTC: tc(start), endTC: tc(end), text,
  formatting: { isBold: false, isItalic: false, hasUnderline: false },
  segments: [{ text, startTime: start, endTime: end }],
});

describe('the adaptation workspace', { timeout: 480000 }, () => {
  let app = null;
  let shared;
  let paths;

  // Both launches share the data, configuration and cache folders.
  async function launch(args = []) {
    await app?.stop();
    app = null;
    app = await startApp({
      wm: true,
      env: { ...shared.env },
      prepare: () => args,
    });
    await enterMain(app);
    return app;
  }

  before(async () => {
    const root = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-adaptation-'));
    const env = {};
    for (const [name, variable] of [['data', 'XDG_DATA_HOME'], ['config', 'XDG_CONFIG_HOME'], ['cache', 'XDG_CACHE_HOME']]) {
      env[variable] = path.join(root, name);
      fs.mkdirSync(env[variable], { recursive: true, mode: 0o700 });
    }
    const script = path.join(root, 'dialogs.jsonl');
    fs.writeFileSync(script, '');
    env.VELMARIS_DIALOG_SCRIPT = script;
    env.VELMARIS_TEST_SETTINGS = await closedServicesSettings(root);
    shared = { root, env };

    const films = path.join(root, 'films');
    const appData = path.join(env.XDG_DATA_HOME, 'app.velmaris');
    const stems = path.join(appData, 'media', 'stems', ID);
    for (const dir of [films, stems]) fs.mkdirSync(dir, { recursive: true });
    const stem = path.join(stems, 'voix.wav');
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=660:duration=1', stem);
    const doc = {
      metadata: { id: ID, name: 'Vérone', status: 'doublage', version: '2.7.0', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z' },
      video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
      timeline: {
        mode: 'rezeru', zoom: 1, pixelsPerSecond: 100, totalDuration: 60, playheadPosition: 0,
        tracks: [0, 1].map((id) => ({ id, name: `Piste ${id + 1}`, isVisible: true, isLocked: false, height: 56 })),
      },
      phrases: [phrase('vo1', 'r1', 0, 1, 3, 'Bonjour'), phrase('vo2', 'r2', 1, 4, 6, 'Salut toi'), phrase('vo3', 'r1', 0, 8, 10, 'Tu viens ?')],
      roles: [
        { id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 },
        { id: 'r2', name: 'Léa', color: '#60a5fa', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 1 },
      ],
      bookmarks: [],
      loops: [],
      export: {},
      ui: {},
      audio: {
        sources: [{ id: 'src-1', kind: 'imported', name: 'Voix', channels: 1, sampleRate: 44100, duration: 1, filePath: stem }],
        stems: [{ id: 'stem-1', sourceId: 'src-1', kind: 'voice', filePath: stem, isMuted: false, isSolo: false, volume: 1, status: 'done' }],
        jobs: [],
      },
    };
    const { user } = seedLibraryProject({ doc, userFile: path.join(films, 'Vérone.rezeru'), appData, env: { ...process.env, ...env, TMPDIR: root }, tmpDir: root, tracksCount: 2 });
    seedPreferences(env.XDG_DATA_HOME);
    paths = { films, appData, stem, user, script, standalone: path.join(films, 'Vérone espagnol.rezeru') };
    await launch([user]);
  });
  after(async () => {
    await app?.stop();
    if (shared) fs.rmSync(shared.root, { recursive: true, force: true });
  });

  const run = (driver, js, ...args) => driver.executeScript(js, ...args);
  // A button by its text (in the page or an open dialog), clicked once enabled.
  const clickButton = (driver, label, timeout = 20000) =>
    waitFor(`the button "${label}"`, () =>
      run(driver, `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
        if (!b) return null; b.click(); return true;`, label), timeout);
  // A searchable choice list found by its label: opened, then the option clicked.
  async function choose(driver, label, option) {
    await waitFor(`the list "${label}"`, () =>
      run(driver, `const l = [...document.querySelectorAll('label')].find((x) => x.textContent.trim() === arguments[0]);
        const el = l && (document.getElementById(l.htmlFor) ?? l.parentElement.querySelector('button, [role="combobox"]'));
        if (!el) return null; el.click(); return true;`, label));
    await waitFor(`the option "${option}"`, () =>
      run(driver, `const o = [...document.querySelectorAll('[role="option"]')].find((x) => x.textContent.trim() === arguments[0]);
        if (!o) return null; o.click(); return true;`, option));
  }
  const pressKey = (driver, init) =>
    run(driver, `document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...arguments[0] }))`, init);
  const saved = (driver, what, ready) => savedDocument(driver, paths.user, what, ready);
  const version = (doc, language) => doc.adaptation?.versions.find((v) => v.language === language);
  const textOf = (doc, language, id) => version(doc, language)?.phrases.find((p) => p.id === id)?.text;
  // A press on a cue of the band (Ctrl held to add it to the selection).
  const clickBlock = (driver, id, ctrl = false) =>
    waitFor(`the cue ${id}`, () =>
      run(driver, `const b = document.querySelector('[data-timeline-cue="' + arguments[0] + '"]'); if (!b) return null;
        const r = b.getBoundingClientRect(); const init = { bubbles: true, cancelable: true, button: 0, pointerId: 1, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, ctrlKey: arguments[1] };
        b.dispatchEvent(new PointerEvent('pointerdown', init)); b.dispatchEvent(new PointerEvent('pointerup', init)); return true;`, id, ctrl));
  const selectedCount = (driver) => run(driver, `return document.querySelector('[data-testid="adaptation-selection-count"]')?.textContent.trim() ?? null`);
  const answerSave = (answer) => fs.appendFileSync(paths.script, `${JSON.stringify({ dialog: 'save', answer })}\n`);

  async function addVersion(driver, language) {
    await choose(driver, 'Langue de l’adaptation', language);
    await clickButton(driver, 'Créer la version');
    await waitFor('the dialog to close', async () => (await run(driver, `return !document.querySelector('[role="dialog"]')`)) || null, 10000);
  }

  test('a Spanish and an English version; a draft saved by the switch, undone in one step; two lines pasted', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the editor route', async () => (await run(driver, 'return location.pathname')) === `/rezeru/${ID}/edit`, 60000);
      await run(driver, `document.querySelector('.mode-trigger').click()`);
      await waitFor('the "Adaptation" mode', () =>
        run(driver, `const m = [...document.querySelectorAll('[role="menuitem"]')].find((x) => x.textContent.trim().startsWith('Adaptation')); if (!m) return null; m.click(); return true;`));
      await waitFor('the start card', () => run(driver, `return !!document.querySelector('[data-testid="adaptation-start"]') || null`), 20000);
      await screenshot(driver, 'start');
      await clickButton(driver, 'Créer la première version');
      await waitFor('the version dialog', () => run(driver, `return document.querySelector('[role="dialog"]')?.textContent.includes('Ajouter une version') || null`), 10000);
      await choose(driver, 'Langue de la VO', 'Français');
      await addVersion(driver, 'Espagnol');
      await waitFor('the Spanish version beside the VO', () => run(driver, `return document.querySelector('[data-testid="adaptation-version-name"]')?.textContent.trim() === 'Adaptation en espagnol' || null`), 20000);
      await run(driver, `[...document.querySelectorAll('[data-testid="adaptation-header"] button')].find((b) => b.textContent.trim() === 'Versions').click()`);
      await clickButton(driver, 'Ajouter une version');
      await addVersion(driver, 'Anglais');
      const created = await saved(driver, 'both versions saved', (d) => d.adaptation?.versions.length === 2);
      const es = version(created, 'es').phrases.map((p) => p.id);
      assert.equal(es.length, 3);

      // Back to Spanish through the command bar, then a draft typed into its first phrase.
      await choose(driver, 'Langue courante', 'ES · Adaptation en espagnol');
      await clickBlock(driver, es[0]);
      await waitFor('one phrase selected', async () => ((await selectedCount(driver))?.startsWith('1 ') ? true : null), 10000);
      const field = await waitFor('the adapted text field', async () => (await driver.findElements({ css: '[data-testid="adaptation-target"], #adaptation-target' }))[0] ?? null, 10000);
      await field.click();
      await field.sendKeys('Hola');
      await screenshot(driver, 'draft');
      await choose(driver, 'Langue courante', 'EN · Adaptation en anglais');
      const drafted = await saved(driver, 'the draft saved by the switch', (d) => textOf(d, 'es', es[0]) === 'Hola');
      assert.equal(version(drafted, 'en').phrases.every((p) => p.text === ''), true);
      await pressKey(driver, { key: 'z', code: 'KeyZ', ctrlKey: true });
      const undone = await saved(driver, 'one undo takes the draft back', (d) => textOf(d, 'es', es[0]) === '');
      assert.equal(version(undone, 'es').phrases.length, 3);

      // Two lines into the last two Spanish phrases.
      await choose(driver, 'Langue courante', 'ES · Adaptation en espagnol');
      await clickBlock(driver, es[1]);
      await clickBlock(driver, es[2], true);
      await waitFor('two phrases selected', async () => ((await selectedCount(driver))?.startsWith('2 ') ? true : null), 10000);
      await run(driver, `document.querySelector('[data-testid="adaptation-paste"]').click()`);
      // The two lines arrive as a paste does: the whole text at once.
      await waitFor('the paste dialog', () =>
        run(driver, `const box = document.querySelector('[data-testid="adaptation-paste-text"]'); if (!box) return null;
          box.focus(); box.value = arguments[0]; box.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' })); return true;`, 'Hola tú\n¿Vienes?'), 10000);
      await clickButton(driver, 'Prévisualiser');
      await waitFor('the two replacements', async () => ((await run(driver, `return document.querySelectorAll('[data-testid="adaptation-paste-row"]').length`)) === 2 ? true : null), 10000);
      await screenshot(driver, 'paste-preview');
      await clickButton(driver, 'Appliquer le collage');
      const pasted = await saved(driver, 'the pasted lines', (d) => textOf(d, 'es', es[2]) === '¿Vienes?');
      assert.deepEqual(version(pasted, 'es').phrases.map((p) => p.text), ['', 'Hola tú', '¿Vienes?']);
    });
  });

  test('a standalone project from the Spanish version keeps its stem once the original is deleted', async () => {
    let newId;
    await inWindow(app, 'main', async (driver) => {
      answerSave(paths.standalone);
      await run(driver, `[...document.querySelectorAll('[data-testid="adaptation-header"] button')].find((b) => b.textContent.trim() === 'Versions').click()`);
      await clickButton(driver, 'Créer un projet à partir de cette version…');
      await waitFor('the standalone file', () => (fs.existsSync(paths.standalone) ? true : null), 30000);
      const doc = JSON.parse(fs.readFileSync(paths.standalone, 'utf8'));
      newId = doc.metadata.id;
      assert.notEqual(newId, ID);
      assert.equal(doc.metadata.name, 'Vérone · Adaptation en espagnol');
      assert.equal(doc.adaptation, undefined);
      assert.deepEqual(doc.phrases.map((p) => p.text), ['', 'Hola tú', '¿Vienes?']);
      const own = path.join(paths.appData, 'media', 'stems', newId, 'voix.wav');
      assert.deepEqual(doc.audio.stems.map((s) => s.filePath), [own]);

      // The library row is written after the files: going home before it would list the
      // library without it (the home page reads the library when it opens).
      await waitFor('the standalone row', async () => {
        const rows = await invokeIn(driver, 'plugin:sql|select', { db: DB, query: 'SELECT id FROM projects WHERE id = $1', values: [newId] });
        return rows.ok?.length === 1 ? true : null;
      }, 30000);

      // Home: the new project is listed; the original is deleted from the library.
      await run(driver, `document.querySelector('.cb-brand')?.click()`);
      const cards = () => run(driver, `return [...document.querySelectorAll('[data-testid="project-card"]')].map((c) => c.dataset.projectName)`);
      await waitFor('the standalone card', async () => ((await cards()).includes('Vérone · Adaptation en espagnol') ? true : null), 30000);
      await screenshot(driver, 'home');
      await run(driver, `document.querySelector('[data-project-name="Vérone"] [data-testid="project-menu-button"]').click()`);
      await waitFor('the delete item', () => run(driver, `const m = document.querySelector('[data-testid="menu-delete"]'); if (!m) return null; m.click(); return true;`));
      await waitFor('the confirmation', () => run(driver, `const b = document.querySelector('[data-testid="confirm-button"]'); if (!b) return null; b.click(); return true;`));
      await waitFor('the original card to go', async () => (!(await cards()).includes('Vérone') ? true : null), 20000);
      await waitFor('the original out of the library', async () => {
        const rows = await invokeIn(driver, 'plugin:sql|select', { db: DB, query: 'SELECT id FROM projects WHERE id = $1', values: [ID] });
        return rows.ok?.length === 0 ? true : null;
      }, 20000);
      await waitFor('the original working copy deleted', () => (!fs.existsSync(path.join(paths.appData, 'projects', `${ID}_working.rezeru`)) ? true : null), 20000);
    });

    await launch([paths.standalone]);
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the standalone project in the editor', async () => (await run(driver, 'return location.pathname')) === `/rezeru/${newId}/edit`, 60000);
      const own = path.join(paths.appData, 'media', 'stems', newId, 'voix.wav');
      assert.ok(fs.existsSync(own), 'the stem is in its own folder');
      const rows = await invokeIn(driver, 'plugin:sql|select', { db: DB, query: 'SELECT id FROM projects WHERE id = $1', values: [newId] });
      assert.deepEqual(rows.ok, [{ id: newId }]);
      await screenshot(driver, 'reopened');
    });
  });
});
