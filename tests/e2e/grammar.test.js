// Grammar checking as a new user turns it on: the "Correction" section of the preferences offers
// the engine's download, the download server's stand-in serves the engine (an archive made at test
// time around the LanguageTool stand-in), and once it is installed the inspector shows the
// stand-in's grammar finding for the selected phrase, with its suggestion.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freePort, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { startDownloadServer } from './download_server.js';
import { grammarArchivePath, grammarRuntimeServerArgs } from './grammar_runtime.js';
import { clickSelector, clickText, enterMain, onePhraseProjectText, screenshots } from './session.js';

const screenshot = screenshots('grammar');

const ID = '44444444-aaaa-4bbb-8ccc-000000000049';
// The stand-in's everyday mistakes, one of each: agreement, plural, past participle, « a »/« à ».
const TEXT = 'Ils mange des pommes, les enfant mange, je suis aller a Paris';

const projectText = () => onePhraseProjectText({ id: ID, name: 'Grammaire', text: TEXT });

const sectionTitle = (driver) => driver.executeScript(`return document.querySelector('.settings-dialog .panel h2')?.textContent.trim() ?? null`);
const grammarSwitch = (driver) =>
  driver.executeScript(`return document.querySelector('.settings-dialog [role="switch"][aria-label="Correction grammaticale"]')?.getAttribute('aria-checked') ?? null`);
const grammarCards = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('[data-testid="inspector"] .corrections-card[data-type="grammar"]')].map((c) => ({
    word: c.querySelector('.cc-word')?.textContent.replace(/\\u00a0/g, ' ').trim(),
    kind: c.querySelector('.cc-kind')?.textContent.trim(),
    message: c.querySelector('.cc-message')?.textContent.trim() ?? null,
    suggestions: [...c.querySelectorAll('.cc-suggestion')].map((s) => s.textContent.trim()),
  }))`);

describe('grammar checking', { timeout: 300000 }, () => {
  let app;
  let downloads;
  let dataDir;

  before(async () => {
    app = await startApp({
      wm: true,
      prepare: async (context) => {
        const scratch = context.dirs.tmp;
        downloads = await startDownloadServer(grammarRuntimeServerArgs(scratch));
        const settings = path.join(scratch, 'test-settings.json');
        fs.writeFileSync(settings, JSON.stringify({ downloadOrigin: downloads.origin, cloudOrigin: `http://127.0.0.1:${await freePort()}` }));
        context.env.VELMARIS_TEST_SETTINGS = settings;
        dataDir = path.join(context.dirs.data, 'app.velmaris');
        seedPreferences(context.dirs.data);
        const userFile = path.join(scratch, 'Grammaire.rezeru');
        fs.writeFileSync(userFile, projectText());
        return [userFile];
      },
    });
    await enterMain(app);
    await inWindow(app, 'main', (driver) =>
      waitFor('the phrase block', () => driver.executeScript(`return !!document.querySelector('.tl-phrase-block[data-phrase-id="p1"]')`), 60000));
  });
  after(async () => {
    await app?.stop();
    await downloads?.stop();
  });

  test('turned on in the preferences, grammar installs and the inspector shows the phrase\'s grammar finding', async () => {
    await inWindow(app, 'main', async (driver) => {
      await driver.findElement({ css: '.tl-phrase-block[data-phrase-id="p1"]' }).click();
      await waitFor('the phrase in the inspector', () =>
        driver.executeScript(`return document.querySelector('[data-testid="inspector"] .rtf-area')?.textContent === arguments[0]`, TEXT), 15000);
      assert.deepEqual(await grammarCards(driver), [], 'no grammar finding before grammar is turned on');

      await waitFor('the rail\'s preferences entry', () => clickText(driver, 'Préférences'), 15000);
      await waitFor('the "Correction" section', async () => {
        await clickSelector(driver, '.settings-dialog [data-section="correction"]');
        return (await sectionTitle(driver)) === 'Correction';
      }, 15000);
      assert.equal(await grammarSwitch(driver), 'false');
      await clickSelector(driver, '.settings-dialog [role="switch"][aria-label="Correction grammaticale"]');
      await waitFor('the download offered', () => driver.executeScript(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Télécharger & activer')`), 15000);
      await screenshot(driver, 'offer').catch(() => {});
      await waitFor('the download accepted', () => clickText(driver, 'Télécharger & activer'), 5000);
      await waitFor('the engine installed and grammar on', async () => {
        const error = await driver.executeScript(`return document.querySelector('[data-testid="grammar-install-error"]')?.textContent.trim() ?? null`);
        if (error) throw new Error(`the installation failed: ${error}`);
        const progress = await driver.executeScript(`return !!document.querySelector('[data-testid="grammar-install-progress"]')`);
        return !progress && (await grammarSwitch(driver)) === 'true';
      }, 120000, 200);
      assert.equal(await downloads.hits(grammarArchivePath), 1, 'the archive is downloaded once');
      const jar = path.join(dataDir, 'runtime', 'grammar-lt', 'lt6.6-jre17-fr1', 'linux-x64', 'lt', 'languagetool-server.jar');
      assert.ok(fs.existsSync(jar), `the engine unpacked: ${jar}`);
      await screenshot(driver, 'installed').catch(() => {});
      await clickSelector(driver, '.settings-dialog .settings-close');
      await waitFor('the preferences dialog to close', () => driver.executeScript(`return !document.querySelector('.settings-dialog')`), 15000);

      // The engine starts on the first check: the stand-in answers once its JVM is up.
      const cards = await waitFor('the grammar findings in the inspector', async () => {
        const found = await grammarCards(driver);
        return found.length >= 4 ? found : null;
      }, 120000, 200);
      await screenshot(driver, 'finding').catch(() => {});
      assert.deepEqual(cards, [
        { word: '« Ils mange »', kind: 'grammaire', message: 'Le verbe ne s’accorde pas avec le sujet.', suggestions: ['Ils mangent'] },
        { word: '« les enfant mange »', kind: 'grammaire', message: 'Le nom et le verbe s’accordent en nombre avec « les ».', suggestions: ['les enfants mangent'] },
        { word: '« suis aller »', kind: 'grammaire', message: 'Après « être », écrivez le participe passé.', suggestions: ['suis allé'] },
        { word: '« a »', kind: 'grammaire', message: 'Confusion entre « a » et « à ».', suggestions: ['à'] },
      ]);
    });
  });
});
