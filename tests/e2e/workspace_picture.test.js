// The film in the workspaces that show it beside their own panels, as a user sees it on screen:
// the adaptation workspace on its first opening, "Doublage" inline and in its preview, each with
// the picture filling its place and the frame of the playhead painted; in "Doublage", a row of
// "Répliques" picked with the mouse (or Enter) becomes the current phrase, the picture goes to its
// pre-roll and the next take is filed on it. The film changes colour every 4 s, so a screenshot
// tells which second is painted. WebKit's mock microphone gives the take's sound.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { execFileAsync, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { clickText, enterMain, mockSoundDevices, openDubbingWorkspace, savedDocument, screenshots } from './session.js';
import { decodePng } from './png.js';

const screenshot = screenshots('workspace-picture', 300);
const PROJECT_ID = '47474747-aaaa-4bbb-8ccc-0000000000f3';
const PRE_ROLL = 1;
const POST_ROLL = 0.5;
// Red, green, blue, yellow: 4 s each.
const COLOURS = [['red', '0xc03030'], ['green', '0x30c030'], ['blue', '0x3030c0'], ['yellow', '0xc0c030']];
const SEGMENT_SEC = 4;
const FILM_SEC = COLOURS.length * SEGMENT_SEC;
const PHRASES = [['p1', 2, 3.5, 'Bonjour'], ['p2', 6.5, 7.5, 'Ça va ?'], ['p3', 10, 11, 'À demain']];
const TAKE_MS = 90000;

async function colourFilm(file) {
  const parts = COLOURS.map(([, c], i) => `color=c=${c}:size=320x240:rate=25:duration=${SEGMENT_SEC}[v${i}]`).join(';');
  const inputs = COLOURS.map((_, i) => `[v${i}]`).join('');
  await execFileAsync('ffmpeg', [
    '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=220:sample_rate=48000:duration=${FILM_SEC}`,
    '-filter_complex', `${parts};${inputs}concat=n=${COLOURS.length}:v=1:a=0[v]`, '-map', '[v]', '-map', '0:a',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25', '-c:a', 'aac', '-t', String(FILM_SEC), '-y', file,
  ], { timeout: 120000 });
}

const timecode = (t) => `00:00:${String(Math.floor(t)).padStart(2, '0')}:${String(Math.round((t % 1) * 25)).padStart(2, '0')}`;

function projectText(videoPath) {
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Couleurs', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'doublage' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1,
      source: { path: videoPath, filename: path.basename(videoPath), duration: FILM_SEC, fps: 25, dimensions: { width: 320, height: 240 } },
    },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: FILM_SEC, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: PHRASES.map(([id, startTime, endTime, text]) => ({
      id, trackId: 0, roleId: 'r1', startTime, endTime, startTC: timecode(startTime), endTC: timecode(endTime), text,
      formatting: { isBold: false, isItalic: false, hasUnderline: false }, segments: [{ text, startTime, endTime }],
    })),
    roles: [{ id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
    bookmarks: [], loops: [], export: {}, ui: {},
  }, null, 2);
}

// The colour a pixel reads as, or null for black and greys (nothing painted, or the veil).
function colourName([r, g, b]) {
  const hi = 110;
  const lo = 90;
  if (r > hi && g < lo && b < lo) return 'red';
  if (g > hi && r < lo && b < lo) return 'green';
  if (b > hi && r < lo && g < lo) return 'blue';
  if (r > hi && g > hi && b < lo) return 'yellow';
  return null;
}
const colourAt = (seconds) => COLOURS[Math.min(COLOURS.length - 1, Math.floor(seconds / SEGMENT_SEC))][0];

describe('the film in the adaptation and dubbing workspaces', { timeout: 480000 }, () => {
  let app;
  let userFile;
  before(async () => {
    app = await startApp({
      wm: true,
      prepare: async (context) => {
        const scratch = context.dirs.tmp;
        await mockSoundDevices(context);
        seedPreferences(context.dirs.data, { preRollSec: PRE_ROLL, postRollSec: POST_ROLL });
        const media = path.join(scratch, 'couleurs.mp4');
        await colourFilm(media);
        userFile = path.join(scratch, 'Couleurs.rezeru');
        fs.writeFileSync(userFile, projectText(media));
        return [userFile];
      },
    });
    await enterMain(app);
  });
  after(async () => app?.stop());

  const inMain = (fn) => inWindow(app, 'main', fn);
  const run = (driver, js, ...args) => driver.executeScript(js, ...args);

  // Where the shared element sits, its box and its place's (the picture area of the panel in
  // `scope`), and its playback state.
  const picture = (driver, scope) => run(driver, `
    const box = (el) => { if (!el) return null; const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }; };
    const v = document.querySelector('video.shared-video');
    const place = document.querySelector(arguments[0] + ' [data-testid="video-panel"] .picture');
    return { place: box(place), video: box(v), inPlace: !!(v && place && place.contains(v)), readyState: v ? v.readyState : -1,
      time: v ? v.currentTime : null, paused: v ? v.paused : null, seeking: v ? v.seeking : null,
      veil: !!document.querySelector(arguments[0] + ' [data-testid="video-veil"]'), scale: window.innerWidth };`, scope);

  // What the screen shows at the centre of the element's box, as a colour name.
  async function paintedColour(driver, box, innerWidth) {
    const png = decodePng(await driver.takeScreenshot());
    const k = png.width / innerWidth;
    return colourName(png.pixel((box.left + box.width / 2) * k, (box.top + box.height / 2) * k));
  }

  // Waits until the element fills the place in `scope`, paused on a loaded frame, and the screen
  // shows that frame's colour there; answers the last look.
  async function waitPainted(driver, scope, what, timeoutMs = 30000) {
    let last = null;
    try {
      return await waitFor(what, async () => {
        const p = await picture(driver, scope);
        last = p;
        if (!p.inPlace || !p.place || p.readyState < 2 || p.seeking || p.veil) return null;
        if (p.video.width < p.place.width - 1 || p.video.height < p.place.height - 1) return null;
        const seen = await paintedColour(driver, p.video, p.scale);
        last = { ...p, seen };
        const again = await picture(driver, scope);
        return seen === colourAt(p.time) && Math.abs(again.time - p.time) < 0.5 ? last : null;
      }, timeoutMs, 250);
    } catch (err) {
      await screenshot(driver, what.replace(/\W+/g, '-')).catch(() => {});
      throw new Error(`${err.message}: ${JSON.stringify(last)}`);
    }
  }

  test('the editor shows the film, and the adaptation workspace at once on its first opening', async () => {
    await inMain(async (driver) => {
      await waitFor('the editor', async () => run(driver, `return location.pathname === '/rezeru/${PROJECT_ID}/edit'`), 60000);
      // The editor's picture pane, as the workspaces must show it.
      const edit = await waitPainted(driver, '[data-testid="editor-video"]', 'the film in the editor', 90000);
      assert.equal(edit.seen, 'red');
      await run(driver, `document.querySelector('.mode-trigger').click()`);
      await waitFor('the "Adaptation" mode', () =>
        run(driver, `const m = [...document.querySelectorAll('[role="menuitem"]')].find((x) => x.textContent.trim().startsWith('Adaptation')); if (!m) return null; m.click(); return true;`));
      await waitFor('the start card', () => run(driver, `return !!document.querySelector('[data-testid="adaptation-start"]') || null`), 20000);
      await waitFor('the version dialog', async () => {
        await clickText(driver, 'Créer la première version');
        return run(driver, `return document.querySelector('[role="dialog"]')?.textContent.includes('Ajouter une version') || null`);
      }, 10000);
      for (const [label, option] of [['Langue de la VO', 'Français'], ['Langue de l’adaptation', 'Espagnol']]) {
        await waitFor(`the list "${label}"`, () =>
          run(driver, `const l = [...document.querySelectorAll('label')].find((x) => x.textContent.trim() === arguments[0]);
            const el = l && (document.getElementById(l.htmlFor) ?? l.parentElement.querySelector('button, [role="combobox"]'));
            if (!el) return null; el.click(); return true;`, label));
        await waitFor(`the option "${option}"`, () =>
          run(driver, `const o = [...document.querySelectorAll('[role="option"]')].find((x) => x.textContent.trim() === arguments[0]); if (!o) return null; o.click(); return true;`, option));
      }
      await waitFor('"Créer la version"', () => clickText(driver, 'Créer la version'), 10000);
      await waitFor('the version beside the VO', () => run(driver, `return !!document.querySelector('[data-testid="adaptation-picture"]') || null`), 20000);
      const seen = await waitPainted(driver, '[data-testid="adaptation-picture"]', 'the film in the adaptation workspace');
      assert.equal(seen.seen, 'red');
      await screenshot(driver, 'adaptation');
      // Back to the edit workspace for the next test.
      await run(driver, `document.querySelector('.mode-trigger').click()`);
      await waitFor('the "Édition" mode', () =>
        run(driver, `const m = [...document.querySelectorAll('[role="menuitem"]')].find((x) => x.textContent.trim().startsWith('Édition')); if (!m) return null; m.click(); return true;`));
      await waitFor('the edit layout', () => run(driver, `return !document.querySelector('[data-testid="adaptation-picture"]') || null`), 20000);
    });
  });

  test('"Doublage" shows the film inline and in its preview, where the playhead is', async () => {
    await inMain(async (driver) => {
      await openDubbingWorkspace(driver, PROJECT_ID);
      const ws = '[data-testid="dubbing-workspace"]';
      await waitPainted(driver, `${ws} .picture`, 'the film in the dubbing workspace');
      await screenshot(driver, 'dubbing-inline');
      // A seek from the workspace moves the painted frame: "Réplique suivante" goes to the second phrase.
      assert.ok(await clickText(driver, 'Réplique suivante', `${ws} .transport`), '"Réplique suivante"');
      const moved = await waitFor('the picture at the second phrase', async () => {
        const p = await waitPainted(driver, `${ws} .picture`, 'the film at the second phrase');
        return p.seen === colourAt(PHRASES[1][1] - PRE_ROLL) ? p : null;
      }, 30000);
      assert.ok(Math.abs(moved.time - (PHRASES[1][1] - PRE_ROLL)) < 0.1, `the picture at ${moved.time}`);

      // The preview ("Aperçu") shows the picture alone, as large as its place.
      await run(driver, `document.querySelector(arguments[0] + ' .mode-trigger').click()`, ws);
      await waitFor('"Aperçu"', () =>
        run(driver, `const m = [...document.querySelectorAll('[role="menuitem"]')].find((x) => x.textContent.trim().startsWith('Aperçu')); if (!m) return null; m.click(); return true;`));
      await waitFor('the preview', () => run(driver, `return !!document.querySelector('[data-testid="dubbing-cinema"]') || null`), 10000);
      await waitPainted(driver, '[data-testid="dubbing-cinema"]', 'the film in the dubbing preview');
      await screenshot(driver, 'dubbing-preview');
      await run(driver, `document.querySelector(arguments[0] + ' .mode-trigger').click()`, ws);
      await waitFor('"Édition"', () =>
        run(driver, `const m = [...document.querySelectorAll('[role="menuitem"]')].find((x) => x.textContent.trim().startsWith('Édition')); if (!m) return null; m.click(); return true;`));
      await waitPainted(driver, `${ws} .picture`, 'the film back inline');
    });
  });

  test('a row of "Répliques" clicked, or entered, becomes the current phrase, the film at its pre-roll, and takes the next take', async () => {
    await inMain(async (driver) => {
      const ws = '[data-testid="dubbing-workspace"]';
      const row = async (text) => {
        const rows = await driver.findElements({ css: '[data-testid="dubbing-queue"] button' });
        for (const r of rows) if ((await r.getText()).includes(text)) return r;
        return null;
      };
      const current = () => run(driver, `return document.querySelector('[data-testid="dubbing-queue"] [aria-current="true"] .text')?.textContent.trim() ?? null`);
      await run(driver, `[...document.querySelectorAll('[role="tab"]')].find((b) => b.textContent.trim() === 'Répliques')?.click()`);
      await waitFor('the queue', () => row(PHRASES[0][3]), 10000);

      // The mouse, as the user clicks: WebDriver's click lands on what is on screen there.
      await (await row(PHRASES[2][3])).click();
      await waitFor('the third phrase current', async () => ((await current()) === PHRASES[2][3] ? true : null), 5000);
      const there = await waitPainted(driver, `${ws} .picture`, 'the film at the third phrase’s pre-roll');
      assert.ok(Math.abs(there.time - (PHRASES[2][1] - PRE_ROLL)) < 0.1, `the picture at ${there.time}`);
      assert.equal(there.seen, colourAt(PHRASES[2][1] - PRE_ROLL));
      // The band's playhead with it: the transport's timecode reads the same place.
      assert.equal(await run(driver, `return document.querySelector('[data-testid="dubbing-timecode"]').textContent.trim()`), timecode(PHRASES[2][1] - PRE_ROLL));

      // Enter on a focused row.
      await run(driver, `[...document.querySelectorAll('[data-testid="dubbing-queue"] button')].find((b) => b.textContent.includes(arguments[0])).focus()`, PHRASES[0][3]);
      await driver.actions().sendKeys(Key.ENTER).perform();
      await waitFor('the first phrase current', async () => ((await current()) === PHRASES[0][3] ? true : null), 5000);
      await waitFor('the film at the first phrase’s pre-roll', async () => {
        const p = await picture(driver, `${ws} .picture`);
        return Math.abs(p.time - (PHRASES[0][1] - PRE_ROLL)) < 0.1 && !p.seeking ? p : null;
      }, 10000);

      // Back to the third with the mouse; "Enregistrer" records it.
      await (await row(PHRASES[2][3])).click();
      await waitFor('the third phrase current again', async () => ((await current()) === PHRASES[2][3] ? true : null), 5000);
      const transport = `${ws} .transport`;
      assert.ok(await clickText(driver, 'Une réplique', transport), 'the one-phrase mode');
      await (await waitFor('"Enregistrer"', async () => {
        for (const b of await driver.findElements({ css: `${transport} button` })) if ((await b.getText()) === 'Enregistrer' && (await b.isEnabled())) return b;
        return null;
      }, 10000)).click();
      const micError = () => run(driver, `const m = document.querySelector('[data-testid="dubbing-mic"]'); return m && m.textContent.includes('indisponible') ? m.textContent.replace(/\\s+/g, ' ').trim() : null`);
      const recording = () => run(driver, `return [...document.querySelectorAll(arguments[0] + ' button')].some((b) => b.textContent.trim() === "Arrêter l'enregistrement")`, transport);
      await waitFor('the take to start', async () => (await micError()) ?? ((await recording()) || null), TAKE_MS, 100).then((r) => assert.equal(r, true, r));
      await waitFor('the take to end', async () => (await micError()) ?? (!(await recording()) || null), TAKE_MS, 100).then((r) => assert.equal(r, true, r));
      const doc = await savedDocument(driver, userFile, 'the take saved', (d) => d.dubbing?.takes?.length === 1);
      assert.equal(doc.dubbing.takes[0].phraseId, PHRASES[2][0]);
      assert.equal(doc.dubbing.selectedTakeByPhrase[PHRASES[2][0]], doc.dubbing.takes[0].id);
      await screenshot(driver, 'take-on-third');
    });
  });
});
