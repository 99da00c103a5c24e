// Shot detection and the project settings in the real application, on a project whose video
// FFmpeg makes of four plain shots (hard cuts at 2, 4.5 and 7 s), tried as a new user would:
// "Détecter les plans" in "Repères" puts one automatic bookmark at each cut (within a frame),
// keeps the manual one and drops the old automatic one, and one Ctrl+Z gives the old bookmarks
// back; "Timecode de début" 01:00:00:00 in "Paramètres du projet" shifts the timecodes of the
// "Dialogues" list. The document is read from the user's file after Ctrl+S. Screenshots are
// kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { execFileAsync, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, savedDocument, screenshots } from './session.js';

const screenshot = screenshots('panels_shots_settings');

const PROJECT_ID = '66666666-aaaa-4bbb-8ccc-000000000042';
const CUTS = [2, 4.5, 7];
const FRAME = 1 / 25;

async function makeVideo(file) {
  const shots = [['red', 2], ['blue', 2.5], ['green', 2.5], ['white', 2]];
  const inputs = shots.flatMap(([c, d]) => ['-f', 'lavfi', '-i', `color=c=${c}:s=160x120:r=25:d=${d}`]);
  await execFileAsync('ffmpeg', [
    '-nostdin', '-v', 'error', ...inputs, '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=9',
    '-filter_complex', '[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0[v]', '-map', '[v]', '-map', '4:a',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-movflags', '+faststart', '-y', file,
  ]);
}

function project(media) {
  const phrase = (id, start, text) => ({
    id, trackId: 0, roleId: 'r1', startTime: start, endTime: start + 1.5, text,
    startTC: `00:00:0${start}:00`, endTC: '', formatting: { isBold: false, isItalic: false, hasUnderline: false },
  });
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Plans', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: true, volume: 100, playbackSpeed: 1,
      source: { path: media, filename: 'plans.mp4', duration: 9, fps: 25, dimensions: { width: 160, height: 120 } },
    },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 100, totalDuration: 9, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: [phrase('p1', 2, 'Bonjour.'), phrase('p2', 5, 'Au revoir.')],
    roles: [{ id: 'r1', name: 'JEAN', color: '#F87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
    bookmarks: [
      { id: 'manual-1', timecode: 1, timecodeString: '00:00:01:00', label: 'Repère manuel', source: 'manual' },
      { id: 'auto-old', timecode: 3, timecodeString: '00:00:03:00', label: '', source: 'auto' },
    ],
    loops: [],
    export: {},
    ui: {},
  });
}

const pressKey = (driver, init) =>
  driver.executeScript(`document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...arguments[0] }))`, init);
const click = (driver, selector) =>
  driver.executeScript(`const b = document.querySelector(arguments[0]); if (b && !b.disabled) b.click(); return !!b && !b.disabled;`, selector);
const clickText = (driver, selector, label) =>
  driver.executeScript(
    `const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1] || e.getAttribute('aria-label') === arguments[1]);
     if (b && !b.disabled) b.click(); return !!b && !b.disabled;`,
    selector,
    label,
  );

describe('shot detection and the project settings', { timeout: 300000 }, () => {
  let app;
  let scratch;
  let userFile;

  const saved = (driver, what, ready) => savedDocument(driver, userFile, what, ready);

  before(async () => {
    scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-panels-shots-'));
    const media = path.join(scratch, 'plans.mp4');
    await makeVideo(media);
    userFile = path.join(scratch, 'Plans.rezeru');
    fs.writeFileSync(userFile, project(media));
    const settings = await closedServicesSettings(scratch);
    app = await startApp({
      wm: true,
      env: { VELMARIS_TEST_SETTINGS: settings },
      prepare: (context) => {
        seedPreferences(context.dirs.data);
        return [userFile];
      },
    });
    await enterMain(app);
    await inWindow(app, 'main', (driver) =>
      waitFor('the project in the editor', () => driver.executeScript(`return document.querySelectorAll('[data-testid="phrase-list"] .pl-phrase').length === 2`), 60000),
    );
  });
  after(async () => {
    await app?.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('"Détecter les plans" puts a bookmark at each cut and keeps the manual one; one Ctrl+Z gives the old ones back', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the "Repères" tab', () => clickText(driver, '.activity-rail button', 'Repères'), 15000);
      const tile = '[data-testid="shot-detection-tile"] .sd-tile';
      await waitFor('the detection tile enabled', () => click(driver, tile), 20000);
      await waitFor('the run to end', () =>
        driver.executeScript(`return document.querySelector('[data-testid="shot-detection-toast"]')?.dataset.mode === 'finished'`), 60000).catch(async (err) => {
        await screenshot(driver, 'detection-not-finished').catch(() => {});
        const toast = await driver.executeScript(`return document.querySelector('[data-testid="shot-detection-toast"]')?.textContent ?? null`);
        throw new Error(`${err.message}: ${toast}`);
      });
      assert.match(await driver.findElement(By.css('[data-testid="shot-detection-toast"]')).getText(), /3 plans détectés et ajoutés\./);
      await screenshot(driver, 'detection-finished').catch(() => {});
      const doc = await saved(driver, 'the detection saved', (d) => d.bookmarks.some((b) => b.source === 'auto' && b.id !== 'auto-old'));
      const autos = doc.bookmarks.filter((b) => b.source === 'auto').map((b) => b.timecode);
      assert.equal(autos.length, 3, JSON.stringify(doc.bookmarks));
      autos.forEach((t, i) => assert.ok(Math.abs(t - CUTS[i]) <= FRAME + 1e-6, `cut ${i}: ${t} s`));
      assert.deepEqual(doc.bookmarks.filter((b) => b.source !== 'auto').map((b) => b.label), ['Repère manuel']);
      assert.ok(doc.timeline.shotDetection.lastRunAt);

      await driver.executeScript('document.activeElement?.blur()');
      await pressKey(driver, { key: 'z', code: 'KeyZ', ctrlKey: true });
      const back = await saved(driver, 'the undo saved', (d) => d.bookmarks.some((b) => b.id === 'auto-old'));
      assert.deepEqual(back.bookmarks.map((b) => b.id), ['manual-1', 'auto-old']);
    });
  });

  test('"Timecode de début" 01:00:00:00 shifts the timecodes of the list', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the "Dialogues" tab', () => clickText(driver, '.activity-rail button', 'Dialogues'), 15000);
      await waitFor('the settings button', () => clickText(driver, '.activity-rail button', 'Paramètres du projet'), 15000);
      await waitFor('the display section', () => clickText(driver, '[role="tab"]', 'Affichage & timecode'), 15000);
      const hours = await waitFor('the start timecode field', async () => (await driver.findElements(By.css('[data-testid="start-timecode"] input')))[0] ?? null, 10000);
      // Two digits a unit; each full unit moves on to the next.
      await hours.sendKeys('01000000');
      // Leaving the field group writes the offset.
      await driver.findElement(By.css('.ps-title')).click();
      await driver.executeScript(`document.activeElement?.blur()`);
      await screenshot(driver, 'start-timecode').catch(() => {});
      await pressKey(driver, { key: 'Escape', code: 'Escape' });
      await waitFor('the list in the new timecodes', () =>
        driver.executeScript(`return document.querySelector('[data-testid="phrase-list"] [data-phrase-id="p1"] .pl-tc')?.textContent.trim().startsWith('01:00:02:00')`), 15000);
      const doc = await saved(driver, 'the offset saved', (d) => d.timeline.startTimecodeOffset === 3600);
      assert.equal(doc.phrases[0].startTC, '01:00:02:00');
      await screenshot(driver, 'list-shifted').catch(() => {});
    });
  });
});
