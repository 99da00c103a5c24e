// The editor of the real application with its modules connected: a project whose video is an
// H.264/AAC file made by FFmpeg opens from the launch list, its video loads through the media
// server and plays; the band's waveform is computed from that file; the preferences dialog opens
// from the editor and "Clair" changes the theme.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key, execFileAsync, inWindow, invokeIn, seedPreferences, startApp, waitFor } from './harness.js';
import { clickSelector, closedServicesSettings, enterMain, screenshots } from './session.js';

const screenshot = screenshots('editor-playback');

const PROJECT_ID = '22222222-aaaa-4bbb-8ccc-000000000007';

function projectText(videoPath) {
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Épisode 7', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: true, volume: 100, playbackSpeed: 1,
      source: { path: videoPath, filename: path.basename(videoPath), duration: 6, fps: 25, dimensions: { width: 320, height: 240 } },
    },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 6, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    // Just before the bookmark, so a cue played from the bookmark is this phrase's.
    phrases: [{
      id: 'p1', trackId: 0, roleId: 'r1', startTime: 3.9, endTime: 4.5, text: 'Allô',
      formatting: { isBold: false, isItalic: false, hasUnderline: false }, segments: [{ text: 'Allô', startTime: 3.9, endTime: 4.5 }],
    }],
    roles: [{ id: 'r1', name: 'Jean', color: '#f87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
    bookmarks: [{ id: 'b1', timecode: 4, timecodeString: '00:00:04:00', label: '', source: 'manual' }],
    loops: [{ id: 'l1', label: 'Boucle', startTime: 2, endTime: 3.5, startTC: '00:00:02:00', endTC: '00:00:03:12', roleIds: [], autoNumber: 1 }],
    export: {},
    ui: {},
  }, null, 2);
}

const video = (driver) =>
  driver.executeScript(`
    const v = document.querySelector('video.shared-video');
    return v ? { src: v.currentSrc || v.src || '', readyState: v.readyState, time: v.currentTime, paused: v.paused, ended: v.ended, error: v.error ? v.error.code : null, inPanel: !!v.closest('[data-testid="editor-video"]') } : null;`);

// Presses the last key with the others held, as a user's chord.
async function pressChord(driver, ...keys) {
  let a = driver.actions({ async: true });
  for (const m of keys.slice(0, -1)) a = a.keyDown(m);
  a = a.sendKeys(keys[keys.length - 1]);
  for (const m of keys.slice(0, -1).reverse()) a = a.keyUp(m);
  await a.perform();
}

describe('the connected editor', { timeout: 240000 }, () => {
  let app;
  before(async () => {
    app = await startApp({
      wm: true,
      prepare: async (context) => {
        const scratch = context.dirs.tmp;
        const settings = await closedServicesSettings(scratch);
        context.env.VELMARIS_TEST_SETTINGS = settings;
        const media = path.join(scratch, 'Épisode 7 vidéo.mp4');
        await execFileAsync('ffmpeg', [
          '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
          '-t', '6', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-movflags', '+faststart', '-y', media,
        ]);
        const userFile = path.join(scratch, 'Épisode 7.rezeru');
        fs.writeFileSync(userFile, projectText(media));
        seedPreferences(context.dirs.data, { preRollSec: 0.5, postRollSec: 0.5 });
        return [userFile];
      },
    });
    await enterMain(app);
  });
  after(async () => app?.stop());

  test('the project opens and its video plays', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the editor route', async () => (await driver.executeScript('return location.pathname')) === `/rezeru/${PROJECT_ID}/edit`, 60000);
      const loaded = await waitFor('the video to load', async () => {
        const v = await video(driver);
        if (v?.error) throw new Error(`the video element failed with code ${v.error} (${v.src})`);
        return v && v.readyState >= 2 && v.src.startsWith('http://127.0.0.1') ? v : null;
      }, 60000, 100).catch(async (err) => {
        await screenshot(driver, 'video-not-loaded').catch(() => {});
        throw err;
      });
      assert.equal(loaded.inPanel, true, 'the shared video element sits in the editor picture panel');
      await waitFor('the play button', () => clickSelector(driver, '[data-testid="video-play"]'), 15000);
      const start = loaded.time;
      await waitFor('the playhead to advance', async () => {
        const v = await video(driver);
        // Playing, or played to its end between two looks of a slow page.
        return v && (!v.paused || v.ended) && v.time > start + 0.5;
      }, 30000, 100).catch(async (err) => {
        await screenshot(driver, 'video-not-playing').catch(() => {});
        throw new Error(`${err.message}: ${JSON.stringify(await video(driver))}`);
      });
      // The band follows the element the lazily mounted video host published after the band.
      const bandTime = () => driver.executeScript(`return Number(document.querySelector('[data-testid="timeline-root"]')?.dataset.playhead ?? NaN)`);
      // The element has passed start + 0.5 s: the band that follows it gets there too. On a loaded
      // machine the 6 s video can end between two looks, so the band is judged against where the
      // element went, not against a further advance of its own.
      await waitFor('the band playhead to follow', async () => (await bandTime()) > start + 0.5, 30000, 100).catch(async (err) => {
        throw new Error(`${err.message}: band ${await bandTime()}, ${JSON.stringify(await video(driver))}`);
      });
      await screenshot(driver, 'playing').catch(() => {});
      // Paused by its button unless the video has ended meanwhile (the button would play it again).
      if (!(await video(driver)).paused) await clickSelector(driver, '[data-testid="video-play"]');
      await waitFor('the pause', async () => (await video(driver)).paused, 10000);
    });
  });

  test("the band's waveform is computed from the project's video found on disk", async () => {
    const peaks = path.join(app.context.dirs.cache, 'app.velmaris', 'waveforms', `${PROJECT_ID}.waveform`);
    await waitFor('the waveform cache of the video', () => fs.existsSync(peaks) && fs.statSync(peaks).size > 0, 60000, 250);
  });

  test('the picture pane gives the picture its whole box, centred at its aspect', async () => {
    await inWindow(app, 'main', async (driver) => {
      const boxes = await driver.executeScript(`
        const box = (s) => { const r = document.querySelector(s)?.getBoundingClientRect(); return r ? { left: r.left, top: r.top, width: r.width, height: r.height } : null; };
        const v = document.querySelector('video.shared-video');
        return { pane: box('.tl-pane--video'), panel: box('[data-testid="video-panel"]'), picture: box('[data-testid="video-panel"] .picture'), video: box('video.shared-video'), fit: v ? getComputedStyle(v).objectFit : null };`);
      assert.ok(Math.abs(boxes.panel.width - boxes.pane.width) <= 1 && Math.abs(boxes.panel.left - boxes.pane.left) <= 1, JSON.stringify(boxes));
      for (const k of ['left', 'top', 'width', 'height']) assert.ok(Math.abs(boxes.video[k] - boxes.picture[k]) <= 1, JSON.stringify(boxes));
      assert.equal(boxes.fit, 'contain');
    });
  });

  test('"Boucle A-B" plays the active loop over, wrapping within a frame of its end', async () => {
    await inWindow(app, 'main', async (driver) => {
      await driver.executeScript(`document.querySelector('[data-menu="Navigation"]').click()`);
      await waitFor('the go-to item', () => driver.executeScript(`const b = document.querySelector('[data-menu-item="goToTimecode"]'); if (b) b.click(); return !!b;`));
      const field = await waitFor('the timecode field', async () => (await driver.findElements({ css: '[aria-label="Timecode"] input' }))[0] ?? null, 5000);
      await field.sendKeys('00000212', Key.ENTER);
      await waitFor('the picture at 2.5 s', async () => Math.abs((await video(driver)).time - 2.48) < 0.05, 10000);
      await clickSelector(driver, 'button[aria-label="Boucle A-B"]');
      await waitFor('the loop active at its start', async () =>
        (await driver.executeScript(`return document.querySelector('button[aria-label="Boucle A-B"]')?.getAttribute('aria-pressed')`)) === 'true' && Math.abs((await video(driver)).time - 2) < 0.05, 10000);
      // The page samples the picture's clock on every frame; the test reads the samples.
      await driver.executeScript(`
        const v = document.querySelector('video.shared-video');
        const samples = (window.__loopSamples = []);
        const tick = () => { samples.push([performance.now(), v.currentTime]); if (samples.length < 4000 && !window.__loopStop) requestAnimationFrame(tick); };
        requestAnimationFrame(tick);`);
      await clickSelector(driver, '[data-testid="video-play"]');
      const wrap = await waitFor('the picture to wrap back to the loop start', async () => {
        const samples = await driver.executeScript(`return window.__loopSamples`);
        for (let i = 1; i < samples.length; i++) {
          if (samples[i][1] < samples[i - 1][1] - 0.5) return { before: samples[i - 1], prior: samples[i - 2] ?? samples[i - 1], after: samples[i], late: samples.slice(0, i).some((x) => x[1] > 3.5 + 0.5) };
        }
        const last = samples[samples.length - 1]?.[1] ?? 0;
        if (last > 4.2) throw new Error(`played through the loop's end: ${last}`);
        return null;
        // A loaded machine can take many seconds to decode the loop's 1.5 s: the bound waits for
        // the wrap; where the picture was is in the failure's message.
      }, 60000, 50).catch(async (err) => {
        const samples = await driver.executeScript(`return window.__loopSamples`).catch(() => []);
        throw new Error(`${err.message}: ${samples.length} samples, last ${JSON.stringify(samples[samples.length - 1] ?? null)}, ${JSON.stringify(await video(driver).catch(() => null))}`);
      });
      await driver.executeScript(`window.__loopStop = true`);
      await clickSelector(driver, '[data-testid="video-play"]');
      // A frame (40 ms) past the end at most, plus what the clock ran between two samples. The
      // first sample after the wrap has played on from the loop start for up to the gap between
      // the two samples around the wrap, which a busy machine can stretch well past a frame.
      const slack = (wrap.before[0] - wrap.prior[0]) / 1000;
      const gapAfter = (wrap.after[0] - wrap.before[0]) / 1000;
      assert.ok(!wrap.late, 'no sample past the end before the wrap');
      assert.ok(wrap.before[1] <= 3.5 + 0.04 + slack, `last time before the wrap ${wrap.before[1]} (sampling gap ${slack} s)`);
      assert.ok(wrap.after[1] > 2 - 0.1 && wrap.after[1] < 2 + 0.1 + gapAfter, `wrapped to ${wrap.after[1]} (sampling gap ${gapAfter} s)`);
    });
  });

  test('Escape with a band menu open closes the menu and leaves the picture where it is', async () => {
    await inWindow(app, 'main', async (driver) => {
      // The loop case before this one pauses right after a wrap; its seek may still be landing.
      // Escape's check starts from a picture at rest.
      let at = -1;
      await waitFor('the picture at rest', async () => {
        const v = await video(driver);
        const rested = v.paused && v.time === at;
        at = v.time;
        return rested;
      }, 10000, 200);
      assert.ok(at > 1, `the picture at ${at}`);
      const band = await driver.findElement({ css: '.canvas-viewport canvas:last-of-type' });
      await driver.actions({ async: true }).contextClick(band).perform();
      await waitFor('the band menu', () => driver.executeScript(`return !!document.querySelector('.tl-context-menu')`), 5000);
      await driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
      await waitFor('the menu closed', () => driver.executeScript(`return !document.querySelector('.tl-context-menu')`), 5000);
      assert.ok(Math.abs((await video(driver)).time - at) < 0.05, `the picture moved from ${at} to ${(await video(driver)).time}`);
    });
  });

  test('the playback keys move the picture as their actions say', async () => {
    await inWindow(app, 'main', async (driver) => {
      const C = Key.CONTROL;
      const A = Key.ALT;
      const S = Key.SHIFT;
      const chord = (...keys) => pressChord(driver, ...keys);
      const state = async () => ({
        ...(await video(driver)),
        speed: await driver.executeScript(`return Number(document.querySelector('select[aria-label="Vitesse de lecture"]')?.value ?? NaN)`),
        loop: await driver.executeScript(`return document.querySelector('button[aria-label="Boucle A-B"]')?.getAttribute('aria-pressed') === 'true'`),
      });
      const near = (x, y) => Math.abs(x - y) < 0.05;
      const rows = [
        ['clearLoop', [S, 'l'], (b, a) => b.loop && !a.loop],
        ['goToEnd', [Key.END], (b, a) => near(a.time, 6)],
        ['prevBookmark', [C, Key.ARROW_LEFT], (b, a) => near(a.time, 4)],
        ['nudgeBackward', [Key.ARROW_UP], (b, a) => near(a.time, b.time - 1)],
        ['nudgeBackwardFrame', [S, Key.ARROW_UP], (b, a) => near(a.time, b.time - 0.04)],
        ['nudgeForwardFrame', [S, Key.ARROW_DOWN], (b, a) => near(a.time, b.time + 0.04)],
        ['goToStart', [Key.HOME], (b, a) => near(a.time, 0)],
        ['nudgeForward', [Key.ARROW_DOWN], (b, a) => near(a.time, b.time + 1)],
        ['nextLoop', [C, A, Key.ARROW_RIGHT], (b, a) => near(a.time, 2)],
        ['nextBookmark', [C, Key.ARROW_RIGHT], (b, a) => near(a.time, 4)],
        // The phrase under the playhead, from half a second before it to half a second after.
        ['playCue', [S, ' '], (b, a) => a.paused && a.time > 4.9 && a.time < 5.15, 15000],
        ['prevLoop', [C, A, Key.ARROW_LEFT], (b, a) => near(a.time, 2)],
        ['stop', [Key.ESCAPE], (b, a) => near(a.time, 0) && a.paused],
        ['speedUp', [A, 'l'], (b, a) => a.speed > b.speed],
        ['speedDown', [A, 'j'], (b, a) => a.speed < b.speed],
        ['speedReset', [A, 'k'], (b, a) => a.speed === 1],
        ['togglePlay', [' '], (b, a) => !a.paused && a.time > b.time],
        ['togglePlay', [' '], (b, a) => a.paused],
      ];
      const failed = [];
      for (const [action, keys, seen, timeout = 5000] of rows) {
        await driver.executeScript(`document.activeElement?.blur?.()`);
        const b = await state();
        await chord(...keys);
        const ok = await waitFor(action, async () => seen(b, await state()), timeout).then(() => true, () => false);
        if (!ok) failed.push(`${action}: ${JSON.stringify(b)} → ${JSON.stringify(await state())}`);
      }
      assert.deepEqual(failed, []);
    });
  });

  test('while paused, every seek key moves the picture, the band and the timecode together', async () => {
    await inWindow(app, 'main', async (driver) => {
      const C = Key.CONTROL;
      const S = Key.SHIFT;
      const chord = (...keys) => pressChord(driver, ...keys);
      if (!(await video(driver)).paused) await clickSelector(driver, '[data-testid="video-play"]');
      await waitFor('the pause', async () => (await video(driver)).paused, 10000);
      const seen = () => driver.executeScript(`
        const v = document.querySelector('video.shared-video');
        return {
          picture: v ? v.currentTime : NaN,
          duration: v ? v.duration : NaN,
          band: Number(document.querySelector('[data-testid="timeline-root"]')?.dataset.playhead ?? NaN),
          timecode: document.querySelector('[data-testid="video-panel"] .time')?.textContent.split(' / ')[0].trim() ?? '',
        };`);
      const tc = (t) => {
        const n = Math.round(t * 25);
        const p = (x) => String(x).padStart(2, '0');
        return `${p(Math.floor(n / 90000))}:${p(Math.floor(n / 1500) % 60)}:${p(Math.floor(n / 25) % 60)}:${p(n % 25)}`;
      };
      // Ctrl+G opens the dialog; its first unit has the focus and two digits move on to the next.
      const goTo = async (text) => {
        await chord(C, 'g');
        const field = await waitFor('the timecode field', async () => (await driver.findElements({ css: '[aria-label="Timecode"] input' }))[0] ?? null, 5000);
        await field.sendKeys(text.replace(/:/g, ''), Key.ENTER);
        await waitFor('the dialog closed', async () => (await driver.findElements({ css: '[aria-label="Timecode"]' })).length === 0, 5000);
      };
      // End then Home four times over (a paused element at its end was seen to hold the timecode
      // and the band there), then the go-to dialog and the arrow keys.
      const steps = [
        ...[1, 2, 3, 4].flatMap(() => [['End', () => chord(Key.END), (b, d) => d], ['Home', () => chord(Key.HOME), () => 0]]),
        ['Ctrl+G 00:00:03:12', () => goTo('00:00:03:12'), () => 3.48],
        ['ArrowDown', () => chord(Key.ARROW_DOWN), (b) => b + 1],
        ['ArrowUp', () => chord(Key.ARROW_UP), (b) => b - 1],
        ['Shift+ArrowDown', () => chord(S, Key.ARROW_DOWN), (b) => b + 0.04],
        ['Shift+ArrowUp', () => chord(S, Key.ARROW_UP), (b) => b - 0.04],
        ['End', () => chord(Key.END), (b, d) => d],
        ['Home', () => chord(Key.HOME), () => 0],
      ];
      const failed = [];
      for (const [name, press, target] of steps) {
        await driver.executeScript(`document.activeElement?.blur?.()`);
        const before = await seen();
        const want = target(before.picture, before.duration);
        await press();
        const together = (s) => Math.abs(s.picture - want) < 0.03 && Math.abs(s.band - want) < 0.03 && s.timecode === tc(want);
        const ok = await waitFor(name, async () => together(await seen()), 5000, 50).then(() => true, () => false);
        if (!ok) failed.push(`${name}: wanted ${want} (${tc(want)}), saw ${JSON.stringify(await seen())}`);
      }
      assert.deepEqual(failed, []);
    });
  });

  test("the media server's per-launch secret is never written to the log in the clear", async () => {
    const base = await inWindow(app, 'main', async (driver) => (await invokeIn(driver, 'get_media_server_url')).ok);
    const secret = /^http:\/\/127\.0\.0\.1:\d+\/([0-9a-f]{32})$/.exec(base)?.[1];
    assert.ok(secret, base);
    const logs = path.join(app.context.dirs.data, 'app.velmaris', 'logs');
    // The page's lines reach the file through the log plug-in, a moment after they are written.
    await waitFor('the page\'s lines in the log', () => fs.readdirSync(logs).some((f) => fs.readFileSync(path.join(logs, f), 'utf8').includes('[SharedVideoHost]')), 20000, 250);
    const holding = fs.readdirSync(logs).filter((f) => fs.readFileSync(path.join(logs, f)).includes(Buffer.from(secret)));
    const lines = holding.flatMap((f) => fs.readFileSync(path.join(logs, f), 'utf8').split('\n').filter((l) => l.includes(secret)));
    assert.deepEqual(lines, []);
  });

  test('the preferences open from the editor and "Clair" turns the theme light', async () => {
    await inWindow(app, 'main', async (driver) => {
      assert.notEqual(await driver.executeScript(`return document.documentElement.getAttribute('data-theme')`), 'light');
      await waitFor('the preferences entry', () =>
        driver.executeScript(`const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Préférences'); if (b) b.click(); return !!b;`), 15000);
      await waitFor('the preferences dialog', () => clickSelector(driver, '.settings-dialog [data-section="accessibility"]'), 15000);
      await waitFor('the "Clair" choice', () =>
        driver.executeScript(`
          const cell = [...document.querySelectorAll('.settings-dialog [role="radio"]')].find((b) => b.querySelector('.label')?.textContent === 'Clair');
          if (cell) cell.click();
          return !!cell;`), 15000);
      await waitFor('the light theme', async () => (await driver.executeScript(`return document.documentElement.getAttribute('data-theme')`)) === 'light', 10000);
      await screenshot(driver, 'light-theme').catch(() => {});
    });
  });
});
