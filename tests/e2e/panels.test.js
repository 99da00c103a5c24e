// The editor's side panels in the real application, on a three-phrase project given at launch: a
// click in "Dialogues" moves the playhead onto the phrase's block and selects that block on the
// band; typing in the inspector then one undo gives the text back; a role renamed and recoloured
// in "Rôles" is what the band paints; the font picked for a role is the one the band's text uses;
// a category dragged by its handle takes its new place; while a generated video plays, the list
// follows the phrase under the playhead. In a series of two episodes opened from the library, the
// roles tab names the series, folds the episode's hidden role away and marks the role retired
// from the series; with the series file gone it says so, and "Détacher" takes the episode out.
// The band is read from what it paints: the playhead layer's pixels and the text drawn on its
// canvases. Screenshots are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { buildDir, execFileAsync, inWindow, insertTextInto, invokeIn, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, screenshots } from './session.js';

const screenshot = screenshots('panels');

const PROJECT_ID = '66666666-aaaa-4bbb-8ccc-000000000023';
const PHRASES = [
  { id: 'p1', roleId: 'r1', start: 2, text: 'Bonjour tout le monde.' },
  { id: 'p2', roleId: 'r2', start: 6, text: 'Où es-tu passée ?' },
  { id: 'p3', roleId: 'r1', start: 10, text: 'Ici, derrière la porte.' },
];

function project() {
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Épisode 23', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 100, totalDuration: 60, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: PHRASES.map((p) => ({
      id: p.id, trackId: 0, roleId: p.roleId, startTime: p.start, endTime: p.start + 2, text: p.text,
      startTC: `00:00:${String(p.start).padStart(2, '0')}:00`, endTC: `00:00:${String(p.start + 2).padStart(2, '0')}:00`,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
    })),
    roles: [
      { id: 'r1', name: 'JEAN', color: '#F87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0, categoryId: 'c1' },
      { id: 'r2', name: 'MARIE', color: '#60A5FA', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 1, categoryId: 'c2' },
    ],
    roleCategories: [
      { id: 'c1', name: 'Principaux', sortOrder: 0 },
      { id: 'c2', name: 'Secondaires', sortOrder: 1 },
    ],
    bookmarks: [],
    loops: [],
    export: {},
    ui: {},
  });
}

// Starts the app on the project `projectText` writes, given at launch; or, with `seed`, on what
// seed (context, scratch) prepares, launched with the files it answers.
async function start(projectText = project, seed = null) {
  const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-panels-'));
  const settings = await closedServicesSettings(scratch);
  const userFile = path.join(scratch, 'Épisode 23.rezeru');
  if (!seed) fs.writeFileSync(userFile, await projectText(scratch));
  const app = await startApp({
    wm: true,
    env: { VELMARIS_TEST_SETTINGS: settings },
    prepare: (context) => {
      seedPreferences(context.dirs.data);
      return seed ? seed(context, scratch) : [userFile];
    },
  });
  const stop = app.stop.bind(app);
  app.stop = async () => {
    await stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  };
  return app;
}

const text = (driver, selector) => driver.executeScript(`return document.querySelector(arguments[0])?.textContent.trim() ?? null`, selector);
const pressKey = (driver, init) =>
  driver.executeScript(`document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...arguments[0] }))`, init);

// Every text the band's canvases draw from now on, with the font and colour it is drawn in.
function recordBandText(driver) {
  return driver.executeScript(`
    window.__bandText = [];
    if (window.__bandTextInstalled) return;
    window.__bandTextInstalled = true;
    const fill = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) {
      if (this.canvas.closest && this.canvas.closest('[data-testid="timeline-root"]') && window.__bandText.length < 20000)
        window.__bandText.push({ text: String(t), font: this.font, color: String(this.fillStyle) });
      return fill.call(this, t, ...rest);
    };`);
}

const bandText = (driver) => driver.executeScript('return window.__bandText');

// "#rrggbb" or "rgba(r, g, b, 1)" as lower-case "#rrggbb".
function hex(colour) {
  const m = /^rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(colour);
  if (!m) return colour.toLowerCase();
  return `#${m.slice(1, 4).map((v) => Number(v).toString(16).padStart(2, '0')).join('')}`;
}

// The x (client pixels) of the playhead line the band paints, read from its layer's pixels.
const playheadX = (driver) =>
  driver.executeScript(`
    const layers = document.querySelectorAll('[data-testid="timeline-root"] .canvas-viewport canvas.layer');
    const c = layers[layers.length - 1];
    if (!c || !c.width || !c.height) return null;
    const rect = c.getBoundingClientRect();
    const y = Math.floor(c.height * 0.6);
    const row = c.getContext('2d').getImageData(0, y, c.width, 1).data;
    const xs = [];
    for (let x = 0; x < c.width; x++) {
      const [r, g, b, a] = row.slice(x * 4, x * 4 + 4);
      if (a > 200 && Math.abs(r - 139) < 40 && Math.abs(g - 92) < 40 && Math.abs(b - 246) < 40) xs.push(x);
    }
    if (xs.length === 0 || xs.length > 12) return null;
    const mid = (xs[0] + xs[xs.length - 1]) / 2;
    return rect.left + (mid * rect.width) / c.width;`);

const blockState = (driver, id) =>
  driver.executeScript(
    `const b = document.querySelector('.tl-phrase-block[data-phrase-id="' + arguments[0] + '"]');
     if (!b) return null;
     const r = b.getBoundingClientRect();
     return { left: r.left, selected: b.classList.contains('tl-phrase-block--selected') };`,
    id,
  );

const listText = (driver, id) => text(driver, `[data-testid="phrase-list"] [data-phrase-id="${id}"] .pl-text`);
const inspectorText = (driver) => text(driver, '[data-testid="inspector"] .rtf-area');

// Finds an element and scrolls it into the middle of its panel before a click.
async function reveal(driver, selector) {
  const el = await driver.findElement(By.css(selector));
  await driver.executeScript(`arguments[0].scrollIntoView({ block: 'center' })`, el);
  return el;
}

async function showTab(driver, label) {
  await driver.executeScript(`document.querySelector('.activity-rail button[aria-label="' + arguments[0] + '"]').click()`, label);
}

describe('the editor panels', { timeout: 240000 }, () => {
  let app;
  before(async () => {
    app = await start();
    await enterMain(app);
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the project in the editor', async () => (await text(driver, '[data-testid="editor-project-name"]')) === 'Épisode 23', 60000);
      await waitFor('the three rows of "Dialogues"', () =>
        driver.executeScript(`return document.querySelectorAll('[data-testid="phrase-list"] .pl-phrase').length === 3`), 30000);
    });
  });
  after(async () => app?.stop());

  test('a click in "Dialogues" moves the playhead onto the block and selects it on the band', async () => {
    await inWindow(app, 'main', async (driver) => {
      assert.equal((await blockState(driver, 'p2'))?.selected ?? false, false);
      await driver.findElement(By.css('[data-testid="phrase-list"] [data-phrase-id="p2"]')).click();
      await waitFor('the block of p2 selected', async () => (await blockState(driver, 'p2'))?.selected === true, 10000);
      // The playhead line is painted at the block's left edge (the phrase's start).
      await waitFor('the playhead on the block', async () => {
        const [x, block] = [await playheadX(driver), await blockState(driver, 'p2')];
        return x !== null && block && Math.abs(x - block.left) <= 3;
      }, 10000);
      assert.equal((await blockState(driver, 'p1')).selected, false);
      assert.equal(await text(driver, '[data-testid="inspector"] .ins-role'), 'MARIE');
      assert.equal(await inspectorText(driver), 'Où es-tu passée ?');
      await screenshot(driver, 'list-click').catch(() => {});
    });
  });

  test('typing in the inspector, then one undo, gives the text back', async () => {
    await inWindow(app, 'main', async (driver) => {
      const area = await driver.findElement(By.css('[data-testid="inspector"] .rtf-area'));
      await area.click();
      await driver.executeScript(
        `const a = arguments[0]; const r = document.createRange(); r.selectNodeContents(a); r.collapse(false);
         const s = getSelection(); s.removeAllRanges(); s.addRange(r);`,
        area,
      );
      await insertTextInto(driver, area, ' Vite');
      await waitFor('the typed text in the list', async () => (await listText(driver, 'p2')) === 'Où es-tu passée ? Vite', 10000);
      await screenshot(driver, 'inspector-typed').catch(() => {});
      // Out of the field, Ctrl+Z is the editor's undo: the typed text is one step.
      await driver.executeScript('document.activeElement?.blur()');
      await pressKey(driver, { key: 'z', code: 'KeyZ', ctrlKey: true });
      await waitFor('the text back in the list', async () => (await listText(driver, 'p2')) === 'Où es-tu passée ?', 10000);
      await waitFor('the text back in the inspector', async () => (await inspectorText(driver)) === 'Où es-tu passée ?', 10000);
      assert.equal(await text(driver, '[data-testid="editor-phrase-count"]'), '3');
    });
  });

  test('a role renamed and recoloured in "Rôles" is what the band paints', async () => {
    await inWindow(app, 'main', async (driver) => {
      await showTab(driver, 'Rôles');
      await waitFor('the roles panel', () => driver.executeScript(`return !!document.querySelector('[data-testid="roles-panel"] [data-role-id="r2"]')`), 15000);
      await recordBandText(driver);
      const name = await reveal(driver, '[data-testid="roles-panel"] [data-role-id="r2"] input[aria-label="Nom du rôle"]');
      await name.click();
      await driver.executeScript('arguments[0].select()', name);
      await name.sendKeys('marion', Key.ENTER);
      await (await reveal(driver, '[data-testid="roles-panel"] [data-role-id="r2"] [aria-label="Changer la couleur"]')).click();
      await (await reveal(driver, '[data-testid="roles-panel"] [data-role-id="r2"] [role="radio"][aria-label="#22C55E"]')).click();
      await waitFor('the new name and colour on the band', async () => {
        const drawn = await bandText(driver);
        const badge = drawn.some((d) => d.text === 'MARION');
        const line = drawn.some((d) => PHRASES[1].text.includes(d.text.trim()) && d.text.trim() !== '' && hex(d.color) === '#22c55e');
        return badge && line;
      }, 15000);
      const drawn = await bandText(driver);
      assert.ok(!drawn.some((d) => d.text === 'MARIE'), 'the old name is no longer painted');
      // JEAN's line on screen keeps its colour.
      assert.ok(drawn.some((d) => PHRASES[2].text.includes(d.text.trim()) && d.text.trim() !== '' && hex(d.color) === '#f87171'), JSON.stringify(drawn.slice(0, 8)));
      await screenshot(driver, 'role-renamed').catch(() => {});
    });
  });

  test('the font picked for a role is the one its lines are painted in', async () => {
    await inWindow(app, 'main', async (driver) => {
      await recordBandText(driver);
      await (await reveal(driver, '[data-testid="roles-panel"] [data-role-id="r2"] button[aria-label="Police du rôle"]')).click();
      // A font installed on this machine, listed by the host (fontconfig).
      const family = await waitFor('the system fonts', () =>
        driver.executeScript(
          `const groups = [...document.querySelectorAll('[data-role-id="r2"] .fp-lists > *')];
           const at = groups.findIndex((g) => g.textContent.trim() === 'Polices système');
           const first = at >= 0 ? groups.slice(at + 1).find((g) => g.getAttribute('role') === 'option') : null;
           if (!first) return null;
           const name = first.textContent.trim();
           first.click();
           return name;`,
        ), 20000);
      await waitFor(`the band's lines in « ${family} »`, async () => {
        const drawn = await bandText(driver);
        return drawn.some((d) => PHRASES[1].text.includes(d.text.trim()) && d.text.trim() !== '' && d.font.includes(family));
      }, 15000);
      const drawn = await bandText(driver);
      const jean = drawn.filter((d) => PHRASES[2].text.includes(d.text.trim()) && d.text.trim() !== '' && hex(d.color) === '#f87171');
      assert.ok(jean.length > 0 && jean.every((d) => !d.font.includes(family)), "JEAN's lines keep their font");
      const saved = await driver.executeScript(`return getComputedStyle(document.querySelector('[data-role-id="r2"] input[aria-label="Nom du rôle"]')).fontFamily`);
      assert.ok(saved.includes(family), `the name field is drawn in the role's font (${saved})`);
      await screenshot(driver, 'role-font').catch(() => {});
    });
  });

  test('a category dragged by its handle above the other one takes the first place', async () => {
    await inWindow(app, 'main', async (driver) => {
      const headers = () => driver.executeScript(`return [...document.querySelectorAll('[data-testid="roles-panel"] .rp-toggle')].map((b) => b.textContent.trim())`);
      assert.deepEqual(await headers(), ['Principaux', 'Secondaires']);
      await driver.executeScript(`document.querySelector('[data-testid="roles-panel"] .rp-scroll').scrollTop = 0`);
      const handle = await driver.findElement(By.css('[data-testid="roles-panel"] [aria-label="Déplacer la catégorie Secondaires"]'));
      const first = await driver.findElement(By.css('[data-testid="roles-panel"] [data-group="c1"] .rp-group-header'));
      await driver.actions({ async: true })
        .move({ origin: handle })
        .press()
        .move({ origin: handle, y: -20, duration: 100 })
        .move({ origin: first, y: -2, duration: 200 })
        .move({ origin: first, y: -4, duration: 100 })
        .release()
        .perform();
      await waitFor('the new order', async () => JSON.stringify(await headers()) === JSON.stringify(['Secondaires', 'Principaux']), 10000);
      await waitFor('the announcement', async () =>
        (await text(driver, '[data-testid="roles-announcement"]')) === 'Catégorie Secondaires déplacée en position 1 sur 2', 10000);
      await screenshot(driver, 'category-dragged').catch(() => {});
    });
  });
});

// Twenty-four phrases of half a second over a twelve-second video made by FFmpeg.
async function playingProject(scratch) {
  const media = path.join(scratch, 'suivi.mp4');
  await execFileAsync('ffmpeg', [
    '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
    '-t', '12', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-movflags', '+faststart', '-y', media,
  ]);
  const doc = JSON.parse(project());
  doc.video = {
    currentTime: 0, isPlaying: false, isMuted: true, volume: 100, playbackSpeed: 1,
    source: { path: media, filename: 'suivi.mp4', duration: 12, fps: 25, dimensions: { width: 160, height: 120 } },
  };
  doc.timeline.totalDuration = 12;
  doc.phrases = Array.from({ length: 24 }, (_, i) => ({
    id: `f${i}`, trackId: 0, roleId: 'r1', startTime: i / 2, endTime: i / 2 + 0.5, text: `Réplique ${i}`,
    startTC: '', endTC: '', formatting: { isBold: false, isItalic: false, hasUnderline: false },
  }));
  return JSON.stringify(doc);
}

describe('the list following the picture', { timeout: 240000 }, () => {
  let app;
  before(async () => {
    app = await start(playingProject);
    await enterMain(app);
  });
  after(async () => app?.stop());

  test('while the video plays, the phrase under the playhead is marked and kept in view', async () => {
    await inWindow(app, 'main', async (driver) => {
      const video = () => driver.executeScript(`const v = document.querySelector('video.shared-video'); return v ? { ready: v.readyState, time: v.currentTime, paused: v.paused } : null;`);
      await waitFor('the video to load', async () => (await video())?.ready >= 2, 60000);
      const list = () =>
        driver.executeScript(`
          const l = document.querySelector('[data-testid="phrase-list"] .vlist');
          const box = l.getBoundingClientRect();
          const rows = [...l.querySelectorAll('.pl-phrase.playing')].map((r) => ({ id: r.dataset.phraseId, top: r.getBoundingClientRect().top, bottom: r.getBoundingClientRect().bottom }));
          return { scrollTop: l.scrollTop, top: box.top, bottom: box.bottom, rows };`);
      // The list mounts beside the picture, and on a loaded machine after it.
      await waitFor('the phrase list', () => driver.executeScript(`return !!document.querySelector('[data-testid="phrase-list"] .vlist')`), 30000);
      assert.equal((await list()).scrollTop, 0);
      await waitFor('the play button', () =>
        driver.executeScript(`const b = document.querySelector('[data-testid="video-play"]'); if (b) b.click(); return !!b;`), 15000);
      // From 4 s on, the playing phrase (f8 and later) lies below the first rows: the list scrolls to it.
      await waitFor('the list to follow', async () => {
        const [v, l] = [await video(), await list()];
        if (!v || v.paused || v.time < 4) return false;
        const row = l.rows[l.rows.length - 1];
        return l.scrollTop > 0 && row && Number(row.id.slice(1)) >= 8 && row.top >= l.top - 1 && row.bottom <= l.bottom + 1;
      }, 30000, 100).catch(async (err) => {
        await screenshot(driver, 'not-following').catch(() => {});
        throw new Error(`${err.message}: ${JSON.stringify({ video: await video(), list: await list() })}`);
      });
      await screenshot(driver, 'following').catch(() => {});
      await driver.executeScript(`document.querySelector('[data-testid="video-play"]')?.click()`);
    });
  });
});

// A series of two episodes as the home page keeps them: the series file with the shared roles,
// and one projects.db row per episode naming it. Épisode 1 hides MARIE and still speaks PAUL,
// a role the series no longer has.
const SERIES_ID = '77777777-aaaa-4bbb-8ccc-000000000031';
const EPISODES = [
  { id: '77777777-aaaa-4bbb-8ccc-000000000032', name: 'Épisode 1' },
  { id: '77777777-aaaa-4bbb-8ccc-000000000033', name: 'Épisode 2' },
];
const SERIES_ROLES = [
  { id: 'r1', name: 'JEAN', color: '#F87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 },
  { id: 'r2', name: 'MARIE', color: '#60A5FA', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 1 },
];
const seriesFile = (context) => path.join(context.dirs.data, 'app.velmaris', 'series', `${SERIES_ID}.json`);

function seedSeries(context, scratch) {
  const at = '2026-01-05T10:00:00.000Z';
  fs.mkdirSync(path.dirname(seriesFile(context)), { recursive: true });
  fs.writeFileSync(seriesFile(context), JSON.stringify({ version: '1.0.0', id: SERIES_ID, name: 'Les Voisins', createdAt: at, updatedAt: at, roles: SERIES_ROLES, customSigns: [] }, null, 2));
  const lines = [{ cmd: 'plugin:sql|load', args: { db: 'sqlite:projects.db' } }];
  EPISODES.forEach(({ id, name }, i) => {
    const doc = JSON.parse(project());
    doc.metadata = { ...doc.metadata, id, name, seriesId: SERIES_ID };
    doc.roles = [...SERIES_ROLES, { id: 'r9', name: 'PAUL', color: '#34D399', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 2 }];
    doc.roleCategories = [];
    doc.phrases = doc.phrases.map((p, k) => ({ ...p, roleId: k === 2 ? 'r9' : p.roleId }));
    if (i === 0) doc.ui = { hiddenRoleIds: ['r2'] };
    const file = path.join(scratch, `${name}.rezeru`);
    fs.writeFileSync(file, JSON.stringify(doc));
    const opened = new Date(Date.now() - (i + 1) * 60000).toISOString();
    lines.push({
      cmd: 'plugin:sql|execute',
      args: {
        db: 'sqlite:projects.db',
        query:
          'INSERT INTO projects (id, name, path, app_data_path, last_opened, duration, tracks_count, video_path, status, parent_id, type, created_at, updated_at) ' +
          'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)',
        values: [id, name, file, file, opened, null, 1, null, 'en-preparation', SERIES_ID, 'br', opened, opened],
      },
    });
  });
  const runFile = path.join(context.dirs.tmp, 'series.jsonl');
  fs.writeFileSync(runFile, lines.map((l) => JSON.stringify(l)).join('\n'));
  execFileSync(path.join(buildDir, 'bin', 'velmaris-cli'), ['run', runFile], { env: context.env, stdio: 'ignore' });
  return [];
}

describe('the roles of a series episode', { timeout: 240000 }, () => {
  let app;
  before(async () => {
    app = await start(null, seedSeries);
    await enterMain(app);
  });
  after(async () => app?.stop());

  const clickIn = (driver, selector) =>
    waitFor(`${selector} to be clickable`, () =>
      driver.executeScript(`const el = document.querySelector(arguments[0]); if (!el || el.disabled) return null; el.click(); return true;`, selector), 30000);
  const banner = (driver) => driver.executeScript(`return document.querySelector('[data-testid="roles-panel"] .rp-banner')?.textContent.replace(/\\s+/g, ' ').trim() ?? null`);

  // Opens an episode's card of the library (Enter on the card, as the keyboard does) and shows "Rôles".
  async function openEpisode(driver, { id, name }) {
    // Enter is given again until the editor shows the episode: a library still redrawing its
    // cards (its reload, the cloud list's answer) can replace the card the key went to.
    await waitFor(`${name} in the editor`, async () => {
      if ((await text(driver, '[data-testid="editor-project-name"]')) === name) return true;
      await driver.executeScript(
        `const c = document.querySelector('[data-testid="project-card"][data-project-id="' + arguments[0] + '"]');
         if (c) c.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));`,
        id,
      );
      return null;
    }, 90000, 2000);
    await waitFor('the roles panel', async () => {
      if (await driver.executeScript(`return !!document.querySelector('[data-testid="roles-panel"] [data-role-id="r1"]')`)) return true;
      await showTab(driver, 'Rôles');
      return null;
    }, 15000, 500);
  }

  test('an episode names its series, folds its hidden role away and marks the role retired from the series', async () => {
    await inWindow(app, 'main', async (driver) => {
      await clickIn(driver, `[data-testid="series-folder"][data-series-id="${SERIES_ID}"]`);
      await openEpisode(driver, EPISODES[0]);
      await waitFor('the series banner', async () =>
        (await banner(driver)) === 'Rôles de la série « Les Voisins » : vos modifications s\'appliquent à tous les épisodes.', 15000);
      const roles = await driver.executeScript(`return [...document.querySelectorAll('[data-testid="roles-panel"] [data-role-id]')].map((c) => [c.dataset.roleId, c.textContent.includes('Retiré de la série')])`);
      assert.deepEqual(roles, [['r1', false], ['r9', true]]);
      const toggle = await driver.executeScript(`return [...document.querySelectorAll('[data-testid="roles-panel"] .rp-hidden button')].map((b) => b.textContent.trim())[0] ?? null`);
      assert.equal(toggle, 'Masqués dans cet épisode (1)');
      await screenshot(driver, 'series-episode').catch(() => {});
    });
  });

  test('with its series file gone, an episode says so and "Détacher" takes it out of the series', async () => {
    fs.rmSync(seriesFile(app.context));
    await inWindow(app, 'main', async (driver) => {
      await clickIn(driver, '[data-testid="editor-quit"]');
      // Nothing was changed, but a question about unsaved changes is answered without saving; the
      // episode is in the library, loose or in a folder still listed.
      await waitFor('the library', () =>
        driver.executeScript(
          `document.querySelector('[data-testid="unsaved-discard"]')?.click();
           if (document.querySelector('[data-testid="project-card"][data-project-id="' + arguments[0] + '"]')) return true;
           document.querySelector('[data-testid="series-folder"]')?.click();
           return null;`,
          EPISODES[1].id,
        ), 30000, 250);
      await openEpisode(driver, EPISODES[1]);
      await waitFor('the missing-series banner', async () =>
        (await banner(driver)) === 'Série introuvable. Les rôles affichés sont la dernière copie locale. Détacher', 15000);
      await screenshot(driver, 'series-missing').catch(() => {});
      await clickIn(driver, '[data-testid="roles-panel"] .rp-banner button');
      await waitFor('the banner to go', async () => (await banner(driver)) === null, 15000);
      const row = await invokeIn(driver, 'plugin:sql|select', { db: 'sqlite:projects.db', query: 'SELECT parent_id FROM projects WHERE id = $1', values: [EPISODES[1].id] });
      assert.deepEqual(row.ok, [{ parent_id: null }]);
    });
  });
});
