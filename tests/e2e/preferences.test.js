// The preferences dialog and the About dialog on the real application, opened from the editor:
// the sections, the theme and the interface size, a shortcut captured with real key presses
// (and the conflict it first makes) kept in preferences.json for the next opening, the video
// cache listing a proxy made by velmaris-cli from a generated HEVC file, its limit and its
// deletion, presets imported through the scripted file dialog, a manual update check against
// the fake download server answering an error, and the About dialog's version chip and links.
// Screenshots are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { Key } from 'selenium-webdriver';
import { buildDir, execFileAsync, freePort, inWindow, invokeIn, seedPreferences, startApp, waitFor } from './harness.js';
import { startDownloadServer } from './download_server.js';
import { clickSelector, clickText, enterMain } from './session.js';

const artifacts = path.join(buildDir, 'e2e-artifacts', 'preferences');
fs.mkdirSync(artifacts, { recursive: true });
const cli = path.join(buildDir, 'bin', 'velmaris-cli');

// Taken once the dialog's entrance and highlight transitions are over.
async function screenshot(driver, name, settleMs = 600) {
  await new Promise((r) => setTimeout(r, settleMs));
  fs.writeFileSync(path.join(artifacts, `${name}.png`), await driver.takeScreenshot(), 'base64');
}

const PROJECT_ID = '44444444-aaaa-4bbb-8ccc-000000000029';
const GIB = 1073741824;
const CHECK_FAILED = 'Échec de la vérification des mises à jour';

function projectText() {
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Réglages', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 60, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: [],
    roles: [{ id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
    bookmarks: [],
    loops: [],
    export: {},
    ui: {},
  }, null, 2);
}

// A minisign public key of the test's own (the build's default is a placeholder, which stops a
// check before it asks the server anything).
function updaterPubkey() {
  const line = Buffer.concat([Buffer.from('Ed'), randomBytes(8), randomBytes(32)]).toString('base64');
  return Buffer.from(`untrusted comment: minisign public key\n${line}\n`).toString('base64');
}

// A proxy in the application's cache, made through the command runner before the app starts.
async function makeProxy(context, source) {
  await execFileAsync('ffmpeg', [
    '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=330:sample_rate=48000',
    '-t', '2', '-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'log-level=none', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-y', source,
  ]);
  const runFile = path.join(context.dirs.tmp, 'proxy.jsonl');
  const lines = [
    { cmd: 'ffmpeg_ensure_ready', args: {} },
    { cmd: 'proxy_start_generation', args: { args: { sourcePath: source, projectId: 'p-cache', maxHeight: 240, crf: 30 } } },
    { waitEvent: 'proxy:complete', timeoutMs: 90000 },
  ];
  fs.writeFileSync(runFile, lines.map((l) => JSON.stringify(l)).join('\n'));
  const { stdout } = await execFileAsync(cli, ['run', runFile], { env: context.env, maxBuffer: 16 * 1024 * 1024 });
  const done = stdout.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l)).find((l) => l.event === 'proxy:complete');
  assert.ok(done, `no proxy:complete from velmaris-cli:\n${stdout}`);
  return done.payload.proxyPath;
}

const dialogState = (driver) =>
  driver.executeScript(`
    const d = document.querySelector('.settings-dialog');
    if (!d) return null;
    return {
      sections: [...d.querySelectorAll('[role="tab"]')].map((t) => t.textContent.trim()),
      active: d.querySelector('[role="tab"][aria-selected="true"]')?.dataset.section ?? null,
      title: d.querySelector('.panel h2')?.textContent.trim() ?? null,
    };`);

async function openPreferences(driver) {
  await waitFor('the rail\'s preferences entry', () => clickText(driver, 'Préférences'), 15000);
  return waitFor('the preferences dialog', async () => {
    const s = await dialogState(driver);
    return s && s.title ? s : null;
  }, 15000);
}

async function showSection(driver, id, title) {
  await waitFor(`the "${title}" section`, async () => {
    await clickSelector(driver, `.settings-dialog [data-section="${id}"]`);
    return (await dialogState(driver))?.title === title;
  }, 15000);
}

async function closePreferences(driver) {
  await clickSelector(driver, '.settings-dialog .settings-close');
  await waitFor('the preferences dialog to close', async () => (await dialogState(driver)) === null, 15000);
}

const chooseCell = (driver, label) =>
  driver.executeScript(
    `const cell = [...document.querySelectorAll('.settings-dialog [role="radio"]')].find((b) => b.querySelector('.label')?.textContent === arguments[0]);
     if (cell) cell.click(); return !!cell;`,
    label,
  );

const shortcutRow = (driver, id) =>
  driver.executeScript(
    `const row = document.querySelector('.settings-dialog .shortcut-row[data-action="' + arguments[0] + '"]');
     if (!row) return null;
     return {
       caps: [...row.querySelectorAll('kbd')].map((k) => k.textContent),
       waiting: !!row.querySelector('.waiting'),
       conflict: row.querySelector('.chip')?.textContent.trim() ?? null,
       banner: document.querySelector('.settings-dialog .banner strong')?.textContent.trim() ?? null,
     };`,
    id,
  );

const noticeTexts = (driver) => driver.executeScript(`return [...document.querySelectorAll('[data-testid="notice"] .message')].map((m) => m.textContent.trim())`);

describe('preferences and About from the editor', { timeout: 280000 }, () => {
  let app;
  let downloads;
  let openerLog;
  let sourceVideo;
  let proxyPath;
  before(async () => {
    // Every update manifest answers 500.
    downloads = await startDownloadServer(['/latest.json', '500', 'panne', '/latest-beta.json', '500', 'panne']);
    app = await startApp({
      wm: true,
      prepare: async (context) => {
        const scratch = context.dirs.tmp;
        const settings = path.join(scratch, 'test-settings.json');
        fs.writeFileSync(settings, JSON.stringify({ downloadOrigin: downloads.origin, updaterPubkey: updaterPubkey(), cloudOrigin: `http://127.0.0.1:${await freePort()}` }));
        context.env.VELMARIS_TEST_SETTINGS = settings;
        openerLog = path.join(scratch, 'opener.ndjson');
        context.env.VELMARIS_OPENER_LOG = openerLog;
        sourceVideo = path.join(context.dirs.home, 'Bande-annonce HEVC.mkv');
        proxyPath = await makeProxy(context, sourceVideo);
        // Two presets files, whose presets share a name, given to "Import" through the scripted
        // file dialog: a whole export, then one preset exported alone from another machine.
        const allPresets = path.join(context.dirs.home, 'Préréglages.json');
        fs.writeFileSync(allPresets, JSON.stringify({
          version: '1.0.0',
          presets: [{ id: 'pr-plateau', name: 'Plateau', createdAt: '2026-01-05T10:00:00.000Z', previewBgColor: '#101820', previewTimelineBgColor: '#f4f1ea' }],
        }));
        const onePreset = path.join(context.dirs.home, 'Plateau.json');
        fs.writeFileSync(onePreset, JSON.stringify({
          version: '1.0.0',
          preset: { id: 'pr-autre', name: 'Plateau', createdAt: '2026-01-06T10:00:00.000Z', previewBgColor: '#202020' },
        }));
        const script = path.join(scratch, 'dialogs.jsonl');
        fs.writeFileSync(script, [allPresets, onePreset].map((answer) => `${JSON.stringify({ dialog: 'open', answer })}\n`).join(''));
        context.env.VELMARIS_DIALOG_SCRIPT = script;
        const userFile = path.join(scratch, 'Réglages.rezeru');
        fs.writeFileSync(userFile, projectText());
        seedPreferences(context.dirs.data);
        return [userFile];
      },
    });
    await enterMain(app);
    await inWindow(app, 'main', (driver) =>
      waitFor('the editor route', async () => (await driver.executeScript('return location.pathname')) === `/rezeru/${PROJECT_ID}/edit`, 60000));
  });
  after(async () => {
    await app?.stop();
    await downloads?.stop();
  });

  test('the rail opens the dialog on "Général" with its 12 sections, "Audio" and "Correction" among them', async () => {
    await inWindow(app, 'main', async (driver) => {
      const state = await openPreferences(driver);
      assert.equal(state.active, 'general');
      assert.equal(state.title, 'Général');
      assert.deepEqual(state.sections, [
        'Général', 'Apparence', 'Raccourcis', 'Timeline', 'Lecture', 'Audio', 'Correction', 'Sauvegarde', 'Préréglages', 'Cache vidéo', 'Discord', 'Mise à jour',
      ]);
      await screenshot(driver, 'general', 3000).catch(() => {});
    });
  });

  test('"Clair" turns the theme light and "Très grande" zooms the interface to 125 %', async () => {
    await inWindow(app, 'main', async (driver) => {
      await showSection(driver, 'accessibility', 'Apparence');
      assert.notEqual(await driver.executeScript(`return document.documentElement.getAttribute('data-theme')`), 'light');
      await waitFor('the "Clair" choice', () => chooseCell(driver, 'Clair'), 15000);
      await waitFor('the light theme', async () => (await driver.executeScript(`return document.documentElement.getAttribute('data-theme')`)) === 'light', 10000);
      await waitFor('the "Très grande" choice', () => chooseCell(driver, 'Très grande'), 15000);
      const zoom = await waitFor('the interface zoom', async () => {
        const z = await driver.executeScript(`return { scale: document.documentElement.style.getPropertyValue('--vm-ui-scale'), zoom: getComputedStyle(document.documentElement).zoom }`);
        return z.scale === '1.25' ? z : null;
      }, 10000);
      assert.equal(Number(zoom.zoom), 1.25);
      await screenshot(driver, 'light-and-large', 2000).catch(() => {});
      // Back to the normal size, so the later clicks land where the layout puts them.
      await waitFor('the "Normale" choice', () => chooseCell(driver, 'Normale'), 15000);
      await waitFor('the normal zoom', async () => (await driver.executeScript(`return document.documentElement.style.getPropertyValue('--vm-ui-scale')`)) === '1', 10000);
    });
  });

  test('a shortcut captured with key presses shows its conflict, then lands in preferences.json and shows at the next opening', async () => {
    const prefsFile = path.join(app.context.dirs.data, 'app.velmaris', 'settings', 'preferences.json');
    await inWindow(app, 'main', async (driver) => {
      await showSection(driver, 'shortcuts', 'Raccourcis clavier');
      const startCapture = () =>
        waitFor('the capture of "Stop"', async () => {
          await clickSelector(driver, '.settings-dialog .shortcut-row[data-action="stop"] .keys');
          return (await shortcutRow(driver, 'stop'))?.waiting;
        }, 10000);

      // Space is already "Lecture / Pause": both rows show the conflict.
      await startCapture();
      await driver.actions().sendKeys(Key.SPACE).perform();
      const clash = await waitFor('the conflict', async () => {
        const row = await shortcutRow(driver, 'stop');
        return row && !row.waiting && row.conflict ? row : null;
      }, 10000);
      assert.deepEqual(clash.caps, ['Espace']);
      assert.equal(clash.conflict, 'Conflit avec «Lecture / Pause»');
      assert.equal(clash.banner, '2 raccourcis en conflit');
      assert.equal((await shortcutRow(driver, 'togglePlay')).conflict, 'Conflit avec «Stop»');
      assert.equal(await driver.executeScript(`return document.querySelector('.settings-dialog .panel .subtitle').textContent`), '96 RACCOURCIS · 1 PERSONNALISÉ');
      await driver.executeScript(`
        const row = document.querySelector('.settings-dialog .shortcut-row[data-action="stop"]');
        const list = row.closest('.section');
        list.scrollTop += row.getBoundingClientRect().top - list.getBoundingClientRect().top - list.clientHeight / 2;`);
      // Under a loaded display the repaint after real key presses can take a few seconds.
      await screenshot(driver, 'shortcut-conflict', 3000).catch(() => {});

      // Shift alone keeps waiting; Shift+K records "⇧+K" and the conflict goes.
      await startCapture();
      await driver.actions().keyDown(Key.SHIFT).perform();
      await new Promise((r) => setTimeout(r, 300));
      assert.equal((await shortcutRow(driver, 'stop')).waiting, true, 'a modifier alone does not end the capture');
      await driver.actions().sendKeys('k').keyUp(Key.SHIFT).perform();
      const recorded = await waitFor('the new combination', async () => {
        const row = await shortcutRow(driver, 'stop');
        return row && !row.waiting ? row : null;
      }, 10000);
      assert.deepEqual(recorded.caps, ['⇧', 'K']);
      assert.equal(recorded.conflict, null);
      assert.equal(recorded.banner, null);
      await closePreferences(driver);
    });
    await waitFor('the shortcut in preferences.json', () => {
      const prefs = JSON.parse(fs.readFileSync(prefsFile, 'utf8'));
      return prefs.keyboardShortcuts?.stop === '⇧+K';
    }, 10000);
    await inWindow(app, 'main', async (driver) => {
      await openPreferences(driver);
      await showSection(driver, 'shortcuts', 'Raccourcis clavier');
      const row = await waitFor('the "Stop" row', () => shortcutRow(driver, 'stop'), 10000);
      assert.deepEqual(row.caps, ['⇧', 'K']);
      await screenshot(driver, 'shortcut-kept').catch(() => {});
    });
  });

  test('"Cache vidéo" lists the HEVC proxy, takes a new limit, and deletes the proxy after its confirmation', async () => {
    assert.ok(fs.existsSync(proxyPath), `the proxy made by velmaris-cli is at ${proxyPath}`);
    await inWindow(app, 'main', async (driver) => {
      await showSection(driver, 'cache', 'Cache vidéo');
      const entries = () => driver.executeScript(`return [...document.querySelectorAll('.settings-dialog .entry-name')].map((e) => e.textContent.trim())`);
      await waitFor('the proxy in the list', async () => (await entries()).length === 1, 15000);
      assert.deepEqual(await entries(), [path.basename(sourceVideo)]);
      await screenshot(driver, 'cache-listed').catch(() => {});

      await driver.executeScript(`
        const input = document.querySelector('.settings-dialog .limit input');
        input.value = '7';
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.dispatchEvent(new FocusEvent('blur'));`);
      await waitFor('the new cache limit', async () => (await invokeIn(driver, 'proxy_get_cache_size_limit', {})).ok === 7 * GIB, 10000);

      await clickSelector(driver, '.settings-dialog button[aria-label="Supprimer ce proxy"]');
      await waitFor('the confirmation', () => driver.executeScript(`return document.body.textContent.includes('Supprimer ce proxy ?')`), 10000);
      assert.equal((await entries()).length, 1, 'nothing is deleted before the confirmation');
      await screenshot(driver, 'cache-confirm').catch(() => {});
      await waitFor('the confirmation\'s "Supprimer"', () =>
        driver.executeScript(`
          const box = [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')].find((d) => d.textContent.includes('Supprimer ce proxy ?') && !d.classList.contains('settings-dialog'));
          const b = box?.querySelector('.dlg-btn--cta');
          if (b && !b.disabled) b.click();
          return !!b && !b.disabled;`), 10000);
      await waitFor('the empty cache', () => driver.executeScript(`return document.querySelector('.settings-dialog')?.textContent.includes('Aucun proxy en cache')`), 15000);
      assert.deepEqual((await invokeIn(driver, 'proxy_list_cache', {})).ok, []);
    });
    await waitFor('the proxy files to be gone', () => !fs.existsSync(proxyPath), 10000);
  });

  test('"Préréglages" imports two files, names the clashing preset " (importé)" and keeps the default on disk', async () => {
    const presetsOnDisk = path.join(app.context.dirs.data, 'app.velmaris', 'settings', 'export-presets.json');
    await inWindow(app, 'main', async (driver) => {
      await showSection(driver, 'export', 'Préréglages');
      const view = () => driver.executeScript(`
        const d = document.querySelector('.settings-dialog');
        return { subtitle: d.querySelector('.panel .subtitle')?.textContent.trim(),
                 names: [...d.querySelectorAll('.card .name')].map((n) => n.textContent.trim()),
                 summaries: [...d.querySelectorAll('.card .summary')].map((n) => n.textContent.trim()) };`);
      assert.equal((await view()).subtitle, 'AUCUN PRESET');
      // One click per import: each takes the next answer of the scripted file dialog.
      for (const count of [1, 2]) {
        assert.ok(await clickText(driver, 'Import', '.settings-dialog'));
        await waitFor(`import ${count}`, async () => (await view()).names.length === count, 15000);
      }
      assert.deepEqual((await view()).names, ['Plateau', 'Plateau (importé)']);
      assert.ok((await view()).summaries.every((t) => t.length > 0), 'each card shows its summary');
      await clickSelector(driver, '.settings-dialog .card[data-preset="pr-plateau"] button[aria-label="Définir comme preset par défaut"]');
      await waitFor('the default preset', async () => (await view()).subtitle === '2 PRESETS · 1 PAR DÉFAUT', 10000);
      await screenshot(driver, 'presets').catch(() => {});
      const overlap = await driver.executeScript(`
        const close = document.querySelector('.settings-dialog .settings-close').getBoundingClientRect();
        return [...document.querySelectorAll('.settings-dialog .section header .actions button')].some((b) => {
          const r = b.getBoundingClientRect();
          return r.left < close.right && r.right > close.left && r.top < close.bottom && r.bottom > close.top;
        });`);
      assert.equal(overlap, false, 'the section\'s buttons stay clear of the close button');
    });
    const stored = await waitFor('the presets on disk', () => {
      if (!fs.existsSync(presetsOnDisk)) return null;
      const doc = JSON.parse(fs.readFileSync(presetsOnDisk, 'utf8'));
      return doc.defaultPresetId === 'pr-plateau' && doc.presets?.length === 2 ? doc : null;
    }, 10000);
    assert.deepEqual(stored.presets.map((p) => p.name), ['Plateau', 'Plateau (importé)']);
    assert.ok(!['pr-plateau', 'pr-autre'].includes(stored.presets[1].id), 'the renamed import gets an id of its own');
    assert.equal(stored.presets[1].previewBgColor, '#202020');
    assert.equal(stored.presets[0].previewBgColor, '#101820');
    assert.deepEqual(fs.readdirSync(path.dirname(presetsOnDisk)).filter((f) => f.endsWith('.tmp')), [], 'no temporary file left');
  });

  test('"Vérifier" against a download server answering an error shows the notice and comes back', async () => {
    await inWindow(app, 'main', async (driver) => {
      await showSection(driver, 'channel', 'Mise à jour');
      const version = (await invokeIn(driver, 'plugin:app|version', {})).ok;
      const endpoint = version.includes('-beta') ? '/latest-beta.json' : '/latest.json';
      // A check made at start-up may have left its own notice: this one must come from the click.
      await waitFor('no earlier failure notice', async () => !(await noticeTexts(driver)).includes(CHECK_FAILED), 15000);
      const before = await downloads.hits(endpoint);
      await waitFor('the "Vérifier" button', () => clickText(driver, 'Vérifier', '.settings-dialog'), 10000);
      await waitFor('the failure notice', async () => (await noticeTexts(driver)).includes(CHECK_FAILED), 20000);
      await screenshot(driver, 'update-check-failed').catch(() => {});
      await waitFor('"Vérifier" again', () =>
        driver.executeScript(`return [...document.querySelectorAll('.settings-dialog button')].some((b) => b.textContent.trim() === 'Vérifier' && !b.disabled)`), 10000);
      assert.equal(await driver.executeScript(`return document.querySelector('.settings-dialog').textContent.includes('À jour')`), false);
      assert.equal(await downloads.hits(endpoint), before + 1, `the check asked ${endpoint}, the running build's channel`);
      await closePreferences(driver);
    });
  });

  test('"À propos de Velmaris" shows the version chip and opens its links', async () => {
    await inWindow(app, 'main', async (driver) => {
      const version = (await invokeIn(driver, 'plugin:app|version', {})).ok;
      await clickSelector(driver, '[data-menu="Aide"]');
      await waitFor('the "about" item', () => clickSelector(driver, '[data-menu-item="about"]'), 10000);
      const chip = await waitFor('the version chip', () => driver.executeScript(`return document.querySelector('.about-dialog .chip')?.textContent.trim() ?? null`), 15000);
      assert.equal(chip, `v${version}`);
      const links = await driver.executeScript(`return [...document.querySelectorAll('.about-dialog .link')].map((l) => l.textContent.trim())`);
      assert.deepEqual(links, ['Documentation', 'Site web', 'Donner un feedback']);
      await screenshot(driver, 'about').catch(() => {});
      // Each link is clicked once the previous one reached the desktop: the host opens them on
      // its own threads, so three quick clicks may be logged in any order.
      const expected = ['https://velmaris.app/docs', 'https://velmaris.app', 'https://velmaris.app/beta'];
      const logged = () => (fs.existsSync(openerLog) ? fs.readFileSync(openerLog, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
      for (const [i, label] of links.entries()) {
        assert.ok(await clickText(driver, label, '.about-dialog'));
        const lines = await waitFor(`the link "${label}" handed to the desktop`, () => (logged().length > i ? logged() : null), 10000);
        assert.deepEqual([lines[i].action, lines[i].target], ['open_url', expected[i]]);
      }
      assert.equal(logged().length, 3);
    });
  });
});
