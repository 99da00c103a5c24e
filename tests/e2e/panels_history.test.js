// The "Historique" tab in the real application, on a two-phrase project given at launch, tried as
// a new user would: an edit in the inspector shows as a step of "Actions", and a click on the
// first step brings the text back; a backup made in "Sauvegardes" is listed, and restoring it
// after a further edit puts its text back in the list and on the band's inspector, starts the
// undo history afresh and keeps the replaced state as a new backup. Screenshots are kept in the
// build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { inWindow, insertTextInto, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, screenshots } from './session.js';

const screenshot = screenshots('panels_history');

const PROJECT_ID = '66666666-aaaa-4bbb-8ccc-000000000042';

function project() {
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Épisode 42', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 100, totalDuration: 60, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: [
      { id: 'p1', trackId: 0, roleId: 'r1', startTime: 2, endTime: 4, text: 'Bonjour.', startTC: '00:00:02:00', endTC: '00:00:04:00', formatting: { isBold: false, isItalic: false, hasUnderline: false } },
      { id: 'p2', trackId: 0, roleId: 'r1', startTime: 6, endTime: 8, text: 'Au revoir.', startTC: '00:00:06:00', endTC: '00:00:08:00', formatting: { isBold: false, isItalic: false, hasUnderline: false } },
    ],
    roles: [{ id: 'r1', name: 'JEAN', color: '#F87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
    bookmarks: [],
    loops: [],
    export: {},
    ui: {},
  });
}

async function start() {
  const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-panels-history-'));
  const settings = await closedServicesSettings(scratch);
  const userFile = path.join(scratch, 'Épisode 42.rezeru');
  fs.writeFileSync(userFile, project());
  const app = await startApp({
    wm: true,
    env: { VELMARIS_TEST_SETTINGS: settings },
    prepare: (context) => {
      seedPreferences(context.dirs.data);
      return [userFile];
    },
  });
  const stop = app.stop.bind(app);
  app.stop = async () => {
    await stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  };
  return app;
}

const text = (driver, selector) => driver.executeScript(`return document.querySelector(arguments[0])?.textContent.trim() ?? null`, selector);
const listText = (driver, id) => text(driver, `[data-testid="phrase-list"] [data-phrase-id="${id}"] .pl-text`);
const inspectorText = (driver) => text(driver, '[data-testid="inspector"] .rtf-area');
const clickButton = (driver, scope, label) =>
  driver.executeScript(
    `const b = [...document.querySelectorAll(arguments[0] + ' button')].find((x) => x.textContent.trim() === arguments[1] && !x.disabled);
     if (!b) return false;
     b.scrollIntoView({ block: 'center' });
     b.click();
     return true;`,
    scope,
    label,
  );
const showTab = (driver, label) => driver.executeScript(`document.querySelector('.activity-rail button[aria-label="' + arguments[0] + '"]').click()`, label);

// Selects a phrase in "Dialogues" and types at the end of its text in the inspector.
async function typeInto(driver, id, typed) {
  await showTab(driver, 'Dialogues');
  await waitFor('the phrase list', () => driver.executeScript(`return !!document.querySelector('[data-testid="phrase-list"] [data-phrase-id="${id}"]')`), 15000);
  await driver.findElement(By.css(`[data-testid="phrase-list"] [data-phrase-id="${id}"]`)).click();
  const area = await driver.findElement(By.css('[data-testid="inspector"] .rtf-area'));
  await area.click();
  await driver.executeScript(
    `const a = arguments[0]; const r = document.createRange(); r.selectNodeContents(a); r.collapse(false);
     const s = getSelection(); s.removeAllRanges(); s.addRange(r);`,
    area,
  );
  await insertTextInto(driver, area, typed);
  await driver.executeScript('document.activeElement?.blur()');
}

const historySteps = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.history-tab .ha-entry')].map((b) => b.textContent.replace(/\\s+/g, ' ').trim())`);
const backupRows = (driver) => driver.executeScript(`return document.querySelectorAll('[data-testid="history-backups"] .hb-row').length`);

describe('the history tab', { timeout: 240000 }, () => {
  let app;
  before(async () => {
    app = await start();
    await enterMain(app);
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the project in the editor', async () => (await text(driver, '[data-testid="editor-project-name"]')) === 'Épisode 42', 60000);
      await waitFor('the rows of "Dialogues"', () => driver.executeScript(`return document.querySelectorAll('[data-testid="phrase-list"] .pl-phrase').length === 2`), 30000);
    });
  });
  after(async () => app?.stop());

  test('an edit is a step of "Actions", and a click on the first step brings the text back', async () => {
    await inWindow(app, 'main', async (driver) => {
      await typeInto(driver, 'p1', ' Vite');
      await waitFor('the typed text in the list', async () => (await listText(driver, 'p1')) === 'Bonjour. Vite', 10000);
      await showTab(driver, 'Historique');
      await waitFor('the history tab', () => driver.executeScript(`return !!document.querySelector('.history-tab')`), 15000);
      await waitFor('one undoable step', async () => (await text(driver, '[data-testid="history-undoable"]')) === '1 action annulable', 10000);
      const steps = await historySteps(driver);
      assert.equal(steps.length, 2, JSON.stringify(steps));
      assert.match(steps[1], /Actuel$/);
      await screenshot(driver, 'actions').catch(() => {});
      await driver.executeScript(`document.querySelector('.history-tab .ha-entry').click()`);
      await waitFor('nothing left to undo', async () => (await text(driver, '[data-testid="history-undoable"]')) === '0 actions annulables', 10000);
      await showTab(driver, 'Dialogues');
      await waitFor('the text back in the list', async () => (await listText(driver, 'p1')) === 'Bonjour.', 10000);
    });
  });

  test('a backup made in "Sauvegardes" is restored after a further edit', async () => {
    await inWindow(app, 'main', async (driver) => {
      await typeInto(driver, 'p2', ' Sauvé');
      await waitFor('the text to keep in the list', async () => (await listText(driver, 'p2')) === 'Au revoir. Sauvé', 10000);
      await showTab(driver, 'Historique');
      await waitFor('the history tab', () => clickButton(driver, '.history-tab .ht-switch', 'Sauvegardes'), 15000);
      // The list as it was before (saves may have left backups), then one more, newest first.
      await waitFor('the backup list read', async () => !['Chargement…', null].includes(await text(driver, '[data-testid="history-backups"]')), 15000);
      const existing = await backupRows(driver);
      assert.ok(await clickButton(driver, '.history-tab', 'Créer une sauvegarde'));
      await waitFor('the new backup listed first with its summary', async () => {
        const summary = await text(driver, '[data-testid="history-backups"] .hb-summary');
        return (await backupRows(driver)) === existing + 1 && summary === '2 répliques · 1 rôle · 1:00';
      }, 15000);
      await screenshot(driver, 'backup-made').catch(() => {});

      await typeInto(driver, 'p2', ' Perdu');
      await waitFor('the later edit in the list', async () => (await listText(driver, 'p2')) === 'Au revoir. Sauvé Perdu', 10000);
      await showTab(driver, 'Historique');
      await waitFor('the backups view', () => clickButton(driver, '.history-tab .ht-switch', 'Sauvegardes'), 15000);
      await waitFor('the backup rows', async () => (await backupRows(driver)) === existing + 1, 15000);
      await waitFor('the row\'s "Restaurer"', () => clickButton(driver, '[data-testid="history-backups"] .hb-row:first-child', 'Restaurer'), 15000);
      await waitFor('the question', async () => ((await text(driver, '.hb-confirm')) ?? '').startsWith('Restaurer cette version ?'), 10000);
      await screenshot(driver, 'restore-question').catch(() => {});
      assert.ok(await clickButton(driver, '.hb-confirm', 'Restaurer'));
      // The replaced state was archived first: one more backup.
      await waitFor('the replaced state kept as a backup', async () => (await backupRows(driver)) === existing + 2, 15000);
      await screenshot(driver, 'restored').catch(() => {});
      assert.ok(await clickButton(driver, '.history-tab .ht-switch', 'Actions'));
      await waitFor('a fresh undo history', async () => (await text(driver, '[data-testid="history-undoable"]')) === '0 actions annulables', 10000);
      assert.deepEqual(await historySteps(driver), ['Version restaurée Actuel']);
      await showTab(driver, 'Dialogues');
      await waitFor('the backup\'s text in the list', async () => (await listText(driver, 'p2')) === 'Au revoir. Sauvé', 10000);
      await driver.findElement(By.css('[data-testid="phrase-list"] [data-phrase-id="p2"]')).click();
      await waitFor('the backup\'s text in the inspector', async () => (await inspectorText(driver)) === 'Au revoir. Sauvé', 10000);
    });
  });
});
