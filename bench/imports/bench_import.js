// A video import in the editor, from "Vidéo…" to the file playing in the shared element (and the
// commands that follow it), measured on the host: how long the GTK main loop was held meanwhile
// (the host's sampler, `e2e_main_loop_stalls`: every gap of 4 ms or more between the firings of a
// 1 ms high-priority timer, summed; the window cannot repaint during such a gap). The figure is
// the held time without the loop thread's waits for a CPU inside those gaps (the kernel's
// run-queue delay of that thread): on a loaded machine the wall-clock gaps are mostly the thread
// waiting its turn, which no code of ours causes. Median of 7 imports of a small H.264 file,
// beside its baseline: the round trip of one bare `proxy_probe_video` of a copy of the file (not
// probed before) sent from the same page (what one probe held the window for when it ran on the
// main loop). Goal: import ≤ 1.2× the bare probe. Also printed: the wall-clock held time, the
// thread's CPU time and CPU waits, the held time during the bare probe itself and over an idle
// stretch as long as an import (the sampler's floor on this machine), the round trips of the
// import's commands the host answers on its main loop, joined, and the probing commands an import
// sends. The bench waits inside the page (one driver command per step): a driver command per poll
// is work on the host's main loop that the import did not cause.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { repoRoot, seedPreferences, sleep, startApp, waitFor } from '../../tests/e2e/harness.js';
import { closedServicesSettings, enterMain } from '../../tests/e2e/session.js';

const ROUNDS = 7;
const detail = !!process.env.VELMARIS_BENCH_ALL;
const ID = '77777777-aaaa-4bbb-8ccc-000000000035';
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const run = promisify(execFile);

// The commands the host answers on its main loop (registered with add_sync); plug-in commands
// under their short name ("listen" answers "plugin:event|listen").
function mainLoopCommands() {
  const names = new Set();
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (/\.cpp$/.test(entry.name)) for (const m of fs.readFileSync(file, 'utf8').matchAll(/add_sync\("([^"]+)"/g)) names.add(m[1]);
    }
  };
  walk(path.join(repoRoot, 'src'));
  walk(path.join(repoRoot, 'host'));
  names.delete('e2e_main_loop_stalls');
  return [...names];
}

let files = [];
const bare = [];
const app = await startApp({
  wm: true,
  prepare: async (context) => {
    const scratch = context.dirs.tmp;
    context.env.VELMARIS_TEST_SETTINGS = await closedServicesSettings(scratch);
    const first = path.join(scratch, 'banc import 0.mp4');
    await run('ffmpeg', ['-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
      '-t', '4', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-movflags', '+faststart', '-y', first]);
    files = [first];
    // Each import takes another file: the project's video changes every time.
    for (let i = 1; i <= ROUNDS; i++) {
      const copy = path.join(scratch, `banc import ${i}.mp4`);
      fs.copyFileSync(first, copy);
      files.push(copy);
    }
    // Each bare probe another copy too: the host reuses a file's probe for 30 s.
    for (let i = 0; i < ROUNDS; i++) {
      const copy = path.join(scratch, `banc sonde ${i}.mp4`);
      fs.copyFileSync(first, copy);
      bare.push(copy);
    }
    const script = path.join(scratch, 'dialogs.jsonl');
    fs.writeFileSync(script, files.slice(1).map((answer) => JSON.stringify({ dialog: 'open', answer })).join('\n') + '\n');
    context.env.VELMARIS_DIALOG_SCRIPT = script;
    const doc = {
      metadata: { id: ID, name: 'Banc import', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
      video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
      timeline: { mode: 'rezeru', zoom: 1, pixelsPerSecond: 200, totalDuration: 60, playheadPosition: 0, tracks: [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }] },
      phrases: [], roles: [], bookmarks: [], loops: [], export: {}, ui: {},
    };
    const file = path.join(scratch, 'banc import.rezeru');
    fs.writeFileSync(file, JSON.stringify(doc));
    seedPreferences(context.dirs.data);
    return [file];
  },
});

async function chooseVideo(driver) {
  await driver.executeScript(`document.querySelector('[data-menu="Fichier"]').click()`);
  await inPage(driver, 'the import submenu', `
    const b = [...document.querySelectorAll('.app-menubar-root button[aria-haspopup="menu"]')].find((x) => x.textContent.trim().startsWith('Importer') && !x.hasAttribute('data-menu'));
    if (b) b.click(); return !!b;`);
  await inPage(driver, 'the video item', `const b = document.querySelector('[data-menu-item="importVideo"]'); if (b && !b.disabled) b.click(); return !!b && !b.disabled;`);
}

// Waits inside the page until `check` (the body of a function of `args` answering a truthy value
// when done; it may click) answers, trying every 5 ms: one driver command for the whole wait.
async function inPage(driver, what, check, args = [], timeoutMs = 25000) {
  const answer = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = arguments[0];
     const until = performance.now() + arguments[1];
     const check = (...a) => { ${check} };
     let last = null;
     const attempt = () => {
       let value = null;
       try { value = check(...args); } catch (e) { last = String(e); }
       if (value) done({ value });
       else if (performance.now() > until) done({ timedOut: true, last });
       else setTimeout(attempt, 5);
     };
     attempt();`,
    args,
    timeoutMs,
  );
  if (!answer || answer.timedOut) throw new Error(`timed out waiting for ${what}${answer?.last ? ` (last: ${answer.last})` : ''}`);
  return answer.value;
}

// The button of the dialog titled `title` that shows `text`, clicked once enabled (in-page check).
const CLICK_IN = `const [title, label, text] = a;
  const d = [...document.querySelectorAll('.dlg')].find((x) => x.querySelector('.dlg-title')?.textContent.trim() === title && x.textContent.includes(text));
  const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent.replace(/\\s+/g, ' ').trim().startsWith(label) && !x.disabled);
  if (b) b.click(); return !!b;`;

let failed = false;
try {
  const { driver } = app;
  await enterMain(app);
  await waitFor('the editor', async () => (await driver.executeScript('return location.pathname')) === `/rezeru/${ID}/edit`, 60000);
  // Every command the page sends, with its round trip.
  const wrapped = await driver.executeScript(`
    const handler = window.webkit.messageHandlers.velmaris;
    const post = handler.postMessage.bind(handler);
    window.__ipc = [];
    const observed = (message) => {
      let cmd = '?';
      let note = null;
      try {
        const parsed = JSON.parse(message);
        cmd = parsed.cmd;
        if (cmd === 'plugin:log|log') note = String(parsed.args?.message ?? '').slice(0, 160);
      } catch {}
      const entry = { cmd, note, t0: performance.now(), t1: null };
      window.__ipc.push(entry);
      const answer = post(message);
      const end = () => (entry.t1 = performance.now());
      answer.then(end, end);
      return answer;
    };
    // The page looks the bridge up at each call: a stand-in in front of WebKit's handler.
    let how = 'namespace';
    // Held from here so that the namespace object (and the stand-in on it) is never collected and made again.
    window.__webkitNamespace = window.webkit;
    window.__webkitHandler = handler;
    try {
      Object.defineProperty(window.webkit, 'messageHandlers', { configurable: true, value: { velmaris: { postMessage: observed } } });
    } catch {
      how = 'handler';
      if (window.webkit.messageHandlers.velmaris !== handler) return false;
      handler.postMessage = observed;
    }
    return window.webkit.messageHandlers.velmaris.postMessage === observed ? how : false;`);
  if (detail) console.log(`bridge observed through the ${wrapped}`);
  if (!wrapped) throw new Error('the page\'s command bridge could not be observed');
  // The host's main-loop sampler: the first call starts it.
  const stalls = async (reset) => {
    const text = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.velmaris.postMessage(JSON.stringify({ cmd: 'e2e_main_loop_stalls', args: { reset: arguments[0] } })).then(done, (e) => done(JSON.stringify({ error: String(e) })));`,
      reset,
    );
    const answer = JSON.parse(text);
    if (!answer.ok) throw new Error(`the main-loop sampler did not answer: ${text}`);
    return answer.ok;
  };
  await stalls(true);
  // The commands sent, and the round trips of those the host answers on its main loop, joined
  // (an upper bound of the main-loop time of their bodies).
  const sync = mainLoopCommands();
  const counted = (from, to) =>
    driver.executeScript(
      `const syncNames = new Set(arguments[2]);
       const short = (cmd) => cmd.startsWith('plugin:') ? cmd.slice(cmd.indexOf('|') + 1) : cmd;
       const counts = {};
       const spans = [];
       for (const e of window.__ipc.slice(arguments[0], arguments[1])) {
         counts[e.cmd] = (counts[e.cmd] || 0) + 1;
         if (e.t1 !== null && syncNames.has(short(e.cmd))) spans.push([e.t0, e.t1]);
       }
       spans.sort((a, b) => a[0] - b[0]);
       let joined = 0, end = -Infinity;
       for (const [a, b] of spans) { if (b <= end) continue; joined += b - Math.max(a, end); end = b; }
       return { counts, joined };`,
      from, to, sync,
    );

  const imports = [];
  const importsWall = [];
  const cpu = [];
  const cpuWaits = [];
  const busy = [];
  const work = {};
  const spans = [];
  const syncTrips = [];
  let counts = null;
  for (let i = 1; i <= ROUNDS; i++) {
    const name = path.basename(files[i]);
    const from = await driver.executeScript('return window.__ipc.length');
    const started = Date.now();
    await stalls(true);
    await chooseVideo(driver);
    if (i > 1) await inPage(driver, 'the replace confirmation', CLICK_IN, ['Remplacer la vidéo ?', 'Remplacer', '']);
    await inPage(driver, 'the analysed file', CLICK_IN, ['Importer une vidéo', 'Importer', name]);
    await inPage(driver, 'the dialog to close and the file to play', `
      if ([...document.querySelectorAll('.dlg-title')].some((t) => t.textContent.trim() === 'Importer une vidéo')) return false;
      return decodeURIComponent(document.querySelector('[data-testid="shared-video"]')?.getAttribute('src') ?? '').endsWith(a[0]);`, [name]).catch(async (err) => {
      const seen = await driver.executeScript(`return { src: document.querySelector('[data-testid="shared-video"]')?.getAttribute('src') ?? null,
        dialogs: [...document.querySelectorAll('.dlg-title')].map((t) => t.textContent.trim()), commands: window.__ipc.slice(-15).map((e) => e.cmd) }`);
      throw new Error(`${err.message}: ${JSON.stringify(seen)}`);
    });
    // The commands that follow the load (thumbnail, autosave) belong to the import too.
    await sleep(800);
    const held = await stalls(false);
    if (detail) console.log(`round ${i} held:`, JSON.stringify(held));
    spans.push(Date.now() - started);
    const to = await driver.executeScript('return window.__ipc.length');
    if (to === from) throw new Error(`the import of ${name} sent no command the bench could see`);
    if (detail) {
      console.log(`round ${i}:`, JSON.stringify(await driver.executeScript('return window.__ipc.slice(arguments[0], arguments[1]).map((e) => [e.cmd, Math.round(e.t0), e.t1 === null ? null : +(e.t1 - e.t0).toFixed(1), ...(e.note ? [e.note] : [])])', from, to)));
    }
    if (i === 1 && !held.waitsKnown) console.log('(this kernel keeps no run-queue delays: the held time counts the waits for a CPU)');
    imports.push(held.heldMs);
    importsWall.push(held.blockedMs);
    cpu.push(held.cpuMs);
    cpuWaits.push(held.cpuWaitMs);
    busy.push(held.busyMs);
    for (const [name, w] of Object.entries(held.work ?? {})) {
      const sum = (work[name] ??= { count: 0, ms: 0, longestMs: 0 });
      sum.count += w.count;
      sum.ms += w.ms;
      sum.longestMs = Math.max(sum.longestMs, w.longestMs);
    }
    const c = await counted(from, to);
    counts = c.counts;
    syncTrips.push(c.joined);
  }

  // The sampler's floor: an idle stretch as long as an import, the page waiting as above.
  const idle = [];
  const idleWall = [];
  for (let i = 0; i < 3; i++) {
    await stalls(true);
    await inPage(driver, 'the end of the idle stretch', 'return performance.now() >= a[0];', [await driver.executeScript('return performance.now()') + median(spans)]);
    const held = await stalls(false);
    idle.push(held.heldMs);
    idleWall.push(held.blockedMs);
  }

  const probes = [];
  const probeHeld = [];
  const probeWall = [];
  for (let i = 0; i < ROUNDS; i++) {
    await stalls(true);
    const answer = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const t0 = performance.now();
       window.webkit.messageHandlers.velmaris.postMessage(JSON.stringify({ cmd: 'proxy_probe_video', args: { sourcePath: arguments[0] } }))
         .then((text) => done({ text, ms: performance.now() - t0 }), (e) => done({ text: String(e), ms: null }));`,
      bare[i],
    );
    const held = await stalls(false);
    probeHeld.push(held.heldMs);
    probeWall.push(held.blockedMs);
    if (detail) console.log(`bare probe ${i}:`, JSON.stringify(answer), JSON.stringify(held));
    if (!String(answer.text).includes('"ok"')) throw new Error(`the bare probe failed: ${answer.text}`);
    probes.push(answer.ms);
    await sleep(100);
  }

  const a = median(imports);
  const p = median(probes);
  console.log(`video import in the editor, main loop held (host sampler, without the loop thread's waits for a CPU): ${a.toFixed(1)} ms (median of ${imports.length}; each import ${median(spans)} ms long)`);
  console.log(`one bare proxy_probe_video of a fresh copy, round trip from the page: ${p.toFixed(1)} ms (median of ${probes.length})`);
  console.log(`import / bare probe: ${(a / p).toFixed(2)}x (goal <= 1.2x)`);
  console.log(`the same import held by the wall clock: ${median(importsWall).toFixed(1)} ms (${(median(importsWall) / p).toFixed(2)}x); the loop thread's CPU time ${median(cpu).toFixed(1)} ms, its waits for a CPU ${median(cpuWaits).toFixed(1)} ms`);
  console.log(`main loop held during the bare probe: ${median(probeHeld).toFixed(1)} ms (wall clock ${median(probeWall).toFixed(1)} ms); over an idle stretch as long as an import: ${median(idle).toFixed(1)} ms (wall clock ${median(idleWall).toFixed(1)} ms)`);
  console.log(`round trips of the import's main-loop commands, joined: ${median(syncTrips).toFixed(1)} ms`);
  // Where the loop's time went: the host's own entry points, timed by the sampler ("task" holds the
  // answers and events posted to the loop; the rest of "busy" is GTK's and WebKit's own work).
  const timed = Object.entries(work).sort((a, b) => b[1].ms - a[1].ms).slice(0, 12);
  if (busy.every(Number.isFinite)) console.log(`main loop busy during an import: ${median(busy).toFixed(1)} ms (median); the host's work per import (mean of ${ROUNDS}):`);
  for (const [name, w] of timed) console.log(`  ${name}: ${(w.ms / ROUNDS).toFixed(1)} ms in ${(w.count / ROUNDS).toFixed(1)} runs, longest ${w.longestMs.toFixed(1)} ms`);
  const probing = Object.entries(counts).filter(([cmd]) => cmd.startsWith('proxy_probe') || cmd.startsWith('proxy_resolve'));
  console.log(`probing commands of the last import: ${probing.map(([cmd, n]) => `${cmd} ×${n}`).join(', ') || 'none'}`);
  if (detail) console.log(JSON.stringify(counts));
} catch (err) {
  failed = true;
  console.error('bench failed:', err);
  console.error(`--- driver log (end) ---\n${app.server.log().slice(-4000)}`);
} finally {
  await app.stop();
}
process.exit(failed ? 1 : 0);
