// Editing on the band of the real application's editor: a phrase dragged by the pointer lands on
// the snapped time in the saved file; a double click, Ctrl+B and Backspace edit it in place and
// one undo restores it; a Ctrl wheel zoom keeps the time under the pointer; a time shift typed
// into its heads-up display moves phrases, loops and bookmarks by whole frames. Screenshots are
// kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key, Origin } from 'selenium-webdriver';
import { inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, screenshots } from './session.js';

const screenshot = screenshots('band-editing');

const ID = '44444444-aaaa-4bbb-8ccc-000000000022';
const FPS = 25;
const TEXT = 'Bonjour tout le monde';

function projectText() {
  const phrase = (id, trackId, start, end, text) => ({
    id, trackId, roleId: 'r1', startTime: start, endTime: end, text,
    formatting: { isBold: false, isItalic: false, hasUnderline: false },
    segments: [{ text, startTime: start, endTime: end }],
  });
  return JSON.stringify(
    {
      metadata: { id: ID, name: 'Bande', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
      video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
      timeline: {
        mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 60, playheadPosition: 0,
        tracks: [0, 1].map((id) => ({ id, name: `Piste ${id + 1}`, isVisible: true, isLocked: false, height: 56 })),
      },
      // The second phrase starts 13 ms after a whole second: a drag landing near it snaps to it,
      // not to the nearest frame.
      phrases: [phrase('p1', 0, 2, 4, TEXT), phrase('p2', 1, 4.013, 5.5, 'Salut')],
      roles: [{ id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
      bookmarks: [{ id: 'b1', timecode: 15, timecodeString: '00:00:15:00', label: 'Plan', source: 'manual' }],
      loops: [{ id: 'l1', label: 'Boucle', startTime: 10, endTime: 12, startTC: '00:00:10:00', endTC: '00:00:12:00', roleIds: [], autoNumber: 1 }],
      export: {},
      ui: {},
    },
    null,
    2,
  );
}

const block = (driver, id) => driver.findElement({ css: `.tl-phrase-block[data-phrase-id="${id}"]` });
const rectOf = (driver, selector) =>
  driver.executeScript(`const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r ? { left: r.left, top: r.top, width: r.width, height: r.height } : null;`, selector);
const pressKey = (driver, init) =>
  driver.executeScript(`document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...arguments[0] }))`, init);

describe('editing on the band', { timeout: 240000 }, () => {
  let app;
  let userFile;
  let scratch;

  // Ctrl+S, then the user's file once it holds what `ready` waits for.
  async function saved(driver, what, ready) {
    await pressKey(driver, { key: 's', code: 'KeyS', ctrlKey: true });
    return waitFor(what, async () => {
      const doc = JSON.parse(fs.readFileSync(userFile, 'utf8'));
      return ready(doc) ? doc : null;
    }, 20000);
  }
  const byId = (doc, id) => doc.phrases.find((p) => p.id === id);

  before(async () => {
    scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-band-'));
    const settings = await closedServicesSettings(scratch);
    userFile = path.join(scratch, 'Bande.rezeru');
    fs.writeFileSync(userFile, projectText());
    const old = new Date(Date.now() - 3 * 3600 * 1000);
    fs.utimesSync(userFile, old, old);
    app = await startApp({
      wm: true,
      env: { VELMARIS_TEST_SETTINGS: settings },
      prepare: (context) => {
        seedPreferences(context.dirs.data, { snapEnabled: true, snapToCues: true, snapToFrames: true });
        return [userFile];
      },
    });
    await enterMain(app);
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the editor route', async () => (await driver.executeScript('return location.pathname')) === `/rezeru/${ID}/edit`, 60000);
      await waitFor('the phrase blocks', () => driver.executeScript(`return document.querySelectorAll('.tl-phrase-block').length === 2`), 60000);
    });
  });
  after(async () => {
    await app?.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('a phrase dragged by the pointer is saved at the snapped time', async () => {
    await inWindow(app, 'main', async (driver) => {
      const r = await rectOf(driver, '.tl-phrase-block[data-phrase-id="p1"]');
      const pps = r.width / 2;
      // Two seconds to the right: 4.000 s by the pointer, 4.013 s once snapped to the other phrase.
      // Held near its left end so the pointer stays clear of the band's auto-scroll zone at the
      // right edge: there the band would scroll for as long as a slow machine takes to release.
      const steps = 8;
      const grab = { origin: await block(driver, 'p1'), x: -Math.round(r.width / 2) + 24, y: 0 };
      let actions = driver.actions({ async: true }).move(grab).press();
      for (let i = 0; i < steps; i++) actions = actions.move({ origin: Origin.POINTER, x: Math.round((2 * pps) / steps), y: 0, duration: 30 });
      await actions.release().perform();
      await screenshot(driver, 'dragged').catch(() => {});
      const doc = await saved(driver, 'the dragged phrase saved', (d) => byId(d, 'p1').startTime !== 2);
      assert.ok(Math.abs(byId(doc, 'p1').startTime - 4.013) < 1e-9, `start ${byId(doc, 'p1').startTime}`);
      assert.ok(Math.abs(byId(doc, 'p1').endTime - 6.013) < 1e-9, `end ${byId(doc, 'p1').endTime}`);
      assert.equal(byId(doc, 'p1').trackId, 0);
    });
  });

  test('double click, Ctrl+B and Backspace edit the phrase in place; one undo restores it', async () => {
    await inWindow(app, 'main', async (driver) => {
      await driver.actions({ async: true }).doubleClick(await block(driver, 'p1')).perform();
      await waitFor('the inline editor', () => driver.executeScript(`return document.activeElement?.classList.contains('tl-seg-edit-inner') ?? false`), 10000);
      await driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('b').keyUp(Key.CONTROL).perform();
      await waitFor('the bold button on', () => driver.executeScript(`return !!document.querySelector('.tl-format-btn--active[title="Gras"]')`), 5000);
      await driver.actions({ async: true }).sendKeys(Key.BACK_SPACE).perform();
      await screenshot(driver, 'inline-edit').catch(() => {});
      await driver.actions({ async: true }).sendKeys(Key.ENTER).perform();
      await waitFor('the editor closed', () => driver.executeScript(`return !document.querySelector('.tl-band-text-editor')`), 5000);
      const edited = await saved(driver, 'the edit saved', (d) => byId(d, 'p1').text.length === TEXT.length - 1);
      const seg = byId(edited, 'p1').segments[0];
      assert.deepEqual(seg.runs, [{ start: 0, end: TEXT.length - 1, bold: true }]);
      // One character went, just before where the pointer opened the editor.
      const gone = [...TEXT].findIndex((c, i) => seg.text[i] !== c);
      assert.ok(gone > 0 && gone < TEXT.length - 1, `removed at ${gone}`);

      await pressKey(driver, { key: 'z', code: 'KeyZ', ctrlKey: true });
      const restored = await saved(driver, 'the undo saved', (d) => byId(d, 'p1').text === TEXT);
      assert.equal(byId(restored, 'p1').segments[0].text, TEXT);
      assert.equal(byId(restored, 'p1').segments[0].runs, undefined);
      assert.ok(Math.abs(byId(restored, 'p1').startTime - 4.013) < 1e-9);
    });
  });

  test('a Ctrl wheel keeps the time under the pointer', async () => {
    await inWindow(app, 'main', async (driver) => {
      const vp = await rectOf(driver, '.canvas-viewport');
      const x = vp.left + 300;
      const y = vp.top + vp.height / 2;
      // Time under x from a block's place: its start plus the distance at its pixels per second.
      const timeAt = async () => {
        const r = await rectOf(driver, '.tl-phrase-block[data-phrase-id="p2"]');
        return { t: 4.013 + ((x - r.left) * (5.5 - 4.013)) / r.width, width: r.width };
      };
      const before = await timeAt();
      await driver.executeScript(
        `document.querySelector('.canvas-timeline-root').dispatchEvent(new WheelEvent('wheel', { deltaY: -120, deltaMode: 0, ctrlKey: true, clientX: arguments[0], clientY: arguments[1], bubbles: true, cancelable: true }))`,
        x, y,
      );
      const after = await waitFor('the zoom applied', async () => {
        const a = await timeAt();
        return a.width > before.width * 1.2 ? a : null;
      }, 5000);
      await screenshot(driver, 'zoomed').catch(() => {});
      const pps = after.width / (5.5 - 4.013);
      assert.ok(Math.abs(after.t - before.t) <= 1 / pps, `time under the pointer ${before.t} → ${after.t}`);
    });
  });

  test('a shift applied from the heads-up display moves phrases, loops and bookmarks by whole frames', async () => {
    await inWindow(app, 'main', async (driver) => {
      const before = JSON.parse(fs.readFileSync(userFile, 'utf8'));
      await driver.executeScript(`document.querySelector('[data-menu="Affichage"]').click()`);
      await waitFor('the view menu', () => driver.executeScript(`return !!document.querySelector('[data-menu-item="bandShift"]')`));
      await driver.executeScript(`document.querySelector('[data-menu-item="bandShift"]').click()`);
      const field = await waitFor('the shift display', async () => {
        const found = await driver.findElements({ css: 'input[aria-label="Décalage en secondes"]' });
        return found[0] ?? null;
      }, 10000);
      await field.clear();
      await field.sendKeys('-1,5', Key.ENTER);
      await waitFor('the readout', () => driver.executeScript(`return document.querySelector('[data-testid="shift-readout"]')?.textContent === '−1.48 s · −37 fr'`), 5000);
      await screenshot(driver, 'shift').catch(() => {});
      await driver.executeScript(`[...document.querySelectorAll('.tl-shift-hud button')].find((b) => b.textContent.trim() === 'Appliquer').click()`);
      await waitFor('the display closed', () => driver.executeScript(`return !document.querySelector('.tl-shift-hud')`), 5000);
      const after = await saved(driver, 'the shift saved', (d) => d.bookmarks[0].timecode !== before.bookmarks[0].timecode);
      const frames = (a, b) => (a - b) * FPS;
      const moved = [
        ...before.phrases.flatMap((p) => [frames(byId(after, p.id).startTime, p.startTime), frames(byId(after, p.id).endTime, p.endTime)]),
        frames(after.loops[0].startTime, before.loops[0].startTime),
        frames(after.loops[0].endTime, before.loops[0].endTime),
        frames(after.bookmarks[0].timecode, before.bookmarks[0].timecode),
      ];
      for (const m of moved) assert.ok(Math.abs(m + 37) < 1e-6, `moved by ${m} frames`);
      assert.equal(after.bookmarks[0].timecodeString, '00:00:13:13');
    });
  });
});
