// The Audio tab's choice heard on each route the standard engine plays a video by: a file played
// as it is (an MP4 with one 5.1 track), a remux (an MKV with a 5.1 and a stereo track) and a proxy
// (an AVI of MPEG-4 and AC-3 5.1). Each film carries a tone on its centre channel (the dialogue's
// place) and others on its front pair; after the centre cut, the audio rendition hls.js fetches is
// the cut's, and its sound has lost the centre tone the original track has. On the remux,
// "Original · Piste 2" then brings that track's own tone, and an imported file its own. What the
// page fetched is read from its resource timing; the fetched segments are decoded from the cache
// with FFmpeg. On each route too, signed in against the loopback account service, a cloud
// separation run again keeps the earlier stems (files and sources) through a refused launch, a
// failed upload, a failed run and the replacing run, until the new stems are in.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileAsync, inWindow, seedPreferences, startApp, waitFor } from './harness.js';
import { closedServicesSettings, enterMain, savedDocument, screenshots } from './session.js';
import { launch, press, signIn, stemFiles } from './stem_jobs.js';
import { startAccountService } from '../fakes/account_service.js';

const screenshot = screenshots('stems-playback', 300);

// Centre 880 Hz, front pair 220 / 330 Hz, back pair 110 / 165 Hz (the fronts and backs stay in
// the cut, the centre goes).
const SURROUND = 'aevalsrc=0.3*sin(2*PI*220*t)|0.3*sin(2*PI*330*t)|0.3*sin(2*PI*880*t)|0|0.1*sin(2*PI*110*t)|0.1*sin(2*PI*165*t):c=5.1:s=48000';
const STEREO = 'aevalsrc=0.3*sin(2*PI*660*t)|0.3*sin(2*PI*660*t):c=stereo:s=48000';
const PICTURE = ['-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25'];

const ROUTES = [
  {
    name: 'a file played as it is',
    id: '66666666-aaaa-4bbb-8ccc-000000000001',
    file: 'Film un.mp4',
    args: [...PICTURE, '-f', 'lavfi', '-i', SURROUND, '-t', '8', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-ac', '6', '-movflags', '+faststart'],
  },
  {
    name: 'a remux',
    id: '66666666-aaaa-4bbb-8ccc-000000000002',
    file: 'Film deux.mkv',
    second: true,
    args: [...PICTURE, '-f', 'lavfi', '-i', SURROUND, '-f', 'lavfi', '-i', STEREO, '-map', '0:v', '-map', '1:a', '-map', '2:a', '-t', '8',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-disposition:a:0', 'default', '-disposition:a:1', '0'],
  },
  {
    name: 'a proxy',
    id: '66666666-aaaa-4bbb-8ccc-000000000003',
    file: 'Film trois.avi',
    args: [...PICTURE, '-f', 'lavfi', '-i', SURROUND, '-t', '8', '-c:v', 'mpeg4', '-q:v', '5', '-c:a', 'ac3', '-ac', '6'],
  },
];

function projectText(id, videoPath) {
  return JSON.stringify({
    metadata: { id, name: 'Film', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: true, volume: 100, playbackSpeed: 1,
      source: { path: videoPath, filename: path.basename(videoPath), duration: 8, fps: 25, dimensions: { width: 320, height: 240 } },
    },
    timeline: { mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 8, playheadPosition: 0, tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }] },
    phrases: [], roles: [], bookmarks: [], loops: [], export: {}, ui: {},
  });
}

const audioTab = (driver) =>
  driver.executeScript(`
    const tab = document.querySelector('[data-testid="audio-tab"]');
    if (!tab) return null;
    return [...tab.querySelectorAll('[role="radiogroup"] .entry')].map((e) => ({
      label: e.querySelector('.label')?.textContent.trim() ?? '', checked: !!e.querySelector('input')?.checked }));`);

// The cache files hls.js fetched since `from` (resource timing), their paths decoded.
const fetchedSince = (driver, from, cacheDir) =>
  driver.executeScript(
    `return performance.getEntriesByType('resource').filter((e) => e.startTime >= arguments[0]).map((e) => decodeURIComponent(new URL(e.name).pathname))
       .map((p) => p.slice(p.indexOf(arguments[1]))).filter((p) => p.startsWith(arguments[1]));`,
    from,
    cacheDir,
  );

const now = (driver) => driver.executeScript('return performance.now()');

// Level of one tone in a segment, in dB (FFmpeg's mean volume through a narrow band-pass).
async function toneDb(segment, hz) {
  const { stderr } = await execFileAsync('ffmpeg', ['-nostdin', '-hide_banner', '-i', segment, '-af', `bandpass=f=${hz}:width_type=h:w=30,volumedetect`, '-f', 'null', '-']);
  const m = /mean_volume: (-?[\d.]+|-inf) dB/.exec(stderr);
  return m && m[1] !== '-inf' ? Number(m[1]) : -120;
}

// The first segment of the playlist `name` that the page fetched.
async function fetchedSegment(driver, from, cacheDir, playlist) {
  const prefix = playlist.replace(/^output_/, 'segment_').replace(/\.m3u8$/, '_');
  return waitFor(`a fetched segment of ${playlist}`, async () => {
    const files = await fetchedSince(driver, from, cacheDir);
    return files.find((f) => path.basename(f).startsWith(prefix) && fs.existsSync(f)) ?? null;
  }, 60000, 250);
}

// The audio playlists (output_*.m3u8 other than the video's) the page fetched since `from`.
async function audioPlaylists(driver, from, cacheDir) {
  const files = await fetchedSince(driver, from, cacheDir);
  return [...new Set(files.map((f) => path.basename(f)).filter((n) => /^output_(emb|stem)_.*\.m3u8$/.test(n)))];
}

for (const route of ROUTES) {
  describe(`the chosen sound on ${route.name}`, { timeout: 480000 }, () => {
    let account;
    let app;
    let cacheDir;
    let userFile;
    before(async () => {
      // Slow enough steps that a job can be failed by hand before it ends.
      account = await startAccountService({ jobs: { stepMs: 1000 } });
      app = await startApp({
        wm: true,
        prepare: async (context) => {
          const scratch = context.dirs.tmp;
          context.env.VELMARIS_TEST_SETTINGS = await closedServicesSettings(scratch, { cloudOrigin: account.origin });
          context.env.VELMARIS_OPENER_LOG = path.join(scratch, 'opener.ndjson');
          const media = path.join(scratch, route.file);
          await execFileAsync('ffmpeg', ['-nostdin', '-v', 'error', ...route.args, '-y', media]);
          if (route.second) {
            // The audio import's file dialog answers this file.
            const ambiance = path.join(scratch, 'Ambiance.mp3');
            await execFileAsync('ffmpeg', ['-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=523:sample_rate=44100:duration=8', '-ac', '1', '-c:a', 'libmp3lame', '-y', ambiance]);
            const script = path.join(scratch, 'dialogs.jsonl');
            fs.writeFileSync(script, JSON.stringify({ dialog: 'open', answer: ambiance }) + '\n');
            context.env.VELMARIS_DIALOG_SCRIPT = script;
          }
          userFile = path.join(scratch, 'Film.rezeru');
          fs.writeFileSync(userFile, projectText(route.id, media));
          seedPreferences(context.dirs.data);
          return [userFile];
        },
      });
      cacheDir = path.join(app.context.dirs.cache, 'app.velmaris');
      await enterMain(app);
      await signIn(app, account);
    });
    after(async () => {
      await app?.stop();
      await account?.close();
    });

    test('the centre cut is the sound fetched, without the centre tone', async () => {
      await inWindow(app, 'main', async (driver) => {
        await driver.executeScript('performance.clearResourceTimings(); performance.setResourceTimingBufferSize(5000)');
        await waitFor('the editor route', async () => (await driver.executeScript('return location.pathname')) === `/rezeru/${route.id}/edit`, 60000);
        await waitFor('the audio tab', async () => {
          if (await audioTab(driver)) return true;
          await driver.executeScript(`document.querySelector('.activity-rail [data-indicator-key="audio"]')?.click()`);
          return false;
        }, 20000, 250);
        // The picture plays before the cut (a proxy is made first on its route).
        await waitFor('the video', () => driver.executeScript(`const v = document.querySelector('[data-testid="shared-video"]'); return !!v && v.readyState >= 1`), 120000, 250);
        const start = await now(driver);
        await waitFor('the separation tool', () => press(driver, 'Supprimer les voix', '[data-testid="audio-tab"]'), 30000, 250);
        await waitFor('the centre-channel method', () => press(driver, 'Canal central'), 10000, 100);
        await waitFor('the launch', () => launch(driver), 10000, 100);
        await waitFor('the centre cut chosen', async () => (await audioTab(driver))?.some((s) => s.label.startsWith('Sans voix (canal central)') && s.checked), 90000, 250);
        const cut = await waitFor('the cut’s rendition fetched', async () => (await audioPlaylists(driver, start, cacheDir)).find((n) => n.startsWith('output_stem_')) ?? null, 60000, 250)
          .catch(async (err) => {
            await screenshot(driver, `${route.id}-no-stem`).catch(() => {});
            throw new Error(`${err.message}: ${JSON.stringify(await audioPlaylists(driver, 0, cacheDir))}`);
          });
        const stemSegment = await fetchedSegment(driver, start, cacheDir, cut);
        const original = path.join(path.dirname(stemSegment), 'segment_emb_0_000.ts');
        assert.ok(fs.existsSync(original), `the original track's segment beside ${stemSegment}`);
        const [centreBefore, centreAfter, frontAfter] = [await toneDb(original, 880), await toneDb(stemSegment, 880), await toneDb(stemSegment, 220)];
        assert.ok(centreBefore > -40, `the centre tone in the original: ${centreBefore} dB`);
        assert.ok(centreAfter < centreBefore - 25, `the centre tone after the cut: ${centreAfter} dB (before ${centreBefore} dB)`);
        assert.ok(frontAfter > -40, `the front tone kept: ${frontAfter} dB`);
        await screenshot(driver, `${route.id}-cut`);

        if (!route.second) return;
        const again = await now(driver);
        await driver.executeScript(
          `const e = [...document.querySelectorAll('[data-testid="audio-tab"] [role="radiogroup"] .entry')].find((x) => x.querySelector('.label')?.textContent.trim() === 'Original · Piste 2');
           e.querySelector('input').click();`,
        );
        const second = await fetchedSegment(driver, again, cacheDir, 'output_emb_1.m3u8');
        const [own, centre] = [await toneDb(second, 660), await toneDb(second, 880)];
        assert.ok(own > -40, `the second track’s own tone: ${own} dB`);
        assert.ok(centre < centreBefore - 15, `no centre tone on the stereo track: ${centre} dB (the first track: ${centreBefore} dB)`);

        // An imported sound becomes the one played: its rendition is added to the remux.
        const imported = await now(driver);
        await waitFor('the import button', () => press(driver, 'Importer une piste audio', '[data-testid="audio-tab"]'), 10000, 100);
        await waitFor('the import chosen', async () => (await audioTab(driver))?.some((s) => s.label.includes('Ambiance') && s.checked), 60000, 250);
        const rendition = await waitFor('the import’s rendition fetched', async () => (await audioPlaylists(driver, imported, cacheDir)).find((n) => n.startsWith('output_stem_') && n !== cut) ?? null, 60000, 250);
        const ambiance = await fetchedSegment(driver, imported, cacheDir, rendition);
        const [tone, none] = [await toneDb(ambiance, 523), await toneDb(ambiance, 880)];
        assert.ok(tone > -40, `the imported tone: ${tone} dB`);
        assert.ok(none < centreBefore - 15, `no film sound in the import: ${none} dB`);
      });
    });

    test('a second separation keeps the earlier stems until its own are in', async () => {
      const files = () => stemFiles(app.context.dirs.data, route.id);
      const jobsPosted = () => account.requests.filter((r) => r.method === 'POST' && r.path === '/api/v1/separations').length;
      await inWindow(app, 'main', async (driver) => {
        const shows = (text) => driver.executeScript(`return document.body.textContent.includes(arguments[0])`, text);
        const sources = async () => (await audioTab(driver)).map((s) => s.label).sort();
        const separate = async () => {
          await waitFor('the separation tool', () => press(driver, 'Supprimer les voix', '[data-testid="audio-tab"]'), 30000, 100);
          await waitFor('the launch', () => launch(driver), 10000, 100);
        };
        const fail = async (name, err) => {
          await screenshot(driver, `${route.id}-${name}`).catch(() => {});
          throw new Error(`${err.message}: files ${JSON.stringify(files())}, sources ${JSON.stringify(await audioTab(driver).catch(() => null))}`);
        };

        // A first cloud separation, to its end ("Terminé").
        const earlier = files();
        await separate();
        await waitFor('the first separation ended', async () =>
          (await driver.executeScript(`return document.querySelector('[data-testid="separation-panel"]')?.dataset.status ?? null`)) === 'done' && files().length === earlier.length + 2,
        120000, 250).catch((err) => fail('first-separation', err));
        const first = await savedDocument(driver, userFile, 'the first separation saved', (d) => ['instrumental', 'voice'].every((k) => (d.audio?.stems ?? []).some((s) => s.kind === k)));
        const kept = files();
        const shown = await sources();
        const nothingLost = async (what) => {
          assert.deepEqual(kept.filter((f) => !files().includes(f)), [], `${what}: the stems on disk`);
          const now = await sources();
          assert.deepEqual(shown.filter((l) => !now.includes(l)), [], `${what}: the audio tab's sources`);
        };

        // Refused by the service, failing at the upload, failing while it runs: nothing deleted.
        account.jobs.script('POST separations', [{ status: 409, body: { code: 'job_in_progress', activeJobId: 'sep-elsewhere' } }]);
        await separate();
        await waitFor('the refusal said', () => shows('Une séparation est déjà en cours pour ton compte'), 60000, 100).catch((err) => fail('refusal', err));
        await nothingLost('a refused launch');

        account.jobs.script('POST separations/upload-url', [{ status: 503, body: { error: 'unavailable' } }]);
        await separate();
        await waitFor('the failed upload said', () => shows('Service temporairement indisponible'), 60000, 100).catch((err) => fail('upload-failure', err));
        await nothingLost('a launch failing at the upload');

        const posted = jobsPosted();
        await separate();
        const failing = await waitFor('a job to fail', () => (jobsPosted() > posted ? [...account.jobs.jobs.values()].filter((j) => j.kind === 'sep').at(-1) : null), 60000, 20);
        account.jobs.advance(failing.id, { status: 'failed', errorCode: 'processing_failed', errorMessage: 'Échec du traitement côté service' });
        assert.equal(failing.status, 'failed', 'the job was failed before it ended');
        await waitFor('the run’s failure shown', () => driver.executeScript(`return document.querySelector('[data-testid="separation-panel"] .sep-error')?.textContent.includes('Échec du traitement côté service') ?? false`), 60000, 100)
          .catch((err) => fail('run-failure', err));
        await nothingLost('a run failing');

        // The replacing run: the earlier stems stay while it runs, until both of its own are in.
        const before = jobsPosted();
        await separate();
        // Posted at all: the app did not refuse it itself (the service's refusal above may still show).
        await waitFor('the new job', () => jobsPosted() > before, 60000, 100).catch((err) => fail('second-separation', err));
        await nothingLost('while the new job runs');
        const lostEarly = [];
        await waitFor('the new stems in place of the first', () => {
          const now = files();
          const added = now.filter((f) => !kept.includes(f));
          if (added.length < 2 && kept.some((f) => !now.includes(f))) lostEarly.push(now);
          return now.length === kept.length && added.length === 2;
        }, 120000, 100).catch((err) => fail('second-separation-stems', err));
        assert.deepEqual(lostEarly, [], 'earlier stems removed before the new ones were in');

        const doc = await savedDocument(driver, userFile, 'the new stems saved', (d) => (d.audio?.stems ?? []).filter((s) => s.kind === 'instrumental' && !kept.includes(`${s.id}.wav`)).length === 1);
        const known = new Set(doc.audio.stems.map((s) => s.id));
        for (const e of doc.audio.activeMix?.entries ?? []) if (e.source.kind === 'stem') assert.ok(known.has(e.source.stemId), `the mix names ${e.source.stemId}`);
        const others = (d) => d.audio.stems.filter((s) => s.kind !== 'instrumental' && s.kind !== 'voice').map((s) => s.id).sort();
        assert.deepEqual(others(doc), others(first), 'the stems other than the separation’s');
        assert.deepEqual(doc.audio.stems.filter((s) => s.kind === 'instrumental' || s.kind === 'voice').map((s) => s.kind).sort(), ['instrumental', 'voice']);
        await screenshot(driver, `${route.id}-separated-again`);
      });
    });
  });
}
