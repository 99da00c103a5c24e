// Stems and cloud audio jobs on the real application, as a new user tries them: a project whose
// video carries a 5.1 track gets its centre cut ("Sans voix (canal central)") chosen in the audio
// tab; an audio file is imported as a source of its own; a cloud separation, signed in against
// the loopback service, adds its instrumental and voice stems; a transcription is followed to its
// end, reviewed and imported as phrases. The service, its presigned store and its job streams are
// the account service's stand-in; screenshots are kept in the build folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileAsync, freePort, inWindow, repoRoot, seedPreferences, startApp, waitFor } from './harness.js';
import { enterMain, savedDocument, screenshots } from './session.js';
import { launch, press, signIn, stemFiles as stemFilesOf } from './stem_jobs.js';
import { wavShape } from '../fakes/account_jobs.js';
import { startAccountService } from '../fakes/account_service.js';

const screenshot = screenshots('stems', 300);
const PROJECT_ID = '55555555-aaaa-4bbb-8ccc-000000000049';

function projectText(videoPath) {
  return JSON.stringify({
    metadata: { id: PROJECT_ID, name: 'Épisode 49', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: {
      currentTime: 0, isPlaying: false, isMuted: true, volume: 100, playbackSpeed: 1,
      source: { path: videoPath, filename: path.basename(videoPath), duration: 8, fps: 25, dimensions: { width: 320, height: 240 } },
    },
    timeline: {
      mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 8, playheadPosition: 0,
      tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }],
    },
    phrases: [],
    roles: [],
    bookmarks: [],
    loops: [],
    export: {},
    ui: {},
  });
}

// The audio tab's state: its sources (label, checked) and its tools.
const audioTab = (driver) =>
  driver.executeScript(`
    const tab = document.querySelector('[data-testid="audio-tab"]');
    if (!tab) return null;
    const sources = [...tab.querySelectorAll('[role="radiogroup"] .entry')].map((e) => ({
      label: e.querySelector('.label')?.textContent.trim() ?? '', origin: e.querySelector('.origin')?.textContent.trim() ?? '',
      checked: !!e.querySelector('input')?.checked }));
    const tools = [...tab.querySelectorAll('button')].map((b) => ({ text: b.textContent.replace(/\\s+/g, ' ').trim(), disabled: b.disabled }));
    return { sources, tools };`);

async function openAudioTab(driver) {
  await waitFor('the editor route', async () => (await driver.executeScript('return location.pathname')) === `/rezeru/${PROJECT_ID}/edit`, 60000);
  await waitFor('the audio tab', async () => {
    if (await audioTab(driver)) return true;
    await driver.executeScript(`document.querySelector('.activity-rail [data-indicator-key="audio"]')?.click()`);
    return false;
  }, 20000, 250);
}

const stemFiles = (dataHome) => stemFilesOf(dataHome, PROJECT_ID);

// The walk-through needs the interface of the audio jobs beside their back end.
const withInterface = fs.existsSync(path.join(repoRoot, 'ui', 'src', 'lib', 'audio-jobs'));

describe('stems and cloud audio jobs', { timeout: 420000, skip: !withInterface && 'the audio jobs interface is not in this tree' }, () => {
  let account;
  let app;
  let userFile;
  let fail = async () => {};

  before(async () => {
    account = await startAccountService({ jobs: { stepMs: 400 } });
    app = await startApp({
      wm: true,
      prepare: async (context) => {
        const scratch = context.dirs.tmp;
        const settings = path.join(scratch, 'test-settings.json');
        fs.writeFileSync(settings, JSON.stringify({ downloadOrigin: `http://127.0.0.1:${await freePort()}`, cloudOrigin: account.origin }));
        context.env.VELMARIS_TEST_SETTINGS = settings;
        context.env.VELMARIS_OPENER_LOG = path.join(scratch, 'opener.ndjson');
        // Dialogue on the centre channel, music on the front pair: a 5.1 AAC track.
        const media = path.join(scratch, 'Épisode 49 vidéo.mp4');
        await execFileAsync('ffmpeg', [
          '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25',
          '-f', 'lavfi', '-i', 'aevalsrc=0.2*sin(2*PI*220*t)|0.2*sin(2*PI*330*t)|0.3*sin(2*PI*880*t)|0|0.1*sin(2*PI*110*t)|0.1*sin(2*PI*165*t):c=5.1:s=48000',
          '-t', '8', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-ac', '6', '-movflags', '+faststart', '-y', media,
        ]);
        const audio = path.join(scratch, 'Ambiance salle.mp3');
        await execFileAsync('ffmpeg', ['-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=523:sample_rate=44100:duration=8', '-ac', '1', '-c:a', 'libmp3lame', '-y', audio]);
        const script = path.join(scratch, 'dialogs.jsonl');
        fs.writeFileSync(script, JSON.stringify({ dialog: 'open', answer: audio }) + '\n');
        context.env.VELMARIS_DIALOG_SCRIPT = script;
        userFile = path.join(scratch, 'Épisode 49.rezeru');
        fs.writeFileSync(userFile, projectText(media));
        seedPreferences(context.dirs.data);
        return [userFile];
      },
    });
    fail = async (driver, name, err) => {
      await screenshot(driver, name).catch(() => {});
      throw new Error(`${err.message}: ${JSON.stringify(await audioTab(driver).catch(() => null))}`);
    };
    await enterMain(app);
    await signIn(app, account);
  });
  after(async () => {
    await app?.stop();
    await account?.close();
  });

  test('the centre cut of the 5.1 track becomes the sound played', async () => {
    await inWindow(app, 'main', async (driver) => {
      await openAudioTab(driver);
      await waitFor('the separation tool', () => press(driver, 'Supprimer les voix', '[data-testid="audio-tab"]'), 30000, 250);
      await waitFor('the centre-channel method', () => press(driver, 'Canal central'), 10000, 100);
      await screenshot(driver, 'center-cut-dialog');
      await waitFor('the launch', () => launch(driver), 10000, 100);
      await waitFor('the centre cut chosen in the audio tab', async () => {
        const tab = await audioTab(driver);
        return tab?.sources.some((s) => s.label === 'Sans voix (canal central)' && s.checked);
      }, 90000, 250).catch((err) => fail(driver, 'center-cut-missing', err));
      await screenshot(driver, 'center-cut');
    });
    assert.equal(stemFiles(app.context.dirs.data).length, 1);
  });

  test('an audio file is imported as a source of its own', async () => {
    await inWindow(app, 'main', async (driver) => {
      const before = (await audioTab(driver)).sources.length;
      await waitFor('the import button', () => press(driver, 'Importer une piste audio', '[data-testid="audio-tab"]'), 10000, 100);
      await waitFor('the imported source', async () => {
        const tab = await audioTab(driver);
        return tab && tab.sources.length > before && tab.sources.some((s) => s.label.includes('Ambiance salle'));
      }, 60000, 250).catch((err) => fail(driver, 'import-missing', err));
      await screenshot(driver, 'imported');
    });
    assert.equal(stemFiles(app.context.dirs.data).length, 2);
  });

  test('a cloud separation adds the instrumental and voice stems', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the separation tool', () => press(driver, 'Supprimer les voix', '[data-testid="audio-tab"]'), 10000, 100);
      await waitFor('the launch', () => launch(driver), 10000, 100);
      await waitFor('both stems on disk', () => stemFiles(app.context.dirs.data).length >= 4, 120000, 250).catch((err) => fail(driver, 'separation-missing', err));
      await screenshot(driver, 'separated');
    });
    const seen = account.requests.map((r) => `${r.method} ${r.path}`);
    const put = account.requests.find((r) => r.method === 'PUT' && r.path.startsWith('/_store/'));
    assert.ok(put, seen.join('\n'));
    assert.equal(put.authorization, null, 'the presigned PUT carries no token');
    assert.ok(seen.includes('POST /api/v1/separations/upload-url'));
    assert.ok(seen.includes('POST /api/v1/separations'));
    const stems = account.requests.filter((r) => r.method === 'GET' && /\/stems\/(instrumental|voice)$/.test(r.path));
    assert.equal(stems.length, 2);
    for (const s of stems) assert.match(s.authorization ?? '', /^Bearer /);
    // The service's stems are made from what was uploaded: the film's 8 s, not a fixed length.
    const job = [...account.jobs.jobs.values()].find((j) => j.kind === 'sep');
    assert.ok(job?.audioShape, 'the upload is a WAV the service can read');
    for (const [kind, bytes] of Object.entries(job.stemFiles)) {
      const shape = wavShape(bytes, bytes.length);
      assert.ok(Math.abs(shape.seconds - 8) < 0.1, `${kind}: ${shape.seconds} s`);
      assert.equal(shape.channels, job.audioShape.channels, kind);
    }
  });

  test('a second separation keeps the first one’s stems until its own are in', async () => {
    const first = stemFiles(app.context.dirs.data);
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the separation tool', () => press(driver, 'Supprimer les voix', '[data-testid="audio-tab"]'), 20000, 100);
      await waitFor('the launch', () => launch(driver), 10000, 100);
      // The new job runs: nothing refused, the first stems and their files all still there.
      await waitFor('the new job', () => account.requests.filter((r) => r.method === 'POST' && r.path === '/api/v1/separations').length >= 2, 60000, 100)
        .catch((err) => fail(driver, 'second-separation-missing', err));
      assert.equal(await driver.executeScript(`return document.body.textContent.includes('Une séparation est déjà en cours')`), false);
      assert.deepEqual(first.filter((f) => !stemFiles(app.context.dirs.data).includes(f)), []);
      await waitFor('the new stems in place of the first', () => {
        const now = stemFiles(app.context.dirs.data);
        return now.length === first.length && now.filter((f) => first.includes(f)).length === first.length - 2;
      }, 120000, 250).catch((err) => fail(driver, 'second-separation-stems', err));
      const doc = await savedDocument(driver, userFile, 'the new stems saved', (d) => (d.audio?.stems ?? []).filter((s) => s.kind === 'instrumental' && !first.includes(`${s.id}.wav`)).length === 1);
      const known = new Set(doc.audio.stems.map((s) => s.id));
      for (const e of doc.audio.activeMix?.entries ?? []) if (e.source.kind === 'stem') assert.ok(known.has(e.source.stemId), `the mix names ${e.source.stemId}`);
      assert.deepEqual(doc.audio.stems.filter((s) => first.includes(`${s.id}.wav`)).map((s) => s.kind).sort(), ['center-cut', 'imported']);
    });
  });

  test('a transcription is followed, reviewed and imported as phrases', async () => {
    await inWindow(app, 'main', async (driver) => {
      await waitFor('the transcription tool', () => press(driver, "Transcrire l'audio", '[data-testid="audio-tab"]'), 10000, 100);
      await waitFor('the transcription launch', () => press(driver, 'Lancer'), 20000, 250);
      await waitFor('the result', async () => (await press(driver, 'Voir le résultat')) || (await press(driver, 'Revoir la transcription')), 120000, 250).catch((err) =>
        fail(driver, 'transcription-missing', err),
      );
      await waitFor('the review', () => driver.executeScript(`return !!document.querySelector('[data-testid="transcript-review"]')`), 20000, 100);
      await screenshot(driver, 'review');
      await waitFor('the import', () =>
        driver.executeScript(`const b = [...document.querySelectorAll('button')].find((x) => /^Importer \\d+ phrases$/.test(x.textContent.trim()) && !x.disabled); if (b) b.click(); return !!b;`), 10000, 100);
      const doc = await savedDocument(driver, userFile, 'the imported phrases', (d) => (d.phrases ?? []).length >= 2);
      const texts = doc.phrases.map((p) => p.text).join(' ');
      assert.match(texts, /Bonjour/);
      assert.match(texts, /Salut/);
      await screenshot(driver, 'imported-phrases');
    });
    assert.ok(account.requests.some((r) => r.method === 'POST' && r.path === '/api/v1/transcriptions'));
  });
});
