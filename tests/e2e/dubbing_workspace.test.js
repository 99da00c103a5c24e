// The dubbing workspace on the real application, as a new user goes through it: "Doublage" from
// the workspace switch, the role's queue walked with the arrow keys, and the circled take of a
// phrase nudged, muted for listening back and realigned, the microphone latency typed in, each
// change found in the saved project.
// Screenshots are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, savedDocument, screenshots, seedLibraryProject } from './session.js';

const screenshot = screenshots('dubbing-workspace', 300);
const ID = 'p-doublage';
const ffmpeg = (...args) => execFileSync('ffmpeg', ['-nostdin', '-v', 'error', ...args]);
const tc = (seconds) => `00:00:${String(seconds).padStart(2, '0')}:00`;
const phrase = (id, start, end, text) => ({
  id, roleId: 'r1', trackId: 0, startTime: start, endTime: end, startTC: tc(start), endTC: tc(end), text,
  formatting: { isBold: false, isItalic: false, hasUnderline: false },
  segments: [{ text, startTime: start, endTime: end }],
});

describe('the dubbing workspace', { timeout: 300000 }, () => {
  let app = null;
  let root;
  let user;

  before(async () => {
    root = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-dubbing-'));
    const env = {};
    for (const [name, variable] of [['data', 'XDG_DATA_HOME'], ['config', 'XDG_CONFIG_HOME'], ['cache', 'XDG_CACHE_HOME']]) {
      env[variable] = path.join(root, name);
      fs.mkdirSync(env[variable], { recursive: true, mode: 0o700 });
    }
    env.VELMARIS_TEST_SETTINGS = await closedServicesSettings(root);
    const appData = path.join(env.XDG_DATA_HOME, 'app.velmaris');
    const recordings = path.join(appData, 'recordings', ID);
    const films = path.join(root, 'films');
    for (const dir of [recordings, films]) fs.mkdirSync(dir, { recursive: true });
    // A take as the recorder writes them: 32-bit float mono at 48 kHz.
    const wav = path.join(recordings, 't1.wav');
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-ac', '1', '-ar', '48000', '-c:a', 'pcm_f32le', wav);
    const doc = {
      metadata: { id: ID, name: 'Doublage', status: 'doublage', version: '2.7.0', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z' },
      video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
      timeline: { mode: 'rezeru', zoom: 1, pixelsPerSecond: 100, totalDuration: 60, playheadPosition: 0, tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }] },
      phrases: [phrase('a', 4, 6, 'Bonjour'), phrase('b', 8, 10, 'Au revoir')],
      roles: [{ id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
      bookmarks: [],
      loops: [],
      export: {},
      ui: {},
      audio: { sources: [], stems: [], jobs: [] },
      // The take sits far from its phrase: the workspace offers to realign it.
      dubbing: {
        takes: [{ id: 't1', phraseId: 'a', roleId: 'r1', filePath: wav, anchorTime: 30, offset: 0, duration: 2, gain: 1, recordedAt: '2026-01-01T00:00:00.000Z', source: 'adr' }],
        selectedTakeByPhrase: { a: 't1' },
        latencyOffset: 0,
        mixBase: 'vo',
      },
    };
    ({ user } = seedLibraryProject({ doc, userFile: path.join(films, 'Doublage.rezeru'), appData, env: { ...process.env, ...env, TMPDIR: root }, tmpDir: root, tracksCount: 1 }));
    seedPreferences(env.XDG_DATA_HOME, { preRollSec: 1, postRollSec: 1 });
    app = await startApp({ wm: true, env, prepare: () => [user] });
    await enterMain(app);
  });
  after(async () => {
    await app?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  const run = (driver, js, ...args) => driver.executeScript(js, ...args);
  const clickButton = (driver, label, scope = '[data-testid="dubbing-workspace"]') =>
    waitFor(`the button "${label}"`, () =>
      run(driver, `const b = [...document.querySelectorAll(arguments[1] + ' button')].find((x) => (x.textContent.trim() === arguments[0] || x.getAttribute('aria-label') === arguments[0]) && !x.disabled);
        if (!b) return null; b.click(); return true;`, label, scope), 10000);
  const pressKey = (driver, code, key = code) =>
    run(driver, `document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, code: arguments[0], key: arguments[1] }))`, code, key);
  const currentRow = (driver) => run(driver, `return document.querySelector('[data-testid="dubbing-queue"] [aria-current="true"] .text')?.textContent.trim() ?? null`);
  const take = (doc) => doc.dubbing.takes.find((t) => t.id === 't1');

  test('"Doublage" shows the role\'s queue; the circled take is nudged, muted, realigned; the latency is stored in seconds', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the editor route', async () => (await run(driver, 'return location.pathname')) === `/rezeru/${ID}/edit`, 60000);
      await run(driver, `document.querySelector('.mode-trigger').click()`);
      await waitFor('the "Doublage" entry', () =>
        run(driver, `const e = document.querySelector('[data-workspace="dubbing"]'); if (!e || e.disabled) return null; e.click(); return true;`));
      await waitFor('the workspace', () => run(driver, `return !!document.querySelector('[data-testid="dubbing-workspace"]') || null`), 30000);
      assert.equal(await run(driver, 'return location.pathname'), `/rezeru/${ID}/dubbing`);
      assert.match(await run(driver, `return document.querySelector('[data-testid="dubbing-role"]').textContent`), /Jean/);
      assert.match(await run(driver, `return document.querySelector('[data-testid="dubbing-role"]').textContent`), /1\/2 répliques doublées/);
      assert.equal(await currentRow(driver), 'Bonjour');
      await screenshot(driver, 'queue');

      // The page's keys walk the queue.
      await pressKey(driver, 'ArrowRight');
      await waitFor('the second phrase', async () => ((await currentRow(driver)) === 'Au revoir' ? true : null), 5000);
      await pressKey(driver, 'ArrowLeft');
      await waitFor('the first phrase again', async () => ((await currentRow(driver)) === 'Bonjour' ? true : null), 5000);
      // Escape without a take recording changes nothing.
      await pressKey(driver, 'Escape');
      assert.equal(await currentRow(driver), 'Bonjour');

      await clickButton(driver, 'Prises');
      await waitFor('the circled take', () => run(driver, `return !!document.querySelector('[aria-label="Prise retenue"]') || null`), 10000);
      assert.match(await run(driver, `return document.querySelector('[data-testid="dubbing-takes"]').textContent`), /Réplique 1\/2/);
      await clickButton(driver, '+10 ms');
      const nudged = await savedDocument(driver, user, 'the nudge saved', (d) => Math.abs(take(d).offset - 0.01) < 1e-9);
      assert.equal(take(nudged).anchorTime, 30);

      await clickButton(driver, 'M');
      await waitFor('the take muted for listening back', () => run(driver, `return document.querySelector('.mute')?.getAttribute('aria-pressed') === 'true' || null`), 5000);

      assert.match(await run(driver, `return document.querySelector('[data-testid="dubbing-takes"]').textContent`), /Désaligné/);
      await clickButton(driver, 'Recaler');
      // Start 4 s less the 1-s pre-roll, no latency yet.
      await savedDocument(driver, user, 'the take realigned', (d) => take(d).anchorTime === 3);
      await screenshot(driver, 'takes');

      await clickButton(driver, 'Micro');
      const field = await waitFor('the latency field', async () => (await driver.findElements({ css: '[data-testid="dubbing-mic"] input[type="number"]' }))[0] ?? null, 10000);
      await field.clear();
      await field.sendKeys('800');
      await run(driver, `document.querySelector('[data-testid="dubbing-mic"] input[type="number"]').dispatchEvent(new Event('change', { bubbles: true }))`);
      await savedDocument(driver, user, 'the latency clamped to 500 ms', (d) => d.dubbing.latencyOffset === 0.5);
      assert.equal(await run(driver, `return document.querySelector('[data-testid="dubbing-mic"] input[type="number"]').value`), '500');
      await screenshot(driver, 'micro');
    });
  });
});
