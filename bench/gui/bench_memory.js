// Memory of whole-file answers: a 1 GiB file read by the page through the asset scheme and
// through plug-in fs read_file, each figure (the growth of the host process's peak resident
// memory) printed beside the file's size, the memory a whole-file copy would take. Each read runs
// in an application of its own: the peak is a high-water mark, so a second read in the same
// process would show only what it adds above the first one's peak.
import fs from 'node:fs';
import path from 'node:path';
import { appBinary, inWindow, sleep, startApp, waitFor } from '../../tests/e2e/harness.js';

const SIZE = 1024 * 1024 * 1024;
const mib = (bytes) => (bytes / (1024 * 1024)).toFixed(1);

// The velmaris process of this session: its executable, with the session's own data folder.
function hostPid(dataDir) {
  const binary = fs.realpathSync(appBinary);
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`XDG_DATA_HOME=${dataDir}`)) return Number(entry);
    } catch {
      // a process that ended or is not ours
    }
  }
  throw new Error('the velmaris process of the session was not found');
}

function peakBytes(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]);
  return kb * 1024;
}

// The main window opens its vault as it starts, and the key derivation (Argon2id over 64 MiB)
// lifts the resident memory by about as much for a moment within the first seconds: the read is
// measured once that has passed (the vault's salt file written, then the peak still for 3 s) and
// from a high-water mark reset to the resident size then (clear_refs 5), else the figure is the
// vault's, or the read's growth hides under the vault's peak.
async function settle(pid, dataDir) {
  const salt = path.join(dataDir, 'app.velmaris', 'stronghold.salt');
  await waitFor('the vault to be opened', () => fs.existsSync(salt), 60000);
  let peak = peakBytes(pid);
  for (let still = Date.now(); Date.now() - still < 3000;) {
    await sleep(100);
    const now = peakBytes(pid);
    if (now !== peak) [peak, still] = [now, Date.now()];
  }
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

// Reads the answer's body in the page chunk by chunk, keeping only the count.
const READ_SCRIPT = `
  const done = arguments[arguments.length - 1];
  (async () => {
    const r = await fetch(arguments[0], arguments[1] ? { method: 'POST', body: arguments[1] } : {});
    const reader = r.body.getReader();
    let total = 0;
    for (;;) {
      const { done: end, value } = await reader.read();
      if (end) break;
      total += value.length;
    }
    return { status: r.status, total };
  })().then(done, (e) => done({ failed: String(e) }));`;

async function measure(name, args) {
  const app = await startApp();
  try {
    const file = path.join(app.context.dirs.data, 'app.velmaris', 'big.bin');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, '');
    fs.truncateSync(file, SIZE);  // sparse: the disk is not the figure
    const pid = hostPid(app.context.dirs.data);
    await inWindow(app, 'main', async (driver) => {
      await driver.manage().setTimeouts({ script: 600000 });
      await settle(pid, app.context.dirs.data);
      const before = peakBytes(pid);
      const t0 = Date.now();
      const result = await driver.executeAsyncScript(READ_SCRIPT, ...args(file));
      if (result.failed || result.total !== SIZE) throw new Error(`${name}: ${JSON.stringify(result)}`);
      const grown = peakBytes(pid) - before;
      console.log(`${name} of a ${mib(SIZE)} MiB file: host peak memory +${mib(grown)} MiB ` +
        `(limit 64 MiB) in ${((Date.now() - t0) / 1000).toFixed(1)} s; baseline: a whole-file copy takes ${mib(SIZE)} MiB ` +
        `(ratio ${(grown / SIZE).toFixed(4)})`);
      if (grown > 64 * 1024 * 1024) process.exitCode = 1;
    });
  } finally {
    await app.stop();
  }
}

async function main() {
  await measure('asset request (velmaris-asset:)', (file) => ['velmaris-asset://localhost/' + encodeURIComponent(file), null]);
  await measure('plugin:fs|read_file', (file) => [
    'velmaris-ipc://localhost/' + encodeURIComponent('plugin:fs|read_file'), JSON.stringify({ path: file })]);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
