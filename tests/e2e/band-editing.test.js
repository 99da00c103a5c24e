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
import { doubleClickOn, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, goToTimecode, savedDocument, screenshots } from './session.js';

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
      // The third, far into the programme, has a pause and a boundary between its segments.
      phrases: [
        phrase('p1', 0, 2, 4, TEXT),
        phrase('p2', 1, 4.013, 5.5, 'Salut'),
        { ...phrase('p3', 0, 50, 54, 'Undeuxtrois'), segments: [{ text: 'Un', startTime: 50, endTime: 51 }, { text: 'deux', startTime: 51.5, endTime: 52.5 }, { text: 'trois', startTime: 52.5, endTime: 54 }] },
      ],
      roles: [
        { id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 },
        { id: 'r2', name: 'LÉA', color: '#60a5fa', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 1 },
      ],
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

// A key press as the keyboard gives it: the modifiers held around the last key.
async function chord(driver, ...keys) {
  const mods = keys.slice(0, -1);
  let actions = driver.actions({ async: true });
  for (const m of mods) actions = actions.keyDown(m);
  actions = actions.sendKeys(keys[keys.length - 1]);
  for (const m of [...mods].reverse()) actions = actions.keyUp(m);
  await actions.perform();
}

// What a user sees of the editor's state: the phrase count, the selection in the list and on the
// band, the inspector's fields, the rail, the open dialogs and editors.
const EDITOR_STATE = `
  const q = (s) => document.querySelector(s);
  const sel = q('.pl-phrase.selected')?.dataset.phraseId ?? null;
  const block = sel ? q('.tl-phrase-block[data-phrase-id="' + sel + '"]')?.getBoundingClientRect() : null;
  return {
    count: Number(q('.tl-edit-summary [data-testid="editor-phrase-count"]')?.textContent ?? NaN),
    selected: sel,
    multi: document.querySelectorAll('.pl-phrase.multi').length,
    start: q('[aria-label="Entrée"]') ? [...document.querySelectorAll('[aria-label="Entrée"] input')].map((i) => i.value).join(':') : null,
    end: q('[aria-label="Sortie"]') ? [...document.querySelectorAll('[aria-label="Sortie"] input')].map((i) => i.value).join(':') : null,
    role: q('.ins-chip')?.getAttribute('aria-label') ?? null,
    tab: q('.rail-btn--active')?.dataset.indicatorKey ?? null,
    width: block ? block.width : null,
    top: block ? block.top : null,
    activeTrack: q('.tl-track-label--active')?.textContent.trim() ?? null,
    split: !!q('.canvas-viewport.tl-split-cursor'),
    editor: !!q('.tl-band-text-editor'),
    bold: q('[data-testid="selection-zone"] button[aria-label^="Gras"]')?.getAttribute('aria-pressed') === 'true',
    italic: q('[data-testid="selection-zone"] button[aria-label^="Italique"]')?.getAttribute('aria-pressed') === 'true',
    underline: q('[data-testid="selection-zone"] button[aria-label^="Souligné"]')?.getAttribute('aria-pressed') === 'true',
    boundary: !!q('.boundary--selected'),
    dialogs: [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')].map((d) => (d.querySelector('h1, h2, .dlg-title')?.textContent ?? d.getAttribute('aria-label') ?? '').trim()),
    search: document.activeElement?.getAttribute('placeholder') === 'Rechercher…',
    preview: !!q('.layout-slot--anchored:not([hidden])'),
    boundaries: sel ? document.querySelectorAll('.tl-phrase-block[data-phrase-id="' + sel + '"] .tl-segment-boundary').length : 0,
  };`;

describe('editing on the band', { timeout: 240000 }, () => {
  let app;
  let userFile;
  let scratch;

  // Ctrl+S, then the user's file once it holds what `ready` waits for.
  const saved = (driver, what, ready) => savedDocument(driver, userFile, what, ready);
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
      await waitFor('the phrase blocks', () => driver.executeScript(`return !!document.querySelector('.tl-phrase-block[data-phrase-id="p1"]') && !!document.querySelector('.tl-phrase-block[data-phrase-id="p2"]')`), 60000);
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
      await doubleClickOn(driver, await block(driver, 'p1'));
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
  test('without a video the picture pane says so across its whole box and offers the chooser', async () => {
    await inWindow(app, 'main', async (driver) => {
      const boxes = await driver.executeScript(`
        const box = (s) => { const r = document.querySelector(s)?.getBoundingClientRect(); return r ? { left: r.left, width: r.width, height: r.height } : null; };
        return { pane: box('.tl-pane--video'), empty: box('[data-testid="video-panel"] .empty'), button: [...document.querySelectorAll('[data-testid="video-panel"] .empty button')].map((b) => b.textContent.trim()) };`);
      assert.ok(boxes.empty && Math.abs(boxes.empty.width - boxes.pane.width) <= 1 && boxes.empty.height > 100, JSON.stringify(boxes));
      assert.deepEqual(boxes.button, ['Charger une vidéo']);
    });
  });

  test('the menus of a phrase, a pause and a boundary open inside the window at the pointer, near the start and far into the programme; Escape closes each', async () => {
    await inWindow(app, 'main', async (driver) => {
      const menuOn = async (selector, what, first) => {
        const target = await driver.findElement({ css: selector });
        await driver.executeScript(`window.__pointer = null; window.addEventListener('contextmenu', (e) => (window.__pointer = { x: e.clientX, y: e.clientY }), { capture: true, once: true });`);
        await driver.actions({ async: true }).contextClick(target).perform();
        const m = await waitFor(`the ${what} menu`, () =>
          driver.executeScript(`
            const m = document.querySelector('.tl-context-menu:not(.tl-context-submenu)');
            if (!m) return null;
            const r = m.getBoundingClientRect();
            return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: innerWidth, height: innerHeight, first: m.querySelector('[role^="menuitem"]')?.textContent.trim() };`), 5000);
        await screenshot(driver, `menu-${what.replace(/\W+/g, '-')}`).catch(() => {});
        const { x, y } = await driver.executeScript(`return window.__pointer`);
        assert.ok(m.first.startsWith(first), `${what}: ${m.first}`);
        assert.ok(m.left >= 0 && m.top >= 0 && m.right <= m.width && m.bottom <= m.height, `${what} menu outside the window: ${JSON.stringify(m)}`);
        assert.ok(m.left <= x + 1 && x <= m.right + 1 && m.top <= y + 1 && y <= m.bottom + 1, `${what} menu away from the pointer (${x}, ${y}): ${JSON.stringify(m)}`);
        await driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
        await waitFor(`the ${what} menu closed by Escape`, () => driver.executeScript(`return !document.querySelector('.tl-context-menu')`), 5000);
      };
      await goToTimecode(driver, '00:00:00:00');
      await waitFor('the first phrase in view', () => driver.executeScript(`return !!document.querySelector('.tl-phrase-block[data-phrase-id="p1"]')`), 5000);
      await menuOn('.tl-phrase-block[data-phrase-id="p1"]', 'phrase at the start', 'Éditer le texte');
      // Shifted by −37 frames: the pause runs from 49.52 s to 50.02 s, the boundary is at 51.02 s.
      await goToTimecode(driver, '00:00:50:00');
      await waitFor('the far phrase in view', () => driver.executeScript(`return !!document.querySelector('.tl-phrase-block[data-phrase-id="p3"] .tl-segment-boundary')`), 5000);
      await menuOn('.tl-phrase-block[data-phrase-id="p3"]', 'phrase far in', 'Éditer le texte');
      await menuOn('.tl-phrase-block[data-phrase-id="p3"] .tl-gap-zone', 'pause', 'Diviser la réplique ici');
      await menuOn('.tl-phrase-block[data-phrase-id="p3"] .tl-segment-boundary', 'boundary', 'Insérer une pause');
    });
  });

  test('a phrase made with Enter is the one selected in the list, in view, and R gives it the chosen role', async () => {
    await inWindow(app, 'main', async (driver) => {
      await goToTimecode(driver, '00:00:00:00');
      const row = await waitFor('the list row', async () => (await driver.findElements({ css: '.pl-phrase[data-phrase-id="p2"]' }))[0] ?? null, 10000);
      await row.click();
      await waitFor('the row selected', async () => (await driver.executeScript(EDITOR_STATE)).selected === 'p2', 5000);
      // Later than every phrase of the start, so Enter makes one on the free band there.
      await goToTimecode(driver, '00:00:20:00');
      await driver.executeScript(`document.activeElement?.blur?.()`);
      const before = await driver.executeScript(EDITOR_STATE);
      await chord(driver, Key.ENTER);
      const made = await waitFor('the new phrase selected', async () => {
        const st = await driver.executeScript(EDITOR_STATE);
        return st.count === before.count + 1 && st.selected && st.selected !== 'p2' ? st : null;
      }, 5000);
      assert.equal(made.multi, 0, 'the phrase picked before keeps no highlight');
      const inView = await driver.executeScript(`
        const list = document.querySelector('.vlist').getBoundingClientRect();
        const r = document.querySelector('.pl-phrase.selected').getBoundingClientRect();
        return r.top >= list.top - 1 && r.bottom <= list.bottom + 1;`);
      assert.ok(inView, 'the new phrase is scrolled into the list');
      await screenshot(driver, 'new-phrase').catch(() => {});
      await driver.executeScript(`document.activeElement?.blur?.()`);
      await chord(driver, 'r');
      const lea = await waitFor('the role picker', async () => {
        const options = await driver.findElements({ css: '[role="dialog"] [role="option"]' });
        for (const o of options) if ((await o.getText()).includes('LÉA')) return o;
        return null;
      }, 5000);
      await lea.click();
      const doc = await saved(driver, 'the role saved', (d) => byId(d, made.selected)?.roleId === 'r2');
      assert.equal(byId(doc, 'p2').roleId, 'r1');
      assert.equal(byId(doc, 'p1').roleId, 'r1');
    });
  });

  test('every key of the band with a visible effect does it', async () => {
    await inWindow(app, 'main', async (driver) => {
      const state = () => driver.executeScript(EDITOR_STATE);
      // Each row: the keys, then what the user sees change; `undo` keys put things back.
      const frame = (tc, n) => {
        const [h, m, sec, f] = tc.split(':').map(Number);
        const total = ((h * 60 + m) * 60 + sec) * FPS + f + n;
        const pad = (v) => String(v).padStart(2, '0');
        return `${pad(Math.floor(total / (FPS * 3600)))}:${pad(Math.floor(total / (FPS * 60)) % 60)}:${pad(Math.floor(total / FPS) % 60)}:${pad(total % FPS)}`;
      };
      const C = Key.CONTROL;
      const A = Key.ALT;
      const S = Key.SHIFT;
      // The selected phrase and its right neighbour on the band, picked by Ctrl+click in the list.
      const addRightNeighbour = async () => {
        const picked = await driver.executeScript(`
          const sel = document.querySelector('.pl-phrase.selected')?.dataset.phraseId;
          const r = document.querySelector('.tl-phrase-block[data-phrase-id="' + sel + '"]').getBoundingClientRect();
          const next = [...document.querySelectorAll('.tl-phrase-block')].find((b) => {
            const o = b.getBoundingClientRect();
            return b.dataset.phraseId !== sel && Math.abs(o.left - r.right) <= 2 && Math.abs(o.top - r.top) <= 1;
          })?.dataset.phraseId;
          const rows = [sel, next].map((id) => document.querySelector('.pl-phrase[data-phrase-id="' + id + '"]'));
          for (const row of rows) row?.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
          return rows.every(Boolean);`);
        assert.ok(picked, 'the selected phrase and the one right after it in the list');
        await waitFor('two phrases selected', async () => (await state()).multi === 2, 5000);
      };
      const rows = [
        // Sorted by start the phrases run p2, p1, the one made at 20 s: from p1 on and back again.
        ['nextPhrase', [Key.ARROW_RIGHT], (b, a) => a.selected !== b.selected && a.selected !== 'p2' && a.start === '00:00:20:00'],
        ['prevPhrase', [Key.ARROW_LEFT], (b, a) => a.selected === 'p1'],
        // From the phrase's start, where the selection put the playhead, a second into it: a
        // boundary there, then the phrase cut in two there.
        ['nudgeForward', [Key.ARROW_DOWN], () => true],
        ['splitAtCaret', [C, Key.ENTER], (b, a) => a.boundaries === b.boundaries + 1 && a.count === b.count],
        ['selectNextSplit', [']'], (b, a) => a.boundary && !b.boundary, [Key.ESCAPE]],
        ['selectPrevSplit', ['['], (b, a) => a.boundary && !b.boundary, [Key.ESCAPE]],
        ['sliceAtPlayhead', [A, 's'], (b, a) => a.count === b.count + 1 && a.boundaries === 0 && a.width < b.width],
        ['mergePhrases', [A, 'm'], (b, a) => a.count === b.count - 1 && a.boundaries === 1, undefined, addRightNeighbour],
        ['goToTimecode', [C, 'g'], (b, a) => a.dialogs.includes('Aller au timecode'), [Key.ESCAPE]],
        ['panelRoles', [C, '2'], (b, a) => a.tab === 'roles'],
        ['panelAudio', [C, '4'], (b, a) => a.tab === 'audio'],
        ['panelDialogues', [C, '1'], (b, a) => a.tab === 'dialogues'],
        ['roles', [C, 'r'], (b, a) => a.tab === 'roles', [C, '1']],
        ['find', [C, 'f'], (b, a) => a.search],
        ['zoomIn', [C, Key.ADD], (b, a) => a.width > b.width],
        ['zoomOut', [C, Key.SUBTRACT], (b, a) => a.width < b.width],
        ['zoomFit', [C, '0'], (b, a) => Math.abs(a.width - b.width) > 1],
        ['splitTool', ['s'], (b, a) => a.split && !b.split, ['s']],
        ['formatBold', [C, 'b'], (b, a) => a.bold !== b.bold],
        ['formatItalic', [C, 'i'], (b, a) => a.italic !== b.italic],
        ['formatUnderline', [C, 'u'], (b, a) => a.underline !== b.underline],
        ['moveNext', [A, Key.ARROW_RIGHT], (b, a) => a.start === frame(b.start, 1) && a.end === frame(b.end, 1)],
        ['movePrev', [A, Key.ARROW_LEFT], (b, a) => a.start === frame(b.start, -1)],
        ['moveNextLarge', [S, A, Key.ARROW_RIGHT], (b, a) => a.start === frame(b.start, 10)],
        ['movePrevLarge', [S, A, Key.ARROW_LEFT], (b, a) => a.start === frame(b.start, -10)],
        ['resizeStartNext', [A, 'o'], (b, a) => a.start === frame(b.start, 1) && a.end === b.end],
        ['resizeStartPrev', [A, 'i'], (b, a) => a.start === frame(b.start, -1)],
        ['resizeEndNext', [A, 'p'], (b, a) => a.end === frame(b.end, 1) && a.start === b.start],
        ['resizeEndPrev', [A, 'u'], (b, a) => a.end === frame(b.end, -1)],
        ['cyclePhraseRoleNext', [A, 'r'], (b, a) => a.role !== b.role],
        ['cyclePhraseRolePrev', [A, S, 'r'], (b, a) => a.role !== b.role],
        ['movePhraseTrackDown', [A, Key.ARROW_DOWN], (b, a) => a.top > b.top],
        ['movePhraseTrackUp', [A, Key.ARROW_UP], (b, a) => a.top < b.top],
        ['openRolePicker', ['r'], (b, a) => a.dialogs.includes('Choisir un rôle'), [Key.ESCAPE]],
        ['editSelected', [S, Key.ENTER], (b, a) => a.editor, [Key.ESCAPE]],
        // The roles sorted by their order (Jean, LÉA) and the tracks by number, on the keys of a
        // French keyboard; the test display's keyboard has none of them, so the press is the one
        // such a keyboard sends, dispatched to the page.
        ['assignRole2', { key: 'é', code: 'Digit2' }, (b, a) => a.role !== b.role],
        ['assignRole1', { key: '&', code: 'Digit1' }, (b, a) => a.role !== b.role],
        ['assignTrack2', { key: 'é', code: 'Digit2', altKey: true }, (b, a) => a.top > b.top],
        ['assignTrack1', { key: '&', code: 'Digit1', altKey: true }, (b, a) => a.top < b.top],
        ['duplicateLine', [C, 'd'], (b, a) => a.count === b.count + 1],
        ['undo', [C, 'z'], (b, a) => a.count === b.count - 1],
        ['redo', [C, 'y'], (b, a) => a.count === b.count + 1],
        ['copy', [C, 'c'], () => true],
        ['paste', [C, 'v'], (b, a) => a.count === b.count + 1],
        ['cut', [C, 'x'], (b, a) => a.count === b.count - 1],
        ['newLine', [Key.ENTER], (b, a) => a.count === b.count + 1 && a.selected !== b.selected],
        ['delete', [Key.DELETE], (b, a) => a.count === b.count - 1],
        // With no phrase selected the band shows the active track itself.
        ['cycleActiveTrack', [Key.TAB], (b, a) => a.activeTrack !== b.activeTrack],
        ['selectAll', [C, 'a'], (b, a) => a.multi === a.count],
        ['new', [C, 'n'], (b, a) => a.dialogs.includes('Nouveau projet'), [Key.ESCAPE]],
        ['togglePreviewFullscreen', ['f'], (b, a) => a.preview, [C, 'e']],
        ['enterPreviewMode', [C, 'p'], (b, a) => a.preview],
        ['enterEditMode', [C, 'e'], (b, a) => !a.preview],
      ];
      // The first phrase, which has a text to style, on the first of the two tracks.
      await (await driver.findElement({ css: '.pl-phrase[data-phrase-id="p1"]' })).click();
      await waitFor('the first phrase selected', async () => (await state()).selected === 'p1', 5000);
      const failed = [];
      await driver.executeScript(`window.__keys = []; window.addEventListener('keydown', (e) => window.__keys.push([e.key, e.code, e.ctrlKey, e.shiftKey, e.altKey, e.target?.tagName, e.target?.className].join(' ')), { capture: true }); document.addEventListener('keydown', (e) => window.__keys.push('not taken: ' + e.key + ' ' + e.defaultPrevented), { capture: true });`);
      for (const [action, keys, seen, back, prep] of rows) {
        if (prep) await prep();
        await driver.executeScript(`document.activeElement?.blur?.(); window.__keys = [];`);
        const b = await state();
        await (Array.isArray(keys) ? chord(driver, ...keys) : pressKey(driver, keys));
        const ok = await waitFor(action, async () => seen(b, await state()), 3000).then(() => true, () => false);
        if (!ok) failed.push(`${action}: ${JSON.stringify(await driver.executeScript('return window.__keys'))} ${JSON.stringify(b)} → ${JSON.stringify(await state())}`);
        if (back) {
          await chord(driver, ...back);
          await waitFor(`${action} undone`, async () => {
            const st = await state();
            return st.dialogs.length === 0 && !st.editor && !st.split && !st.boundary;
          }, 3000).catch(() => {});
        }
      }
      await screenshot(driver, 'keys').catch(() => {});
      assert.deepEqual(failed, []);
      // A bookmark and a loop at the playhead, seen in the saved file.
      const before = JSON.parse(fs.readFileSync(userFile, 'utf8'));
      await driver.executeScript(`document.activeElement?.blur?.()`);
      await chord(driver, 'm');
      await chord(driver, 'l');
      // Saved with the keys a user presses (the page's shortcut ahead of the web view's own).
      await chord(driver, C, 's');
      const after = await waitFor('the bookmark and the loop saved', () => {
        const d = JSON.parse(fs.readFileSync(userFile, 'utf8'));
        return d.bookmarks.length > before.bookmarks.length && d.loops.length > before.loops.length ? d : null;
      }, 20000);
      assert.equal(after.bookmarks.length, before.bookmarks.length + 1);
      assert.equal(after.loops.length, before.loops.length + 1);
    });
  });
});
