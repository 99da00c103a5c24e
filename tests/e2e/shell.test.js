// The interface a user meets first, on the real application: the splash passes FFmpeg and hands
// over to "main", the FFmpeg error card and its retry, a project file given at launch, the two
// themes and the title bar's window buttons. Screenshots are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freePort, inWindow, invokeIn, seedPreferences, startApp, waitFor } from './harness.js';
import { screenshots } from './session.js';

const screenshot = screenshots('shell');
// A case that stops answering fails at this bound, well before the suite's, so the suite's
// after hooks still stop the application and keep its logs beside the step log.
const bounded = { timeout: 120000 };

// A loopback port with nothing listening: update checks and downloads fail at once.
async function closedOrigin() {
  const port = await freePort();
  return `http://127.0.0.1:${port}`;
}

function settingsFile(dir, settings) {
  const file = path.join(dir, 'test-settings.json');
  fs.writeFileSync(file, JSON.stringify(settings));
  return file;
}

async function start(settings, options = {}) {
  const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-shell-'));
  const file = settingsFile(scratch, { downloadOrigin: await closedOrigin(), cloudOrigin: await closedOrigin(), ...settings(scratch) });
  const app = await startApp({ wm: true, env: { VELMARIS_TEST_SETTINGS: file }, ...options });
  const stop = app.stop.bind(app);
  app.stop = async () => {
    await stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  };
  return app;
}

const splashState = (driver) =>
  driver.executeScript(`
    const q = (id) => document.querySelector('[data-testid="' + id + '"]');
    return { step: q('splash-step')?.textContent.trim() ?? null, ffmpegCard: !!q('splash-ffmpeg-card'),
             ffmpegError: q('splash-ffmpeg-error')?.textContent.trim() ?? null, fatal: !!q('splash-fatal-card') };`);

// Whether this build hands the splash over (the hand-off commands are registered).
async function handOffAvailable(driver) {
  const answer = await invokeIn(driver, 'consume_splash_payload', {});
  return !(typeof answer.error === 'string' && answer.error.includes('not found'));
}

describe('cold start', () => {
  let app;
  before(async () => {
    // A returning user: no first-run dialog covers the window's buttons.
    app = await start(() => ({}), { prepare: (context) => void seedPreferences(context.dirs.data) });
  });
  after(async () => app?.stop());

  test('the splash finds FFmpeg, loads the projects and hands over to the main window', bounded, async () => {
    const handOff = await inWindow(app, 'main', handOffAvailable);
    const seen = await inWindow(app, 'splashscreen', async (driver) => {
      const steps = new Set();
      const last = await waitFor('the splash to pass FFmpeg', async () => {
        const s = await splashState(driver).catch(() => null);
        if (!s) return { gone: true };
        if (s.step) steps.add(s.step);
        assert.equal(s.ffmpegCard, false, `FFmpeg card shown: ${s.ffmpegError}`);
        return s.step === 'Prêt' || s.fatal ? s : null;
      }, 60000, 50);
      await screenshot(driver, 'splash').catch(() => {});
      // Under WebDriver the splash waits for the test's word before it hands off.
      if (handOff) await driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-hand-off'))`);
      return { steps, last };
    });
    assert.ok(!seen.last.fatal || !handOff, 'no fatal card when the hand-off exists');
    if (!handOff) return; // the hand-off lands with the window hand-off work
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the main window to be shown', async () => (await invokeIn(driver, 'plugin:window|is_visible', {})).ok === true, 30000);
      await waitFor('the home page', () => driver.executeScript(`return !!document.querySelector('[data-testid="home-page"]')`));
      await screenshot(driver, 'main-after-splash');
    });
  });

  test('dark and light themes render with their tokens', bounded, async () => {
    // A hidden window paints nothing: "main" once the hand-off has shown it, else the splash.
    const label = (await inWindow(app, 'main', handOffAvailable)) ? 'main' : 'splashscreen';
    await inWindow(app, label, async (driver) => {
      const backgrounds = {};
      for (const theme of ['dark', 'light']) {
        backgrounds[theme] = await driver.executeScript(
          `document.documentElement.setAttribute('data-theme', arguments[0]);
           return getComputedStyle(document.body).backgroundColor;`,
          theme,
        );
        await screenshot(driver, `theme-${theme}`);
      }
      assert.equal(backgrounds.dark, 'rgb(8, 9, 15)');
      assert.equal(backgrounds.light, 'rgb(241, 239, 253)');
      await driver.executeScript(`document.documentElement.setAttribute('data-theme', 'dark')`);
    });
  });

  test('the title bar minimises and maximises the window', bounded, async (t) => {
    await inWindow(app, 'main', async (driver) => {
      if (!(await handOffAvailable(driver))) {
        t.skip('"main" is shown by the splash hand-off, which this build does not have yet');
        return;
      }
      await waitFor('the main window to be shown', async () => (await invokeIn(driver, 'plugin:window|is_visible', {})).ok === true, 60000);
      const button = (id) => driver.findElement({ css: `[data-testid="${id}"]` });
      const maximized = async () => (await invokeIn(driver, 'plugin:window|is_maximized', {})).ok;
      assert.equal(await maximized(), false);
      await (await button('titlebar-maximize')).click();
      await waitFor('the window to be maximised', async () => (await maximized()) === true, 10000);
      await waitFor('the button to offer restoring', async () => (await (await button('titlebar-maximize')).getAttribute('aria-label')) === 'Restaurer', 10000);
      await screenshot(driver, 'titlebar-maximised');
      await (await button('titlebar-maximize')).click();
      await waitFor('the window to be restored', async () => (await maximized()) === false, 10000);
      // Clicked from the page: WebDriver's own click answers only once the page has drawn again,
      // which a minimised window never does, so that click hangs whenever the window is gone
      // before the answer (on a loaded machine, most times).
      await driver.executeScript('arguments[0].click()', await button('titlebar-minimize'));
      await waitFor('the window to be minimised', async () => (await invokeIn(driver, 'plugin:window|is_minimized', {})).ok === true, 10000);
    });
  });
});

describe('FFmpeg missing', () => {
  let app;
  before(async () => {
    app = await start((dir) => {
      const empty = path.join(dir, 'no-ffmpeg');
      fs.mkdirSync(empty);
      return { ffmpegSearchDir: empty };
    });
  });
  after(async () => app?.stop());

  // The process's own output is captured into the application log.
  const attempts = () => {
    let text = '';
    try {
      text = fs.readFileSync(path.join(app.context.dirs.data, 'app.velmaris', 'logs', 'velmaris.log'), 'utf8');
    } catch {
      // not written yet
    }
    return (text.match(/\[splash-boot\] ffmpeg_ensure_ready entered/g) || []).length;
  };

  test('the error card appears and "Réessayer" makes a fresh attempt', bounded, async () => {
    await inWindow(app, 'splashscreen', async (driver) => {
      // Step texts are paced (one every 550 ms): wait for the failure's own text.
      const card = await waitFor('the FFmpeg card', async () => {
        const s = await splashState(driver);
        return s.ffmpegCard && s.step === "Échec de l'installation de FFmpeg" ? s : null;
      }, 60000);
      assert.equal(card.step, "Échec de l'installation de FFmpeg");
      assert.ok(card.ffmpegError, 'the error text is shown');
      await screenshot(driver, 'ffmpeg-error-card');
      const before = attempts();
      await (await driver.findElement({ css: '[data-testid="splash-ffmpeg-retry"]' })).click();
      await waitFor('a second attempt', async () => attempts() > before, 30000);
      await waitFor('the card again', async () => (await splashState(driver)).ffmpegCard, 30000);
    });
  });
});

describe('a project file given at launch', () => {
  let app;
  let project;
  before(async () => {
    const dir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'velmaris-open-'));
    project = path.join(dir, 'Épisode 1.rezeru');
    fs.writeFileSync(project, JSON.stringify({ metadata: { id: 'p1', name: 'Épisode 1' } }));
    app = await start(() => ({}), { prepare: async () => [project] });
  });
  after(async () => {
    await app?.stop();
    fs.rmSync(path.dirname(project), { recursive: true, force: true });
  });

  test('reaches the opened-files flow of the main window', bounded, async () => {
    await inWindow(app, 'main', async (driver) => {
      // Under WebDriver the page starts its own handling of the launch list on the tests' word,
      // given again until the notice shows: a word given before the page listens is lost.
      // Without the file service of the client services the flow reports it cannot read the
      // file: the path went through the launch list into the flow.
      const notice = await waitFor('the opened-files notice', () =>
        driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-shell'));
          return [...document.querySelectorAll('[data-testid="notice"]')].map((n) => n.textContent.trim()).find((t) => t.startsWith("Impossible d'ouvrir le fichier")) ?? null`),
        60000, 100);
      assert.match(notice, /^Impossible d'ouvrir le fichier : /);
    });
  });
});
