// Two real application instances, each with its own folders, runtime directory and D-Bus session,
// signed in as two members of one cloud project on the loopback service (accounts, projects and
// the project room on one origin). Both open the project from the library; a phrase typed in the
// inspector of one shows in the other's phrase list (how fast is measured by bench/collab_room.sh).
// The project's video is a file made by FFmpeg at one path: the owner's document names it, the
// other member located it (the original the app plays before any online stream).
import { after, before, describe, test } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { execFileAsync, inWindow, logStep, seedPreferences, waitFor } from './harness.js';
import { clickText, goToTimecode, screenshots } from './session.js';
import { cloudPair, phraseText } from './cloud_pair.js';

const screenshot = screenshots('collaboration', 300);
const PROJECT_ID = '77777777-aaaa-4bbb-8ccc-000000000051';
const ANA = { id: 'user-ana', name: 'Ana Lopez', email: 'ana@example.test' };
const BRUNO = { id: 'user-bruno', name: 'Bruno Petit', email: 'bruno@example.test' };
const VIDEO_SECONDS = 30;

function projectDocument(videoPath) {
  return {
    metadata: { id: PROJECT_ID, name: 'Épisode partagé', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: true, volume: 100, playbackSpeed: 1,
      source: { path: videoPath, filename: path.basename(videoPath), duration: VIDEO_SECONDS, fps: 25, dimensions: { width: 320, height: 240 } },
    },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 100, totalDuration: 60, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: [
      { id: 'p1', trackId: 0, roleId: 'r1', startTime: 2, endTime: 4, text: 'Bonjour.', startTC: '00:00:02:00', endTC: '00:00:04:00',
        formatting: { isBold: false, isItalic: false, hasUnderline: false }, segments: [{ text: 'Bonjour.', startTime: 2, endTime: 4 }] },
    ],
    roles: [{ id: 'r1', name: 'JEAN', color: '#F87171', font: 'Arial, Helvetica, sans-serif', isVisible: true, sortOrder: 0 }],
    bookmarks: [],
    loops: [],
    export: {},
    ui: {},
  };
}

// The shared video element's state, or null while there is none.
const sharedVideo = (driver) =>
  driver.executeScript(`
    const v = document.querySelector('video.shared-video');
    return v ? { src: v.currentSrc || v.src || '', readyState: v.readyState, time: v.currentTime, paused: v.paused, error: v.error ? v.error.code : null } : null;`);

const listText = (driver) => phraseText(driver, 'p1');

describe('two members editing one cloud project', { timeout: 300000 }, () => {
  let scratch;
  let media;
  const pair = cloudPair({
    scratchPrefix: 'velmaris-collab-',
    projectId: PROJECT_ID,
    document: () => projectDocument(media),
    owner: ANA,
    member: BRUNO,
    // Bruno located the video on his computer, as the editor asks a member to.
    prepare: (name, context) => {
      if (name === 'member') seedPreferences(context.dirs.data, { localOriginalByProject: { [PROJECT_ID]: media }, localOriginalSourceByProject: { [PROJECT_ID]: media } });
    },
  });

  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmaris-collab-media-'));
    media = path.join(scratch, 'Épisode partagé.mp4');
    await execFileAsync('ffmpeg', [
      '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
      '-t', String(VIDEO_SECONDS), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25', '-c:a', 'aac', '-movflags', '+faststart', '-y', media,
    ]);
    await pair.start();
  });

  after(async () => {
    await pair.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  // Both members signed in with the project open in their editors, once for all the tests.
  const openPair = () => pair.open();

  test('a phrase typed by one member shows in the other', async () => {
    const [ana, bruno] = await openPair();

    await inWindow(ana, 'main', async (driver) => {
      await driver.findElement(By.css('[data-testid="phrase-list"] [data-phrase-id="p1"]')).click();
      const area = await waitFor('the inspector', () => driver.findElement(By.css('[data-testid="inspector"] .rtf-area')).catch(() => null), 10000);
      await area.click();
      await driver.executeScript(
        `const a = arguments[0]; const r = document.createRange(); r.selectNodeContents(a); r.collapse(false);
         const s = getSelection(); s.removeAllRanges(); s.addRange(r);`,
        area,
      );
      await area.sendKeys(' Ça va ?');
      let seen = null;
      await waitFor('the text typed', async () => {
        seen = await driver.executeScript(`return [document.querySelector('[data-testid="phrase-list"] [data-phrase-id="p1"] .pl-text')?.textContent.trim(), document.querySelector('[data-testid="inspector"] .rtf-area')?.textContent, document.querySelector('[data-testid="read-only-banner"]')?.textContent, document.activeElement?.className]`);
        return seen[0] === 'Bonjour. Ça va ?' ? true : null;
      }, 10000).catch((err) => {
        throw new Error(`${err.message}: ${JSON.stringify(seen)}`);
      });
    });
    // The session captures after a 250-ms pause; from there the room carries it.
    const typedAt = Date.now();
    await waitFor('the text on the service', () => (pair.room.roomState(PROJECT_ID).phrases[0].text === 'Bonjour. Ça va ?' ? true : null), 10000, 20);
    await inWindow(bruno, 'main', async (driver) => {
      await waitFor('the text in the other instance', async () => (await listText(driver)) === 'Bonjour. Ça va ?', 10000, 20);
      // The time it took is the latency benchmark's figure (bench/collab_room.sh), not this verdict.
      logStep(`shown in the other instance ${Date.now() - typedAt} ms after the typing`);
      await screenshot(driver, 'received').catch(() => {});
    });
  });
  // The newest project file of an instance that holds the project, read as its document.
  function projectFileOf(app) {
    const files = [];
    const walk = (dir) => {
      for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, e.name);
        if (e.isDirectory()) walk(full);
        else if (e.name.endsWith('.rezeru')) files.push(full);
      }
    };
    walk(app.context.dirs.data);
    const docs = files
      .map((f) => ({ f, at: fs.statSync(f).mtimeMs, text: fs.readFileSync(f, 'utf8') }))
      .filter((x) => x.text.includes(PROJECT_ID))
      .sort((a, b) => b.at - a.at);
    return docs.length ? JSON.parse(docs[0].text) : null;
  }

  const listStart = (driver) =>
    driver.executeScript(`return document.querySelector('[data-testid="phrase-list"] [data-phrase-id="p1"] .pl-tc')?.textContent.trim().slice(0, 11) ?? null`);

  test("a start moved in the inspector reaches the other member whole, survives the other's next edit, and each file follows the session", async () => {
    const [ana, bruno] = await openPair();
    const servicePhrase = () => pair.room.roomState(PROJECT_ID).phrases.find((p) => p.id === 'p1');
    const before = servicePhrase().text;
    // Ana leaves the text she typed in: her lock on the phrase goes.
    await inWindow(ana, 'main', (driver) => driver.executeScript('document.activeElement?.blur()'));
    await waitFor("Ana's lock released", () => (pair.room.projects.get(PROJECT_ID).room.locks.length === 0 ? true : null), 15000);
    await inWindow(bruno, 'main', async (driver) => {
      await driver.findElement(By.css('[data-testid="phrase-list"] [data-phrase-id="p1"]')).click();
      const seconds = await waitFor('the seconds of "Entrée"', async () => {
        const input = await driver.findElement(By.css('[data-testid="inspector"] [aria-label="Entrée"] input[data-unit="seconds"]')).catch(() => null);
        return input && (await input.isEnabled()) ? input : null;
      }, 15000);
      await seconds.click();
      await seconds.sendKeys(Key.ARROW_UP);
    });
    await waitFor('the new start on the service', () => (servicePhrase().startTime === 3 ? true : null), 15000, 20);
    assert.ok(servicePhrase().segments.every((g) => g.startTime >= 3 - 1e-6 && g.endTime <= 4 + 1e-6), JSON.stringify(servicePhrase().segments));
    await inWindow(ana, 'main', (driver) => waitFor("the new start in Ana's list", async () => ((await listStart(driver)) === '00:00:03:00' ? true : null), 15000, 20));

    // Ana's next edit of that phrase keeps the moved start for both.
    await inWindow(ana, 'main', async (driver) => {
      await driver.findElement(By.css('[data-testid="phrase-list"] [data-phrase-id="p1"]')).click();
      const area = await waitFor('the inspector', () => driver.findElement(By.css('[data-testid="inspector"] .rtf-area')).catch(() => null), 10000);
      await area.click();
      await driver.executeScript(
        `const a = arguments[0]; const r = document.createRange(); r.selectNodeContents(a); r.collapse(false);
         const s = getSelection(); s.removeAllRanges(); s.addRange(r);`,
        area,
      );
      await area.sendKeys('!');
    });
    await waitFor("Ana's character on the service", () => (servicePhrase().text === `${before}!` ? true : null), 15000, 20);
    assert.equal(servicePhrase().startTime, 3);
    await inWindow(bruno, 'main', (driver) => waitFor("Bruno's list after Ana's edit", async () =>
      ((await listText(driver)) === `${before}!` && (await listStart(driver)) === '00:00:03:00' ? true : null), 15000, 20));

    // Ctrl+S writes what each member sees to the project's file on disk.
    for (const app of [ana, bruno]) {
      await inWindow(app, 'main', async (driver) => {
        await driver.executeScript('document.activeElement?.blur()');
        await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
      });
      const file = await waitFor('the session in the project file', () => {
        const doc = projectFileOf(app);
        const p1 = doc?.phrases?.find((p) => p.id === 'p1');
        return p1 && p1.text === `${before}!` && p1.startTime === 3 ? doc : null;
      }, 15000, 100);
      assert.ok(file.phrases[0].segments.every((g) => g.startTime >= 3 - 1e-6));
    }
  });

  test('each sees the other in the presence bar; a summon\'s "Y aller" brings the other to the caller\'s time', async () => {
    const [ana, bruno] = await openPair();
    const peerShown = (driver, name) =>
      waitFor(`${name} in the presence bar`, () => driver.executeScript(`return !!document.querySelector('[data-testid="presence-bar"] [aria-label="Actions pour ' + arguments[0] + '"]')`, name), 30000);
    await inWindow(ana, 'main', (driver) => peerShown(driver, BRUNO.name));
    await inWindow(bruno, 'main', (driver) => peerShown(driver, ANA.name));
    // Where each one's marker stands on the other's band (its name tag's left edge), or null.
    const tagLeft = (driver, name) =>
      driver.executeScript(
        `const t = [...document.querySelectorAll('[data-testid="cursor-tag"]')].find((e) => e.textContent.includes(arguments[0])); return t ? parseFloat(t.style.left) : null;`,
        name,
      );
    await inWindow(ana, 'main', async (driver) => {
      await goToTimecode(driver, '00:00:20:00');
      await driver.executeScript(`document.querySelector('[data-testid="presence-bar"] button[title="Collaboration"]').click()`);
      await waitFor('the call sent', () =>
        driver.executeScript(`const b = [...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent.trim() === 'Appeler tout le monde'); if (b && !b.disabled) b.click(); return !!b && !b.disabled;`), 10000);
      await waitFor('the call confirmed', () =>
        driver.executeScript(`return [...document.querySelectorAll('[data-testid="notice"]')].some((n) => n.textContent.includes('Appel envoyé aux collaborateurs connectés.'))`), 10000);
    });
    let anaAt = null;
    await inWindow(bruno, 'main', async (driver) => {
      anaAt = await waitFor("Ana's marker at her time", async () => {
        const left = await tagLeft(driver, ANA.name);
        return left !== null && left > 0 ? left : null;
      }, 15000);
      await waitFor('the summon, then "Y aller"', () =>
        driver.executeScript(
          `const n = [...document.querySelectorAll('[data-testid="notice"]')].find((e) => e.textContent.includes('Ana Lopez vous appelle à 00:00:20:00'));
           const b = n && [...n.querySelectorAll('button')].find((e) => e.textContent.trim() === 'Y aller'); if (b) b.click(); return !!b;`,
        ), 15000);
    });
    await inWindow(ana, 'main', async (driver) => {
      await waitFor("Bruno's marker at Ana's time", async () => {
        const left = await tagLeft(driver, BRUNO.name);
        return left !== null && Math.abs(left - anaAt) <= 1 ? true : null;
      }, 15000);
      await screenshot(driver, 'summoned').catch(() => {});
    });
  });
  // The picture of both members loaded (the seeks below move real video elements).
  async function videoShown(app, who) {
    await inWindow(app, 'main', (driver) =>
      waitFor(`${who}'s video loaded`, async () => {
        const v = await sharedVideo(driver);
        if (v?.error) throw new Error(`${who}'s video failed with code ${v.error} (${v.src})`);
        return v && v.readyState >= 1 && v.src.startsWith('http://127.0.0.1') ? v : null;
      }, 60000));
  }

  test("a member following another keeps the picture at the other's time as they seek", async () => {
    const [ana, bruno] = await openPair();
    await videoShown(ana, ANA.name);
    await videoShown(bruno, BRUNO.name);

    // Bruno looks elsewhere first, so that following visibly brings him to Ana.
    const anaAt = (await inWindow(ana, 'main', sharedVideo)).time;
    await inWindow(bruno, 'main', async (driver) => {
      await goToTimecode(driver, '00:00:03:00');
      await waitFor("Bruno's picture at 3 s", async () => (Math.abs((await sharedVideo(driver)).time - 3) < 0.05 ? true : null), 15000);
      await driver.findElement(By.css(`[data-testid="presence-bar"] button[data-testid="presence-peer"][aria-label="Actions pour ${ANA.name}"]`)).click();
      const follow = await waitFor('"Suivre Ana Lopez" offered', async () => {
        const items = await driver.findElements(By.css('[role="menu"] [role="menuitem"]'));
        for (const item of items) if ((await item.getText()).trim().startsWith(`Suivre ${ANA.name}`) && (await item.isEnabled())) return item;
        return null;
      }, 15000);
      await follow.click();
      await waitFor('the following chip', () => driver.executeScript(`return document.body.textContent.includes('Vous suivez ' + arguments[0])`, ANA.name), 10000);
      await waitFor("Bruno's picture brought to Ana's time", async () => (Math.abs((await sharedVideo(driver)).time - anaAt) < 0.05 ? true : null), 15000)
        .catch(async (err) => {
          throw new Error(`${err.message}: at ${(await sharedVideo(driver)).time} s, Ana at ${anaAt} s`);
        });
      // Every seek of the picture, stamped by the page's own clock.
      await driver.executeScript(`
        window.__seeks = [];
        const v = document.querySelector('video.shared-video');
        v.addEventListener('seeking', () => window.__seeks.push({ at: Date.now(), t: v.currentTime, kind: 'seeking' }));
        v.addEventListener('seeked', () => window.__seeks.push({ at: Date.now(), t: v.currentTime, kind: 'seeked' }));`);
    });

    let seek = null;
    await inWindow(ana, 'main', async (driver) => {
      // Her seek is the Enter that confirms the timecode; her own picture follows a moment later.
      await driver.executeScript(`
        window.__seeks = [];
        window.__asked = null;
        addEventListener('keydown', (e) => { if (e.key === 'Enter' && document.querySelector('[aria-label="Timecode"]')) window.__asked = Date.now(); }, true);
        const v = document.querySelector('video.shared-video');
        v.addEventListener('seeking', () => window.__seeks.push({ at: Date.now(), t: v.currentTime }));`);
      await goToTimecode(driver, '00:00:07:00');
      const own = await waitFor("Ana's picture at her new time", async () => {
        const seen = await driver.executeScript('return window.__seeks');
        return seen.find((e) => Math.abs(e.t - 7) < 0.05) ?? null;
      }, 15000, 20);
      const asked = await driver.executeScript('return window.__asked');
      assert.ok(asked !== null && asked <= own.at, `the seek asked at ${asked}, shown at ${own.at}`);
      seek = { at: asked, t: own.t };
      logStep(`Ana's own picture moved ${own.at - asked} ms after her Enter`);
    });

    await inWindow(bruno, 'main', async (driver) => {
      // Both pages stamp with the same machine's clock, so the delay is the apps' own, whatever
      // time the driver's round trips take on a loaded machine.
      const followed = await waitFor("Bruno's picture at Ana's time", async () => {
        const seen = await driver.executeScript('return window.__seeks');
        return seen.find((e) => e.kind === 'seeking' && Math.abs(e.t - seek.t) < 0.05) ?? null;
      }, 15000, 20);
      const settled = await waitFor("Bruno's picture shown at Ana's time", async () => {
        const seen = await driver.executeScript('return window.__seeks');
        return seen.find((e) => e.kind === 'seeked' && e.at >= followed.at && Math.abs(e.t - seek.t) < 0.05) ?? null;
      }, 15000, 20);
      logStep(`Bruno's picture moved to ${followed.t} s ${followed.at - seek.at} ms after Ana's Enter (shown after ${settled.at - seek.at} ms)`);
      await screenshot(driver, 'followed').catch(() => {});
      // The follow is live, not the 5-s cursor resend catching up: within 3 s even on a loaded
      // machine (here, quiet, it takes about 0.15 s; the logged figure above is the measure).
      assert.ok(followed.at - seek.at <= 3000, `Bruno's picture reached Ana's time ${followed.at - seek.at} ms after her seek`);
      assert.ok(Math.abs((await sharedVideo(driver)).time - seek.t) < 0.05, "Bruno's picture stays at Ana's time");
      assert.ok(await driver.executeScript(`return document.body.textContent.includes('Vous suivez ' + arguments[0])`, ANA.name), 'Bruno still follows Ana');
    });
  });

  test('a presentation link published from an export reaches the service as an MP4 with its poster', async () => {
    const [ana] = await openPair();
    await videoShown(ana, ANA.name);
    const out = path.join(scratch, 'exports');
    fs.mkdirSync(out, { recursive: true });
    await inWindow(ana, 'main', async (driver) => {
      await waitFor('the export face', () => driver.executeScript('return !!window.__velmarisExport'), 30000);
      const r = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        window.__velmarisExport.exportRange(2, 5, arguments[0]).then((v) => done({ ok: v }), (e) => done({ error: String(e && e.message || e) }));`, out);
      assert.equal(r.ok?.outcome, 'done', JSON.stringify(r));
      assert.equal(r.ok.files.length, 1, JSON.stringify(r));
      // From the export's result (its view, or the toast's "Voir le résultat" first), as the user goes on from it.
      await waitFor('"Publier un lien de présentation…" of the result', async () =>
        (await clickText(driver, 'Publier un lien de présentation…')) || ((await clickText(driver, 'Voir le résultat')) && null), 20000)
        .catch(async (err) => {
          await screenshot(driver, 'export-done').catch(() => {});
          throw err;
        });
      await waitFor('the presentation link dialog', () => driver.executeScript(`return !!document.querySelector('[data-testid="presentation-link-dialog"]')`), 20000);
      await waitFor('the terms accepted', () =>
        driver.executeScript(`
          const box = [...document.querySelectorAll('.pl-check')].find((l) => l.textContent.includes("J'ai lu et j'accepte"))?.querySelector('input');
          if (box && !box.checked) box.click();
          return !!box && box.checked;`), 20000);
      // What the page warns of meanwhile, for the failure's message.
      await driver.executeScript(`window.__said = []; for (const k of ['warn', 'error']) { const f = console[k]; console[k] = (...a) => { window.__said.push(k + ': ' + a.map(String).join(' ')); f.apply(console, a); }; } addEventListener('unhandledrejection', (e) => window.__said.push('rejection: ' + e.reason));`);
      await waitFor('"Publier le lien"', () =>
        driver.executeScript(`const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === 'Publier le lien'); if (b && !b.disabled) b.click(); return !!b && !b.disabled;`), 20000);
      await waitFor('"Votre lien de présentation est prêt."', async () => {
        const [ready, notices] = await driver.executeScript(`return [document.body.textContent.includes('Votre lien de présentation est prêt.'), [...document.querySelectorAll('[data-testid="notice"]')].map((n) => n.textContent.trim())]`);
        if (notices.length) throw new Error(`the publication told: ${JSON.stringify(seen)}`);
        return ready || null;
      }, 120000, 250)
        .catch(async (err) => {
          await screenshot(driver, 'publication-not-done').catch(() => {});
          const seen = await driver.executeScript(`return [window.__said, !!document.querySelector('[data-testid="presentation-link-dialog"]'), document.querySelector('[data-testid="presentation-link-dialog"]')?.textContent.slice(0, 400)]`);
          throw new Error(`${err.message}: ${JSON.stringify(pair.room.media.calls.map((c) => `${c.method} ${c.path}`))} ${JSON.stringify(notices)}`);
        });
      await screenshot(driver, 'published').catch(() => {});
    });

    assert.equal(pair.room.media.shares.size, 1);
    const [share] = pair.room.media.shares.values();
    assert.equal(share.projectId, PROJECT_ID);
    const registration = await waitFor('the video registered', () => pair.room.media.registrations.get(share.id) ?? null, 10000);
    assert.equal(registration.hasPoster, true);
    const video = pair.room.media.uploads.get(`${share.id}/video`);
    const poster = pair.room.media.uploads.get(`${share.id}/poster`);
    assert.equal(video.type, 'video/mp4');
    assert.equal(poster.type, 'image/jpeg');
    const received = path.join(scratch, 'received.mp4');
    fs.writeFileSync(received, video.bytes);
    const { stdout } = await execFileAsync('ffprobe', ['-v', 'error', '-show_entries', 'format=format_name,duration:stream=codec_type', '-of', 'json', received]);
    const probed = JSON.parse(stdout);
    assert.match(probed.format.format_name, /mp4/);
    assert.ok(probed.streams.some((st) => st.codec_type === 'video'), stdout);
    assert.ok(Math.abs(Number(probed.format.duration) - 3) < 0.2, `duration ${probed.format.duration}`);
    assert.ok(registration.width > 0 && registration.durationSeconds > 0, JSON.stringify(registration));
    const posterFile = path.join(scratch, 'received.jpg');
    fs.writeFileSync(posterFile, poster.bytes);
    const { stdout: posterInfo } = await execFileAsync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,width', '-of', 'json', posterFile]);
    assert.equal(JSON.parse(posterInfo).streams[0].codec_name, 'mjpeg');
  });
});
