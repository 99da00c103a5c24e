// The project library on the real application: projects seeded into projects.db through
// velmaris-cli, thumbnails of generated videos, search and status filter, a new project opening
// the editor route, duplication, a series made from the header and two cards dragged onto it;
// then a rename from a card's menu and a removal that keeps the user's own file but deletes the
// project's recordings and row. A project document named with 300 characters, given at launch,
// opens in the editor with a working copy whose name fits the file system.
// Screenshots are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, inWindow, invokeIn, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain } from './session.js';

const artifacts = path.join(buildDir, 'e2e-artifacts', 'home');
fs.mkdirSync(artifacts, { recursive: true });
const cli = path.join(buildDir, 'bin', 'velmaris-cli');

async function screenshot(driver, name) {
  fs.writeFileSync(path.join(artifacts, `${name}.png`), await driver.takeScreenshot(), 'base64');
}

const INSERT =
  'INSERT INTO projects (id, name, path, app_data_path, last_opened, duration, tracks_count, video_path, status, parent_id, type, created_at, updated_at) ' +
  'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)';

function seed(context) {
  const films = path.join(context.dirs.home, 'films');
  fs.mkdirSync(films, { recursive: true });
  const video = path.join(films, 'mire.mp4');
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=25', '-t', '2', '-pix_fmt', 'yuv420p', video]);
  const at = (m) => new Date(Date.now() - m * 60000).toISOString();
  // Bravo has its working copy in the application's projects folder, as the app makes them.
  const projects = path.join(context.dirs.data, 'app.velmaris', 'projects');
  fs.mkdirSync(projects, { recursive: true });
  const working = path.join(projects, 'p-bravo_working.rezeru');
  const rows = [
    ['p-alpha', 'Alpha', path.join(films, 'Alpha.rezeru'), at(1), 'doublage', video],
    ['p-bravo', 'Bravo', path.join(films, 'Bravo.rezeru'), at(2), 'termine', video, working],
    ['p-charlie', 'Charlie', path.join(films, 'absent.rezeru'), at(3), null, null],
  ];
  for (const r of rows.slice(0, 2)) fs.writeFileSync(r[2], JSON.stringify({ metadata: { id: r[0], name: r[1], status: r[4] } }));
  fs.copyFileSync(rows[1][2], working);
  // Bravo's recorded takes, which its removal deletes from the device.
  const takes = path.join(context.dirs.data, 'app.velmaris', 'recordings', 'p-bravo');
  fs.mkdirSync(takes, { recursive: true });
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', path.join(takes, 'prise-1.wav')]);
  const lines = [{ cmd: 'plugin:sql|load', args: { db: 'sqlite:projects.db' } }];
  for (const [id, name, file, opened, status, vid, copy] of rows) {
    lines.push({
      cmd: 'plugin:sql|execute',
      args: { db: 'sqlite:projects.db', query: INSERT, values: [id, name, file, copy ?? file, opened, null, 0, vid, status, null, 'br', opened, opened] },
    });
  }
  const runFile = path.join(context.dirs.tmp, 'seed.jsonl');
  fs.writeFileSync(runFile, lines.map((l) => JSON.stringify(l)).join('\n'));
  execFileSync(cli, ['run', runFile], { env: context.env, stdio: 'ignore' });
  // A returning user: the editor's first opening shows no first-run dialog over the library.
  seedPreferences(context.dirs.data);
  // New projects go beside the seeded ones, never into the runner's own documents.
  fs.mkdirSync(path.join(context.dirs.config), { recursive: true });
  fs.writeFileSync(path.join(context.dirs.config, 'user-dirs.dirs'), `XDG_DOCUMENTS_DIR="${films}"\n`);
  const script = path.join(context.dirs.tmp, 'dialogs.jsonl');
  fs.writeFileSync(script, '');
  context.env.VELMARIS_DIALOG_SCRIPT = script;
  return [];
}

const cards = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('[data-testid="project-card"]')].map((c) => ({
    name: c.dataset.projectName, img: !!c.querySelector('img[src]'), broken: c.querySelector('[data-testid="project-broken"]')?.textContent.trim() ?? null }))`);

// Clicks and typing go through the page: a menu or dialog still sliding in takes them.
async function click(driver, css) {
  await waitFor(`${css} to be clickable`, () =>
    driver.executeScript(`const el = document.querySelector(arguments[0]); if (!el || el.disabled) return null; el.click(); return true;`, css));
}

async function typeInto(driver, css, text) {
  await waitFor(`${css} to take text`, () =>
    driver.executeScript(
      `const el = document.querySelector(arguments[0]); if (!el) return null;
       el.value = arguments[1]; el.dispatchEvent(new Event('input', { bubbles: true })); return true;`,
      css,
      text,
    ));
}

describe('project library', () => {
  let app;
  before(async () => {
    const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-home-'));
    const settings = await closedServicesSettings(scratch);
    app = await startApp({ wm: true, env: { VELMARIS_TEST_SETTINGS: settings }, prepare: seed });
    await inWindow(app, 'main', (driver) => invokeIn(driver, 'consume_splash_payload', {}).catch(() => null));
    await inWindow(app, 'splashscreen', async (driver) => {
      await waitFor('the splash to be ready', async () => {
        const step = await driver.executeScript(`return document.querySelector('[data-testid="splash-step"]')?.textContent.trim() ?? null`).catch(() => null);
        return step === 'Prêt' ? true : null;
      }, 60000, 100);
      await driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-hand-off'))`).catch(() => {});
    });
  });
  after(async () => app?.stop());

  test('cards, thumbnails, search, status filter, creation, duplication and a series', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the main window', async () => (await invokeIn(driver, 'plugin:window|is_visible', {})).ok === true, 60000);
      await driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-shell'))`);
      await waitFor('three cards with two thumbnails', async () => {
        const c = await cards(driver);
        return c.length === 3 && c.filter((x) => x.img).length === 2 ? c : null;
      }, 30000);
      const listed = await cards(driver);
      assert.deepEqual(listed.map((c) => c.name), ['Alpha', 'Bravo', 'Charlie']);
      assert.equal(listed[2].broken, 'Fichier introuvable');
      await screenshot(driver, 'library');

      await typeInto(driver, '[data-testid="home-search"]', 'bra');
      await waitFor('the search to narrow the grid', async () => ((await cards(driver)).length === 1 ? true : null));
      assert.equal((await cards(driver))[0].name, 'Bravo');
      await click(driver, 'button[aria-label="Effacer la recherche"]');
      await click(driver, '[data-testid="status-filter"] [data-status="doublage"]');
      await waitFor('the status filter to narrow the grid', async () => {
        const c = await cards(driver);
        return c.length === 1 && c[0].name === 'Alpha' ? true : null;
      });
      await screenshot(driver, 'status-filter');
      await click(driver, '[data-testid="status-filter"] button[aria-pressed="false"]:first-child');

      await click(driver, '[data-testid="new-project"]');
      await typeInto(driver, '[data-testid="new-project-name"]', 'Nouveau film');
      await click(driver, '[data-testid="new-project-create"]');
      const url = await waitFor('the editor route', async () => {
        const href = await driver.getCurrentUrl();
        return /\/rezeru\/[^/]+\/edit$/.test(href) ? href : null;
      }, 20000);
      assert.match(url, /\/rezeru\/[0-9a-f-]{36}\/edit$/);
      await screenshot(driver, 'editor-route');
      await driver.executeScript('history.back()');
      await waitFor('the new card', async () => ((await cards(driver)).some((c) => c.name === 'Nouveau film') ? true : null), 20000);

      await driver.executeScript(`document.querySelector('[data-project-name="Nouveau film"] [data-testid="project-menu-button"]').click()`);
      await waitFor('the card menu', async () => (await driver.executeScript(`return !!document.querySelector('[data-testid="menu-duplicate"]')`)) || null);
      await click(driver, '[data-testid="menu-duplicate"]');
      await waitFor('the copy', async () => ((await cards(driver)).some((c) => c.name === 'Nouveau film (copie)') ? true : null), 20000);

      await click(driver, '[data-testid="new-series"]');
      await typeInto(driver, '[data-testid="series-name-input"]', 'Saison 1');
      await click(driver, '[data-testid="series-name-submit"]');
      await waitFor('the folder', async () => (await driver.executeScript(`return !!document.querySelector('[data-testid="series-folder"]')`)) || null);

      // Select both new cards, then drag one of them onto the folder once the dialog has gone
      // and the grid has settled; a drag that a busy machine lost is tried again.
      await waitFor('the dialogs to close', async () => (await driver.executeScript(`return !document.querySelector('.dlg-overlay, .dlg')`)) || null);
      await driver.executeScript(`
        for (const name of ['Nouveau film', 'Nouveau film (copie)'])
          document.querySelector('[data-project-name="' + name + '"] .check').click();`);
      await waitFor('both cards selected', async () =>
        (await driver.executeScript(`return document.querySelectorAll('[data-testid="project-card"].selected').length`)) === 2 || null);
      const folderLine = () => driver.executeScript(`return document.querySelector('[data-testid="series-folder-line"]')?.textContent ?? ''`);
      let line = '';
      for (let attempt = 0; attempt < 3 && !line.startsWith('2 épisodes'); attempt++) {
        await new Promise((r) => setTimeout(r, 600));
        const card = await driver.findElement({ css: '[data-project-name="Nouveau film"] [data-testid="project-card-name"]' });
        const folder = await driver.findElement({ css: '[data-testid="series-folder"]' });
        await driver.actions({ async: true }).move({ origin: card }).press().move({ origin: card, x: 20, y: 20 }).move({ origin: folder, duration: 300 }).release().perform();
        line = await waitFor('the folder to hold the two episodes', async () => {
          const text = await folderLine();
          return text.startsWith('2 épisodes') ? text : null;
        }, 8000).catch(async () => folderLine());
      }
      assert.match(line, /^2 épisodes/);
      assert.deepEqual((await cards(driver)).map((c) => c.name).sort(), ['Alpha', 'Bravo', 'Charlie']);
      await screenshot(driver, 'series');
    });
  });

  test("a card's menu renames the project in its file, and Supprimer keeps the user's file", async () => {
    const films = path.join(app.context.dirs.home, 'films');
    await inWindow(app, 'main', async (driver) => {
      const openMenu = async (name, item) => {
        await click(driver, `[data-project-name="${name}"] [data-testid="project-menu-button"]`);
        await waitFor(`the menu of ${name}`, async () => (await driver.executeScript(`return !!document.querySelector(arguments[0])`, `[data-testid="${item}"]`)) || null);
        await click(driver, `[data-testid="${item}"]`);
      };
      await openMenu('Alpha', 'menu-rename');
      await typeInto(driver, '[data-testid="rename-input"]', 'Alpha renommé');
      await click(driver, '[data-testid="rename-submit"]');
      await waitFor('the renamed card', async () => ((await cards(driver)).some((c) => c.name === 'Alpha renommé') ? true : null), 20000);
      const file = JSON.parse(fs.readFileSync(path.join(films, 'Alpha.rezeru'), 'utf8'));
      assert.equal(file.metadata.name, 'Alpha renommé');
      assert.equal(file.metadata.status, 'doublage');

      await waitFor('the dialogs to close', async () => (await driver.executeScript(`return !document.querySelector('.dlg-overlay, .dlg')`)) || null);
      await openMenu('Bravo', 'menu-delete');
      const wording = await waitFor('the removal dialog', async () => (await driver.executeScript(`return document.querySelector('[data-testid="remove-text"]')?.textContent ?? ''`)) || null);
      assert.equal(
        wording,
        "Bravo sera retiré des projets récents. Le fichier d'origine reste intact, mais ses prises enregistrées, extraits vidéo, pistes séparées et versions précédentes seront supprimés de cet appareil.",
      );
      await screenshot(driver, 'removal');
      await click(driver, '[data-testid="confirm-button"]');
      await waitFor('the card to go', async () => ((await cards(driver)).every((c) => c.name !== 'Bravo') ? true : null), 20000);
      const working = path.join(app.context.dirs.data, 'app.velmaris', 'projects', 'p-bravo_working.rezeru');
      await waitFor('the working copy to be deleted', async () => (!fs.existsSync(working) ? true : null), 10000);
      assert.ok(fs.existsSync(path.join(films, 'Bravo.rezeru')), "the user's file stays");
      const takes = path.join(app.context.dirs.data, 'app.velmaris', 'recordings', 'p-bravo');
      await waitFor('the recordings folder to be deleted', async () => (!fs.existsSync(takes) ? true : null), 10000);
      const rows = await invokeIn(driver, 'plugin:sql|select', { db: 'sqlite:projects.db', query: 'SELECT id FROM projects WHERE id = $1', values: ['p-bravo'] });
      assert.deepEqual(rows.ok, [], 'the row is gone');
      assert.deepEqual((await cards(driver)).map((c) => c.name).sort(), ['Alpha renommé', 'Charlie']);
    });
  });
});

describe('a project with a 300-character name given at launch', () => {
  const ID = '46464646-aaaa-4bbb-8ccc-0000000000a1';
  const NAME = 'Épisode au titre interminable '.repeat(11).trim();
  let app;
  before(async () => {
    app = await startApp({
      wm: true,
      prepare: async (context) => {
        context.env.VELMARIS_TEST_SETTINGS = await closedServicesSettings(context.dirs.tmp);
        seedPreferences(context.dirs.data);
        const file = path.join(context.dirs.home, 'long.rezeru');
        fs.writeFileSync(file, JSON.stringify({
          metadata: { id: ID, name: NAME, createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
          video: { currentTime: 0, isPlaying: false, isMuted: true, volume: 100, playbackSpeed: 1 },
          timeline: { mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 60, playheadPosition: 0, tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }] },
          phrases: [], roles: [], bookmarks: [], loops: [], export: {}, ui: {},
        }));
        return [file];
      },
    });
    await enterMain(app);
  });
  after(async () => app?.stop());

  test('opens in the editor with a working copy that fits in one file-name component', async () => {
    assert.ok(NAME.length >= 300);
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the editor of the long-named project', () =>
        driver.executeScript(`return location.pathname === '/rezeru/${ID}/edit'`), 60000);
      await screenshot(driver, 'long-name-editor').catch(() => {});
    });
    const projects = path.join(app.context.dirs.data, 'app.velmaris', 'projects');
    const copies = fs.readdirSync(projects).filter((n) => n.endsWith(`_${ID.slice(0, 8)}.rezeru`));
    assert.equal(copies.length, 1, fs.readdirSync(projects).join(', '));
    assert.ok(Buffer.byteLength(copies[0]) <= 255, copies[0]);
    assert.equal(JSON.parse(fs.readFileSync(path.join(projects, copies[0]), 'utf8')).metadata.name, NAME);
  });
});
