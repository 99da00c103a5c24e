// Tracks in the band of the real application: deleting a track that still holds phrases from
// its sidebar row asks where they go, and "Déplacer et supprimer" moves them onto the chosen
// track before the track goes; the saved file shows it. Screenshots are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { inWindow, seedPreferences, sleep, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, screenshots } from './session.js';

const screenshot = screenshots('band-tracks');

const PROJECT_ID = '22222222-aaaa-4bbb-8ccc-000000000022';

const phrase = (id, trackId, start, text) => ({
  id, trackId, roleId: 'r1', startTime: start, endTime: start + 2, text,
  formatting: { isBold: false, isItalic: false, hasUnderline: false },
});

function projectText() {
  const track = (id, name) => ({ id, name, isVisible: true, isLocked: false, height: 56 });
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Épisode 22', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 60, playheadPosition: 0,
      tracks: [track(0, 'Dialogues'), track(1, 'Ambiances'), track(2, 'Chansons')],
    },
    phrases: [phrase('a1', 0, 1, 'Bonjour'), phrase('b1', 1, 3, 'Pluie'), phrase('b2', 1, 6, 'Vent')],
    roles: [{ id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
    bookmarks: [],
    loops: [],
    export: {},
    ui: {},
  }, null, 2);
}

const clickText = (driver, selector, label) =>
  driver.executeScript(
    `const b = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.trim() === arguments[1] && !x.disabled);
     if (b) b.click(); return !!b;`,
    selector,
    label,
  );

describe('deleting a track that holds phrases', { timeout: 180000 }, () => {
  let app;
  let userFile;
  before(async () => {
    app = await startApp({
      wm: true,
      prepare: async (context) => {
        const scratch = context.dirs.tmp;
        const settings = await closedServicesSettings(scratch);
        context.env.VELMARIS_TEST_SETTINGS = settings;
        userFile = path.join(scratch, 'Épisode 22.rezeru');
        fs.writeFileSync(userFile, projectText());
        seedPreferences(context.dirs.data);
        return [userFile];
      },
    });
    await enterMain(app);
  });
  after(async () => app?.stop());

  test('"Déplacer et supprimer" moves the phrases to the chosen track, then deletes it', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the editor route', async () => (await driver.executeScript('return location.pathname')) === `/rezeru/${PROJECT_ID}/edit`, 60000);
      const row = await waitFor('the "Ambiances" row', () =>
        driver.executeScript(`return [...document.querySelectorAll('.tl-track-label')].find((r) => r.textContent.includes('Ambiances')) ?? null`), 30000,
      ).catch(async (err) => {
        await screenshot(driver, 'no-row').catch(() => {});
        const seen = await driver.executeScript(`return { rows: document.querySelectorAll('.tl-track-label').length, root: !!document.querySelector('.canvas-timeline-root'), text: document.body.innerText.slice(0, 300) }`);
        throw new Error(`${err.message}: ${JSON.stringify(seen)}`);
      });
      // A real right click on the row, then the menu item once the opening click has passed.
      await driver.actions().contextClick(row).perform();
      await waitFor('the row menu', async () => (await driver.findElements({ css: '.tl-context-menu:not(.tl-context-submenu)' })).length === 1, 10000);
      await sleep(300);
      assert.equal(await clickText(driver, '.tl-context-menu [role="menuitem"]', 'Supprimer'), true);
      await waitFor('the deletion dialog', () => driver.executeScript(`return document.body.textContent.includes('La piste Ambiances contient 2 répliques.')`), 10000);
      // Move them to "Chansons" rather than the first track offered.
      await driver.findElement({ css: '[role="dialog"] .ss-trigger' }).click();
      const option = await waitFor('the "Chansons" choice', () =>
        driver.executeScript(`return [...document.querySelectorAll('[role="dialog"] .ss-list [role="option"]')].find((o) => o.textContent.includes('Chansons')) ?? null`), 10000);
      await option.click();
      await screenshot(driver, 'deletion-dialog').catch(() => {});
      assert.equal(await clickText(driver, '[role="dialog"] button', 'Déplacer et supprimer'), true);
      await waitFor('two rows left', async () => (await driver.findElements({ css: '.tl-track-label' })).length === 2, 10000);
      await screenshot(driver, 'track-deleted').catch(() => {});
      await driver.executeScript(`document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 's', code: 'KeyS', ctrlKey: true }))`);
      const saved = await waitFor('the saved file', () => {
        const doc = JSON.parse(fs.readFileSync(userFile, 'utf8'));
        return doc.timeline.tracks.length === 2 ? doc : null;
      }, 20000);
      assert.deepEqual(saved.timeline.tracks.map((t) => t.name), ['Dialogues', 'Chansons']);
      assert.deepEqual(saved.phrases.map((p) => [p.id, p.trackId]).sort(), [['a1', 0], ['b1', 1], ['b2', 1]]);
    });
  });
});
