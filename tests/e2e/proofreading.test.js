// Proofreading in the real application: the spelling worker loads the French dictionary served
// with the interface, the band's text editor underlines a misspelt word, a right click on it opens
// the corrections menu, and "Ajouter au dictionnaire" clears the finding and writes the personal
// dictionary. The rail's "Corrections" tab then lists no finding for the phrase.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { doubleClickOn, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, onePhraseProjectText, screenshots } from './session.js';

const screenshot = screenshots('proofreading');

const ID = '44444444-aaaa-4bbb-8ccc-000000000048';
const TEXT = 'Bonjur tout le monde';

const projectText = () => onePhraseProjectText({ id: ID, name: 'Relecture', text: TEXT });

describe('proofreading', { timeout: 300000 }, () => {
  let app;
  let scratch;
  let dataDir;

  before(async () => {
    scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-proof-'));
    const settings = await closedServicesSettings(scratch);
    const userFile = path.join(scratch, 'Relecture.rezeru');
    fs.writeFileSync(userFile, projectText());
    app = await startApp({
      wm: true,
      env: { VELMARIS_TEST_SETTINGS: settings },
      prepare: (context) => {
        dataDir = path.join(context.dirs.data, 'app.velmaris');
        seedPreferences(context.dirs.data);
        return [userFile];
      },
    });
    await enterMain(app);
    await inWindow(app, 'main', (driver) =>
      waitFor('the phrase block', () => driver.executeScript(`return !!document.querySelector('.tl-phrase-block[data-phrase-id="p1"]')`), 60000));
  });
  after(async () => {
    await app?.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('"Ajouter au dictionnaire" in the band\'s menu clears a spelling finding and keeps the word', async () => {
    await inWindow(app, 'main', async (driver) => {
      const block = await driver.findElement({ css: '.tl-phrase-block[data-phrase-id="p1"]' });
      await doubleClickOn(driver, block);
      await waitFor('the inline editor', () => driver.executeScript(`return !!document.querySelector('.tl-band-text-editor .tl-seg-edit-inner')`), 10000);
      // The dictionary is large: the worker takes a while to load it on a busy machine.
      await waitFor('the misspelt word underlined', () => driver.executeScript(`return document.querySelectorAll('.tl-squiggle').length === 1`), 120000);
      await screenshot(driver, 'underlined').catch(() => {});
      // A right click in the middle of the first word.
      await driver.executeScript(`
        const field = document.querySelector('.tl-band-text-editor .tl-seg-edit-inner');
        const walker = document.createTreeWalker(field, NodeFilter.SHOW_TEXT);
        const node = walker.nextNode();
        const range = document.createRange();
        range.setStart(node, 0);
        range.setEnd(node, 6);
        const r = range.getBoundingClientRect();
        field.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));`);
      await waitFor('the corrections menu', () => driver.executeScript(`return !!document.querySelector('.corrections-popover[aria-label="Corrections proposées"]')`), 10000);
      const items = await driver.executeScript(`return [...document.querySelectorAll('.corrections-popover button')].map((b) => b.textContent.trim())`);
      assert.ok(items.includes('Bonjour'), `suggestions ${items}`);
      assert.deepEqual(items.slice(-2), ['Ignorer', 'Ajouter au dictionnaire']);
      await screenshot(driver, 'menu').catch(() => {});
      await driver.executeScript(`[...document.querySelectorAll('.corrections-popover button')].find((b) => b.textContent.trim() === 'Ajouter au dictionnaire').click()`);
      await waitFor('the finding cleared', () => driver.executeScript(`return document.querySelectorAll('.tl-squiggle').length === 0 && !document.querySelector('.corrections-popover')`), 20000);
      const file = path.join(dataDir, 'settings', 'custom-dictionary.json');
      await waitFor('the personal dictionary written', () => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')).includes('bonjur'), 10000);
    });
  });

  test('the rail\'s "Corrections" tab scans the project and finds nothing left', async () => {
    await inWindow(app, 'main', async (driver) => {
      await driver.executeScript(`document.querySelector('.tl-band-text-editor .tl-seg-edit-inner')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
      await driver.executeScript(`document.querySelector('.activity-rail [data-indicator-key="corrections"]').click()`);
      await waitFor('the scan done', () => driver.executeScript(`return document.querySelector('[data-testid="corrections-tab"]')?.textContent.includes('Aucune erreur détectée.') ?? false`), 60000);
      assert.equal(await driver.executeScript(`return document.querySelector('.ct-summary').textContent`), '0 réplique(s) · 0 erreur(s)');
      await screenshot(driver, 'tab').catch(() => {});
    });
  });
});
