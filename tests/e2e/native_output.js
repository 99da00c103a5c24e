// Steps the suites of the native engine share: an ALSA file PCM of the test's own that records
// what it receives, the page's console lines, the audio settings where that output is chosen,
// and the picture panel's clock and play button.
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from './harness.js';
import { clickSelector } from './session.js';

export const PCM = 'velmaris_e2e_capture';

// Writes the ALSA configuration of the capture PCM into the test's folder and points ALSA at it;
// answers the capture file (the file PCM starts a new one each time the output opens).
export function captureOutput(context) {
  const capture = path.join(context.root, 'capture.raw');
  const conf = path.join(context.root, 'asound.conf');
  fs.writeFileSync(conf, [
    '</usr/share/alsa/alsa.conf>',
    `pcm.${PCM} {`,
    '  type file',
    '  slave.pcm "null"',
    `  file "${capture}"`,
    '  format "raw"',
    '  hint { show on description "Capture de test Velmaris" }',
    '}',
    '',
  ].join('\n'));
  context.env.ALSA_CONFIG_PATH = conf;
  return capture;
}

// The picture panel's clock: "HH:MM:SS:FF / mm:ss" → seconds at 25 fps.
export async function panelTime(driver) {
  const text = await driver.executeScript(`return document.querySelector('[data-testid="video-panel"] .time')?.textContent ?? null`);
  const m = /(\d+):(\d+):(\d+):(\d+)/.exec(text ?? '');
  return m ? Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) + Number(m[4]) / 25 : null;
}

export const paused = (driver) => driver.executeScript(`return document.querySelector('[data-testid="video-play"]')?.getAttribute('aria-label') === 'Lecture'`);

// The page's console lines from now on ("[native] …" timing lines among them).
export function recordConsole(driver) {
  return driver.executeScript(`
    if (window.__consoleLines) return;
    window.__consoleLines = [];
    for (const level of ['info', 'warn', 'error', 'log']) {
      const inner = console[level].bind(console);
      console[level] = (...args) => {
        window.__consoleLines.push(level + ' ' + args.map((a) => (a instanceof Error ? a.message : typeof a === 'object' ? JSON.stringify(a) : String(a))).join(' '));
        inner(...args);
      };
    }`);
}
export const consoleLines = (driver) => driver.executeScript('return window.__consoleLines ?? []');

export async function openAudioSettings(driver) {
  await waitFor('the preferences entry', () =>
    driver.executeScript(`const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Préférences'); if (b) b.click(); return !!b;`), 15000);
  await waitFor('the audio section', () => clickSelector(driver, '.settings-dialog [data-section="audio"]'), 15000);
  await waitFor('the audio settings', () => driver.executeScript(`return !!document.querySelector('[data-testid="preferences-section-audio"]')`), 15000);
}

const openings = async (driver) => (await consoleLines(driver)).filter((l) => l.startsWith('info [native] ouverture')).length;

// Closes the settings and waits for the editor's player, created again, to have opened its output.
export async function closeSettings(driver) {
  const before = await openings(driver);
  await waitFor('the close button', () => clickSelector(driver, '.settings-dialog .settings-close'), 10000);
  await waitFor('the settings to close', async () => !(await driver.executeScript(`return !!document.querySelector('[data-testid="preferences-section-audio"]')`)), 10000);
  await waitFor('the player to open its output', async () => (await openings(driver)) > before, 20000);
}

// Chooses a capture PCM (the suites' own unless named) in the audio settings and waits until the
// output has opened.
export async function chooseCaptureOutput(driver, pcm = PCM) {
  await waitFor('the test PCM among the devices', () =>
    driver.executeScript(`
      const s = document.querySelector('[data-testid="audio-device"]');
      const o = s && [...s.options].find((x) => x.value === arguments[0]);
      if (!o || s.disabled) return false;
      s.value = o.value;
      s.dispatchEvent(new Event('change', { bubbles: true }));
      return true;`, `alsa:${pcm}`), 20000);
  await waitFor('the chosen output to open', () =>
    driver.executeScript(`return document.querySelector('[data-testid="audio-status"]')?.textContent.includes('Sortie prête') ?? false`), 20000);
}
