// The application as `make run` starts it: no WebDriver, the splash page shows its window, and a
// screenshot of the display shows the page drawn from the embedded assets; then the splash hands
// over to the main window.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { appBinary, buildDir, execFileAsync, freePort, spawnGroup, startDisplay, stopGroup, testEnvironment, waitFor } from './harness.js';

const SPLASH = { width: 600, height: 360 };
const BACKGROUND = [0x08, 0x09, 0x0f];  // the dark canvas token

let screen;
let context;
let child;
let output = '';
let released;  // a file whose existence lets the test's ffmpeg go on

before(async () => {
  screen = await startDisplay({ wm: true });
  context = testEnvironment(screen.display);
  released = path.join(context.root, 'splash-seen');
  // The splash checks for an update at start: the download server is a loopback port where
  // nothing listens, so no traffic leaves the machine.
  const settings = path.join(context.root, 'test-settings.json');
  // FFmpeg is found through a folder of the test's own whose ffmpeg waits, before it runs the
  // machine's, until the splash has been photographed (or 8 s, within the start's 10 s probe
  // bound): the splash stays up until then, however fast or slow the rest of the start is.
  const slowFfmpeg = path.join(context.root, 'slow-ffmpeg');
  fs.mkdirSync(slowFfmpeg);
  for (const tool of ['ffmpeg', 'ffprobe']) {
    const { stdout } = await execFileAsync('sh', ['-c', `command -v ${tool}`]);
    const delay = tool === 'ffmpeg'
      ? `end=$(($(date +%s) + 8)); while [ ! -e '${released}' ] && [ "$(date +%s)" -lt "$end" ]; do sleep 0.05; done\n`
      : '';
    fs.writeFileSync(path.join(slowFfmpeg, tool), `#!/bin/sh\n${delay}exec ${stdout.trim()} "$@"\n`, { mode: 0o755 });
  }
  fs.writeFileSync(settings, JSON.stringify({
    downloadOrigin: `http://127.0.0.1:${await freePort()}`,
    cloudOrigin: `http://127.0.0.1:${await freePort()}`,
    ffmpegSearchDir: slowFfmpeg,
  }));
  context.env.VELMARIS_TEST_SETTINGS = settings;
  // Seven log files of earlier runs, oldest first: the start leaves the five newest files.
  fs.mkdirSync(logDir(), { recursive: true });
  for (let day = 1; day <= 7; day++) {
    const file = path.join(logDir(), `velmaris_2025-01-0${day}_10-00-00.log`);
    fs.writeFileSync(file, 'old\n');
    fs.utimesSync(file, 1735725600 + day * 86400, 1735725600 + day * 86400);
  }
  child = spawnGroup('dbus-run-session', ['--', appBinary], { env: context.env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
});

after(async () => {
  await stopGroup(child);
  await screen?.stop();
  context?.remove();
});

function logDir() {
  return path.join(context.dirs.data, 'app.velmaris', 'logs');
}

// The application log: once the set-up has run, the process's own output goes only there.
function appLog() {
  try {
    return fs.readFileSync(path.join(logDir(), 'velmaris.log'), 'utf8');
  } catch {
    return '';
  }
}

// The pixels of one rectangle of the screen, as RGB triplets.
async function grab(file, rect) {
  await execFileAsync('import', ['-display', screen.display, '-window', 'root', file]);
  return crop(file, rect);
}

// One rectangle of a screenshot already taken.
async function crop(file, { x, y, width, height }) {
  const { stdout } = await execFileAsync('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'], {
    encoding: 'buffer',
    maxBuffer: 64 * 1024 * 1024,
  });
  return stdout;
}

function analyse(pixels) {
  const counts = new Map();
  for (let i = 0; i + 2 < pixels.length; i += 3) {
    const key = (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2];
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  const total = pixels.length / 3;
  const background = counts.get((BACKGROUND[0] << 16) | (BACKGROUND[1] << 8) | BACKGROUND[2]) || 0;
  let bright = 0;
  for (const [key, n] of counts) if ((key >> 16) > 0xc0 && ((key >> 8) & 255) > 0xc0 && (key & 255) > 0xc0) bright += n;
  return { total, colours: counts.size, backgroundShare: background / total, brightShare: bright / total };
}

test('the splash window shows its page', async () => {
  await waitFor('the splash page to ask for its window', async () => {
    if (child.exitCode !== null) throw new Error(`the application exited (${child.exitCode}):\n${output}`);
    return appLog().includes('][INFO][native] [splash-boot] show_splashscreen_window invoked');
  }, 60000);

  const target = path.join(buildDir, 'e2e-splash.png');
  const scratch = path.join(context.dirs.tmp, 'screen.png');
  // Centred on the screen, without decorations.
  const rect = { x: (screen.width - SPLASH.width) / 2, y: (screen.height - SPLASH.height) / 2, ...SPLASH };
  // The regions are cut from the one screenshot that shows the painted splash.
  let outside = null;
  let stats;
  try {
    stats = await waitFor('the splash page to be painted', async () => {
      const s = analyse(await grab(scratch, rect));
      if (!(s.backgroundShare > 0.5 && s.brightShare > 0.002 && s.colours > 8)) return null;
      // Around the window: the bare (black) root window. The main window, painted the same way,
      // covers it once the splash has handed over: only a screenshot with the root window still
      // bare shows the splash.
      outside = analyse(await crop(scratch, { x: 0, y: 0, width: 200, height: 100 }));
      return outside.colours === 1 ? s : null;
    }, 30000, 20);
  } finally {
    fs.writeFileSync(released, '');
  }
  fs.copyFileSync(scratch, target);

  assert.equal(outside.colours, 1, 'nothing drawn outside the splash window');
  assert.ok(stats.backgroundShare > 0.5, `background share ${stats.backgroundShare}`);
  assert.ok(stats.brightShare > 0.002, `the white title is drawn (${stats.brightShare})`);
  // The edges of the window rectangle are the page's own background, right to the corner.
  const corner = analyse(await crop(target, { x: rect.x + 2, y: rect.y + 2, width: 20, height: 20 }));
  assert.equal(corner.backgroundShare, 1, 'the top-left corner is the canvas colour #08090f');
  assert.equal(child.exitCode, null, 'still running');
  assert.ok(!output.includes('[splash-boot]'), 'the captured line does not reach the terminal');
  assert.deepEqual(fs.readdirSync(logDir()).sort(), [
    'velmaris.log',
    'velmaris_2025-01-04_10-00-00.log',
    'velmaris_2025-01-05_10-00-00.log',
    'velmaris_2025-01-06_10-00-00.log',
    'velmaris_2025-01-07_10-00-00.log',
  ]);
});

test('the splash hands over to the main window', async () => {
  // "main" (1280 x 720, centred) covers the band above the splash that was bare root window.
  // Mapped, it first shows one flat colour until its web view paints; the page is on screen once
  // its title bar (the top 32 px) is drawn: the canvas colour with the title's text on it. The
  // rest of the page is no plain background to test (the sidebar's logo, the first-run dialog's
  // veil), and a flat window is not yet the page.
  const scratch = path.join(context.dirs.tmp, 'main.png');
  const titleBar = { x: 0, y: (screen.height - 720) / 2, width: 1280, height: 32 };
  const band = { x: 20, y: 90, width: 200, height: 40 };
  const stats = await waitFor('the main window on screen', async () => {
    if (child.exitCode !== null) throw new Error(`the application exited (${child.exitCode}):\n${output}`);
    const s = analyse(await grab(scratch, titleBar));
    if (!(s.backgroundShare > 0.5 && s.colours > 8)) return null;
    const covered = await crop(scratch, band);
    return covered.some((b) => b !== 0) ? s : null;
    // The hand-over waits for the start-up steps; on a loaded machine they take a while.
  }, 180000, 250).catch((err) => {
    throw new Error(`${err.message}\nthe application's log:\n${appLog().split('\n').slice(-40).join('\n')}`);
  });
  assert.ok(stats.backgroundShare > 0.5, `the title bar on the canvas colour (${stats.backgroundShare})`);
  assert.equal(child.exitCode, null, 'still running');
});
