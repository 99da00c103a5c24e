// The "Repères" tab and the search panel in the real application, tried as a new user would, on a
// three-phrase project given at launch: a bookmark added at the playhead and renamed in "Plans",
// a loop created in "Boucles" whose start typed after its end is refused; "Édition > Remplacer…"
// finds the matches, "Remplacer tout" reports its count, the band paints the new text and one
// undo gives the old one back. The band is read from the text drawn on its canvases. Screenshots
// are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, screenshots } from './session.js';

const screenshot = screenshots('panels_markers_search');

const PROJECT_ID = '66666666-aaaa-4bbb-8ccc-000000000042';
const PHRASES = [
  { id: 'p1', roleId: 'r1', start: 2, text: 'Le chat dort.' },
  { id: 'p2', roleId: 'r2', start: 6, text: 'Le chien aboie, le chat fuit.' },
  { id: 'p3', roleId: 'r1', start: 10, text: 'Où est le chat ?' },
];

function project() {
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Épisode 42', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 100, totalDuration: 60, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: PHRASES.map((p) => ({
      id: p.id, trackId: 0, roleId: p.roleId, startTime: p.start, endTime: p.start + 3, text: p.text,
      startTC: `00:00:${String(p.start).padStart(2, '0')}:00`, endTC: `00:00:${String(p.start + 3).padStart(2, '0')}:00`,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
    })),
    roles: [
      { id: 'r1', name: 'JEAN', color: '#F87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 },
      { id: 'r2', name: 'MARIE', color: '#60A5FA', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 1 },
    ],
    bookmarks: [],
    loops: [],
    export: {},
    ui: {},
  });
}

async function start() {
  const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-panels-markers-'));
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

const text = (driver, selector) => driver.executeScript(`return document.querySelector(arguments[0])?.textContent.replace(/\\s+/g, ' ').trim() ?? null`, selector);
const pressKey = (driver, init) =>
  driver.executeScript(`document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...arguments[0] }))`, init);
const click = (driver, selector) =>
  waitFor(`${selector} to be clickable`, () =>
    driver.executeScript(`const el = document.querySelector(arguments[0]); if (!el || el.disabled) return null; el.scrollIntoView({ block: 'center' }); el.click(); return true;`, selector), 15000);

// Every text the band's canvases draw from now on.
function recordBandText(driver) {
  return driver.executeScript(`
    window.__bandText = [];
    if (window.__bandTextInstalled) return;
    window.__bandTextInstalled = true;
    const fill = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) {
      if (this.canvas.closest && this.canvas.closest('[data-testid="timeline-root"]') && window.__bandText.length < 20000) window.__bandText.push(String(t));
      return fill.call(this, t, ...rest);
    };`);
}
const bandText = (driver) => driver.executeScript('return window.__bandText.join(" ")');
const listTexts = (driver) => driver.executeScript(`return [...document.querySelectorAll('[data-testid="phrase-list"] .pl-text')].map((t) => t.textContent.trim())`);

async function showTab(driver, label) {
  await click(driver, `.activity-rail button[aria-label="${label}"]`);
}

describe('the Repères tab and search and replace', { timeout: 300000 }, () => {
  let app;
  before(async () => {
    app = await start();
    await enterMain(app);
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the project in the editor', async () => (await text(driver, '[data-testid="editor-project-name"]')) === 'Épisode 42', 60000);
      await waitFor('the three rows of "Dialogues"', () =>
        driver.executeScript(`return document.querySelectorAll('[data-testid="phrase-list"] .pl-phrase').length === 3`), 30000);
    });
  });
  after(async () => app?.stop());

  test('"Plans": a bookmark added at the playhead is listed, renamed, and counted as manual', async () => {
    await inWindow(app, 'main', async (driver) => {
      // The playhead goes to the second phrase's start, as a click in "Dialogues" puts it.
      await driver.findElement(By.css('[data-testid="phrase-list"] [data-phrase-id="p2"]')).click();
      await showTab(driver, 'Repères');
      await waitFor('the tab', () => driver.executeScript(`return !!document.querySelector('[data-testid="reperes-panel"]')`), 15000);
      assert.equal(await text(driver, '[data-testid="reperes-bookmarks-empty"]'), 'Aucun plan. Ajoute-en un au playhead.');
      await click(driver, '[data-section="bookmarks"] button[aria-label="Ajouter un plan au playhead"]');
      await waitFor('the new row', async () => (await text(driver, '.rp-bookmark .rp-tc')) === '00:00:06:00', 10000);
      assert.equal(await text(driver, '.rp-bookmark .rp-label'), 'Sans titre');
      await click(driver, '.rp-bookmark button[aria-label="Renommer le plan"]');
      const field = await driver.findElement(By.css('.rp-bookmark input[placeholder="Nom du plan"]'));
      await field.sendKeys('Entrée de Marie', Key.ENTER);
      await waitFor('the new name', async () => (await text(driver, '.rp-bookmark .rp-label')) === 'Entrée de Marie', 10000);
      const pills = await driver.executeScript(`return [...document.querySelectorAll('.rp-pill')].map((p) => p.textContent.replace(/\\s+/g, ' ').trim())`);
      assert.deepEqual(pills, ['Tous 1', 'Plans 0', 'Manuels 1']);
      await screenshot(driver, 'bookmark-added').catch(() => {});
    });
  });

  test('"Boucles": a loop created at the playhead lists its roles; a start typed after its end is refused', async () => {
    await inWindow(app, 'main', async (driver) => {
      await click(driver, '[data-section="loops"] button[aria-label="Créer une boucle de 10 s autour du playhead"]');
      await waitFor('the loop card', async () => (await text(driver, '.lc .lc-times')) === '00:00:06:00 → 00:00:16:00 · 10.0s', 10000);
      assert.equal(await text(driver, '.lc .lc-number'), 'B001');
      const dots = await driver.executeScript(`return [...document.querySelectorAll('.lc .lc-dot')].map((d) => d.title)`);
      assert.deepEqual(dots, ['JEAN', 'MARIE']);
      await click(driver, '.lc button[aria-label="Modifier la boucle"]');
      // The seconds of "Début": 20 is after the end (16 s).
      const seconds = await driver.findElement(By.css('.lc [role="group"][aria-label="Début"] input[data-unit="seconds"]'));
      // A unit takes two digits once selected (a click may leave the caret after its text).
      await seconds.click();
      await driver.executeScript('arguments[0].select()', seconds);
      await seconds.sendKeys('20');
      await waitFor('20 s typed', async () =>
        (await driver.executeScript(`return [...document.querySelectorAll('.lc [role="group"][aria-label="Début"] input')].map((u) => u.value).join(':')`)) === '00:00:20:00', 10000);
      await driver.findElement(By.css('.lc input[placeholder="Libellé libre"]')).click();
      await waitFor('the old start back in the field', async () =>
        (await driver.executeScript(`return [...document.querySelectorAll('.lc [role="group"][aria-label="Début"] input')].map((u) => u.value).join(':')`)) === '00:00:06:00', 10000);
      assert.equal(await text(driver, '.lc .lc-times'), '00:00:06:00 → 00:00:16:00 · 10.0s');
      // 08 is before it: kept.
      await seconds.click();
      await driver.executeScript('arguments[0].select()', seconds);
      await seconds.sendKeys('08', Key.ENTER);
      await waitFor('the new start on the card', async () => (await text(driver, '.lc .lc-times')) === '00:00:08:00 → 00:00:16:00 · 8.0s', 10000).catch(async (err) => {
        const state = await driver.executeScript(`return { units: [...document.querySelectorAll('.lc [role="group"][aria-label="Début"] input')].map((u) => u.value), times: document.querySelector('.lc .lc-times')?.textContent, active: document.activeElement?.outerHTML.slice(0, 120) }`);
        throw new Error(`${err.message}: ${JSON.stringify(state)}`);
      });
      await screenshot(driver, 'loop-edited').catch(() => {});
    });
  });

  test('"Remplacer tout" reports its count, the band paints the new text, and one undo gives the old one back', async () => {
    await inWindow(app, 'main', async (driver) => {
      await driver.executeScript(`document.querySelector('[data-menu="Édition"]').click()`);
      await click(driver, '[data-menu-item="replace"]');
      await waitFor('the panel', () => driver.executeScript(`return !!document.querySelector('[role="dialog"][aria-label="Rechercher et remplacer"]')`), 15000);
      // The search field has the focus: typing goes there.
      const search = await driver.switchTo().activeElement();
      await search.sendKeys('chat');
      await waitFor('the matches', async () => (await text(driver, '[data-testid="search-replace-status"]')) === '1 / 3 correspondances', 10000);
      await search.sendKeys(Key.ENTER);
      await waitFor('the second match', async () => (await text(driver, '[data-testid="search-replace-status"]')) === '2 / 3 correspondances', 10000);
      const replacement = await driver.findElement(By.xpath(`//div[@data-testid="search-replace"]//label[span[text()="Remplacer par"]]/input`));
      await replacement.sendKeys('loup');
      await recordBandText(driver);
      await driver.findElement(By.xpath(`//div[@data-testid="search-replace"]//button[normalize-space()="Remplacer tout"]`)).click();
      await waitFor('the count', async () => (await text(driver, '[data-testid="search-replace-status"]')) === '3 remplacement(s) effectué(s)', 10000);
      await showTab(driver, 'Dialogues');
      await waitFor('the new texts in "Dialogues"', async () =>
        JSON.stringify(await listTexts(driver)) === JSON.stringify(['Le loup dort.', 'Le chien aboie, le loup fuit.', 'Où est le loup ?']), 10000);
      await waitFor('the band painting the new text', async () => {
        const drawn = await bandText(driver);
        return drawn.includes('loup') && !drawn.includes('chat');
      }, 15000);
      await screenshot(driver, 'replaced-all').catch(() => {});
      // Escape anywhere closes the panel; out of the fields, Ctrl+Z is the editor's undo.
      await pressKey(driver, { key: 'Escape', code: 'Escape' });
      await waitFor('the panel to close', () => driver.executeScript(`return !document.querySelector('[data-testid="search-replace"]')`), 10000);
      await driver.executeScript('document.activeElement?.blur()');
      await pressKey(driver, { key: 'z', code: 'KeyZ', ctrlKey: true });
      await waitFor('the old texts', async () => JSON.stringify(await listTexts(driver)) === JSON.stringify(PHRASES.map((p) => p.text)), 10000);
    });
  });
});
