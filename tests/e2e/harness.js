// Shared set-up of the end-to-end tests: a private X display, a private WebKitWebDriver on a
// free port, private XDG folders and TMPDIR, and a WebDriver session on the real application.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Builder } from 'selenium-webdriver';

// For scripts outside this folder (bench/), which cannot resolve this folder's node_modules.
export { Builder };
export { Key, Origin } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
export const appBinary = process.env.VELMARIS_BIN || path.join(repoRoot, 'build/bin/velmaris');
export const buildDir = process.env.VELMARIS_BUILD_DIR || path.dirname(path.dirname(appBinary));
export const execFileAsync = promisify(execFile);

const children = new Set();
process.on('exit', () => {
  for (const child of children) killGroup(child, 'SIGKILL');
});

function killGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // already gone
  }
}

// Starts `command` as the leader of its own process group, so stopping it also stops what it
// started (the driver's browser, the web processes).
export function spawnGroup(command, args, options = {}) {
  const child = spawn(command, args, { detached: true, ...options });
  children.add(child);
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.exited.then(() => children.delete(child));
  return child;
}

export async function stopGroup(child, graceMs = 3000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  killGroup(child, 'SIGTERM');
  const timer = setTimeout(() => killGroup(child, 'SIGKILL'), graceMs);
  await child.exited;
  clearTimeout(timer);
  killGroup(child, 'SIGKILL');
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The step log of a suite: every WebDriver command and every wait, with its time, written as it
// happens into build-test/e2e-artifacts/logs/<suite>/ beside WebKitWebDriver's output and, once
// the application stops, its own log. A suite killed at its time-out keeps what was written; a
// suite that passes removes the folder when it exits.
const suite = path.basename(process.argv[1] || 'e2e', '.test.js');
const logDir = path.join(buildDir, 'e2e-artifacts', 'logs', suite);
const started = Date.now();
let logReady = false;
let appLogs = 0;
function logPath(name) {
  if (!logReady) {
    fs.rmSync(logDir, { recursive: true, force: true });
    fs.mkdirSync(logDir, { recursive: true });
    logReady = true;
  }
  return path.join(logDir, name);
}
export function logStep(text) {
  const at = ((Date.now() - started) / 1000).toFixed(3).padStart(9);
  fs.appendFileSync(logPath('steps.log'), `${at}s ${text}\n`);
}
process.on('exit', (code) => {
  if (!logReady) return;
  if (code === 0 && !process.exitCode) fs.rmSync(logDir, { recursive: true, force: true });
  else process.stderr.write(`e2e step log, WebDriver's and the application's logs: ${logDir}\n`);
});

// What a command was about, short: the CSS of a search, the start of a script.
function commandSummary(command) {
  const p = command.getParameters?.() ?? {};
  if (typeof p.script === 'string') return ` ${p.script.replace(/\s+/g, ' ').trim().slice(0, 120)}`;
  if (p.using && p.value) return ` ${p.using}=${p.value}`;
  if (p.handle || p.name) return ` ${p.handle || p.name}`;
  return '';
}

// The processes of one test's application (the app and its web processes): those whose
// environment names the test's own runtime folder.
function processesOf(runtimeDir) {
  const mark = `XDG_RUNTIME_DIR=${runtimeDir}`;
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const env = fs.readFileSync(`/proc/${name}/environ`, 'latin1').split('\0');
      if (!env.includes(mark)) continue;
      const comm = fs.readFileSync(`/proc/${name}/comm`, 'latin1').trim();
      found.push({ pid: Number(name), comm });
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

// Every thread's stack of the application's processes, written beside the step log: a driver
// command that never answers is most often a web process whose main thread is stuck, and its
// stacks say where.
async function dumpStacks(runtimeDir, tag) {
  for (const { pid, comm } of processesOf(runtimeDir)) {
    if (!/velmaris|WebKit/i.test(comm)) continue;
    const file = logPath(`stacks-${tag}-${comm}-${pid}.txt`);
    try {
      const { stdout } = await execFileAsync('gdb', ['-p', String(pid), '-batch', '-nx', '-ex', 'set pagination off', '-ex', 'thread apply all bt 30'], {
        timeout: 60000,
        maxBuffer: 64 * 1024 * 1024,
      });
      fs.writeFileSync(file, stdout);
    } catch (err) {
      fs.writeFileSync(file, `no stacks: ${err.message}\n${err.stdout ?? ''}`);
    }
  }
}

// A command unanswered this long is logged as hung, with the application's stacks.
const COMMAND_HANG_MS = 60000;

// Logs each command of `driver` when it is sent and when its answer comes; a command that hangs
// is logged, with the stacks of the application's processes, once it has waited COMMAND_HANG_MS.
function logCommands(driver, runtimeDir) {
  const execute = driver.execute.bind(driver);
  let next = 0;
  driver.execute = async (command) => {
    const id = ++next;
    const t0 = Date.now();
    logStep(`> #${id} ${command.getName()}${commandSummary(command)}`);
    const watchdog = setTimeout(() => {
      logStep(`? #${id} no answer after ${COMMAND_HANG_MS / 1000} s; the application's stacks follow in stacks-${id}-*.txt`);
      dumpStacks(runtimeDir, id).catch(() => {});
    }, COMMAND_HANG_MS);
    watchdog.unref();
    try {
      const answer = await execute(command);
      logStep(`< #${id} ${Date.now() - t0} ms`);
      return answer;
    } catch (err) {
      logStep(`! #${id} ${Date.now() - t0} ms ${String(err?.message ?? err).split('\n')[0].slice(0, 200)}`);
      throw err;
    } finally {
      clearTimeout(watchdog);
    }
  };
}

export async function waitFor(what, probe, timeoutMs = 20000, stepMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  if (logReady) logStep(`waiting for ${what}`);
  for (;;) {
    try {
      last = await probe();
      if (last) {
        if (logReady) logStep(`done waiting for ${what}`);
        return last;
      }
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) {
      const message = `timed out waiting for ${what} (last: ${describe(last)})`;
      if (logReady) logStep(message);
      throw new Error(message);
    }
    await sleep(stepMs);
  }
}

function describe(value) {
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

// An Xvfb server on a display number it picks itself (-displayfd), optionally with a window
// manager for tests where window placement and focus matter.
export async function startDisplay({ wm = false, width = 1280, height = 800 } = {}) {
  const xvfb = spawnGroup('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-br'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  xvfb.stderr.on('data', (d) => (stderr += d));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', () => reject(new Error(`Xvfb ended before it was ready: ${stderr}`)));
  });
  const display = `:${number}`;
  let manager = null;
  if (wm) {
    manager = spawnGroup('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
    await sleep(300);
  }
  return {
    display,
    width,
    height,
    async stop() {
      await stopGroup(manager);
      await stopGroup(xvfb);
    },
  };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The environment of one test run: every folder the application or WebKit writes to lives in a
// fresh temporary directory.
export function testEnvironment(display, extra = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'velmaris-e2e-'));
  const dirs = {};
  for (const name of ['data', 'config', 'cache', 'runtime', 'tmp', 'home']) {
    dirs[name] = path.join(root, name);
    fs.mkdirSync(dirs[name], { recursive: true, mode: 0o700 });
  }
  const env = {
    ...process.env,
    DISPLAY: display,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    TMPDIR: dirs.tmp,
    VELMARIS_E2E_TEST_COMMANDS: '1',
    ...extra,
  };
  delete env.WAYLAND_DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return {
    root,
    dirs,
    env,
    remove() {
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// WebKitWebDriver inside its own D-Bus session; the application it launches inherits both.
export async function startDriver(env) {
  const port = await freePort();
  const driver = spawnGroup('dbus-run-session', ['--', 'WebKitWebDriver', `--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  const file = logPath(`webdriver-${port}.log`);
  const keep = (d) => {
    log += d;
    fs.appendFileSync(file, d);
  };
  driver.stdout.on('data', keep);
  driver.stderr.on('data', keep);
  const url = `http://127.0.0.1:${port}`;
  await waitFor('WebKitWebDriver', async () => {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${log}`);
    const r = await fetch(`${url}/status`);
    return r.ok;
  }, 60000);
  return {
    url,
    log: () => log,
    async stop() {
      await stopGroup(driver);
    },
  };
}

// WebKitWebDriver keeps the exit status of the browser it launched to itself. With
// `recordExit`, it launches a small wrapper instead, which runs the application and then
// writes its exit status to a file of the test's own.
function exitRecorder(context) {
  const statusFile = path.join(context.root, 'exit-status');
  const wrapper = path.join(context.root, 'velmaris-recorded');
  fs.writeFileSync(
    wrapper,
    ['#!/bin/sh', '"$VELMARIS_E2E_REAL_BIN" "$@"', 'status=$?',
     'echo "$status" > "$VELMARIS_E2E_EXIT_FILE.tmp" && mv "$VELMARIS_E2E_EXIT_FILE.tmp" "$VELMARIS_E2E_EXIT_FILE"',
     'exit "$status"', ''].join('\n'),
    { mode: 0o755 },
  );
  context.env.VELMARIS_E2E_REAL_BIN = appBinary;
  context.env.VELMARIS_E2E_EXIT_FILE = statusFile;
  return {
    binary: wrapper,
    // The application's exit status once it has ended, or null while it runs.
    status() {
      if (!fs.existsSync(statusFile)) return null;
      return Number(fs.readFileSync(statusFile, 'utf8').trim());
    },
  };
}

const SESSION_BOUND_MS = 90000;

class SessionHung extends Error {}

// A new WebDriver session, or SessionHung when the driver has not answered within `bound`.
async function newSession(url, capabilities, bound) {
  let timer;
  const hung = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new SessionHung(`no WebDriver session after ${bound / 1000} s`)), bound);
  });
  try {
    return await Promise.race([new Builder().usingServer(url).withCapabilities(capabilities).build(), hung]);
  } finally {
    clearTimeout(timer);
  }
}

// One WebDriver session on the application, with both windows loaded. `prepare(context)` runs
// once the test's folders exist, before the application starts, and answers the arguments given
// to it after "--automation" (none when it answers nothing).
export async function startApp({ wm = false, recordExit = false, env = {}, prepare = null } = {}) {
  if (!fs.existsSync(appBinary)) throw new Error(`application not built: ${appBinary}`);
  const screen = await startDisplay({ wm });
  const context = testEnvironment(screen.display, env);
  let args;
  try {
    args = (prepare && (await prepare(context))) || [];
  } catch (err) {
    // A failed set-up must not leave the display running until the suite's time-out.
    await screen.stop();
    context.remove();
    throw err;
  }
  const recorder = recordExit ? exitRecorder(context) : null;
  const appLog = path.join(context.dirs.data, 'app.velmaris', 'logs', 'velmaris.log');
  logStep(`starting the application on display ${screen.display}; its log: ${appLog}`);
  const capabilities = {
    browserName: 'Velmaris',
    'webkitgtk:browserOptions': { binary: recorder ? recorder.binary : appBinary, args: ['--automation', ...args] },
  };
  let server;
  let driver;
  // WebKitWebDriver now and then never answers the new session while the application it launched
  // sits idle; the session is given a bound, and a launch that hung is made once more from scratch.
  for (let attempt = 1; ; attempt++) {
    server = await startDriver(context.env);
    try {
      driver = await newSession(server.url, capabilities, SESSION_BOUND_MS);
      logCommands(driver, context.dirs.runtime);
      // Seen once among six copies of a suite started together: the fresh session refused its
      // first command ("Invalid timeouts"). Such a session is dropped and launched once more.
      await driver.manage().setTimeouts({ script: 30000 }).catch((err) => {
        throw new SessionHung(`the new session refused its script time-out (${err.message})`);
      });
      break;
    } catch (err) {
      await server.stop();
      if (err instanceof SessionHung && attempt < 2) {
        logStep(`${err.message}; launching again`);
        continue;
      }
      await screen.stop();
      throw new Error(`${err.message}\n--- driver log ---\n${server.log()}`);
    }
  }
  const session = {
    driver,
    screen,
    context,
    server,
    windows: null,
    // With `recordExit`: waits for the application to end and returns its exit status.
    async exitStatus(timeoutMs = 30000) {
      if (!recorder) throw new Error('startApp({ recordExit: true }) records the exit status');
      return waitFor('the application to exit', async () => {
        const status = recorder.status();
        return status === null ? null : { status };
      }, timeoutMs).then(({ status }) => status);
    },
    async stop() {
      logStep('stopping the application');
      // Bounded: a driver that no longer answers must not hold the suite up until its time-out.
      await Promise.race([driver.quit().catch(() => {}), sleep(15000)]);
      await server.stop();
      await screen.stop();
      try {
        fs.copyFileSync(appLog, logPath(`velmaris-${++appLogs}.log`));
      } catch {
        // the application wrote no log
      }
      context.remove();
    },
  };
  try {
    session.windows = await labelWindows(driver);
  } catch (err) {
    await session.stop();
    throw err;
  }
  return session;
}

// Window handle of each window label, learnt from the pages themselves.
async function labelWindows(driver) {
  return waitFor('both windows', async () => {
    const handles = await driver.getAllWindowHandles();
    const byLabel = {};
    for (const handle of handles) {
      await driver.switchTo().window(handle);
      await waitFor('page load', async () => (await driver.executeScript('return document.readyState')) === 'complete', 60000);
      const answer = await invokeIn(driver, 'e2e_echo', {});
      if (answer.ok) byLabel[answer.ok.window] = handle;
    }
    return byLabel.main && byLabel.splashscreen ? byLabel : null;
  }, 90000);
}

// Posts one raw message text to the host's script message handler of the current window and
// returns the reply envelope parsed ({ok} / {error}), or {rejected: text}.
export async function postRaw(driver, text) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.velmaris.postMessage(arguments[0]).then(
       (reply) => { try { done(JSON.parse(reply)); } catch (e) { done({ unparsable: String(reply) }); } },
       (err) => done({ rejected: String(err && err.message || err) }));`,
    text,
  );
}

export function invokeIn(driver, cmd, args = {}) {
  return postRaw(driver, JSON.stringify({ cmd, args }));
}

export async function inWindow(session, label, fn) {
  await session.driver.switchTo().window(session.windows[label]);
  return fn(session.driver);
}

// A preferences file of a returning user (first-run onboarding done, release notes seen), so a
// test that drives the main window meets no first-run dialog. `dataHome` is XDG_DATA_HOME.
export function seedPreferences(dataHome, values = {}) {
  const dir = path.join(dataHome, 'app.velmaris', 'settings');
  fs.mkdirSync(dir, { recursive: true });
  const prefs = {
    keyboardShortcuts: {},
    onboardingCompletedVersion: 1,
    lastSeenWhatsNewVersion: '1.10.0',
    analyticsConsent: { cguVersion: null, syncedAt: null, localGranted: false, decidedAt: null },
    ...values,
  };
  fs.writeFileSync(path.join(dir, 'preferences.json'), JSON.stringify(prefs, null, 2));
}

// A double click whose verdict does not hang on the machine's speed: a real click through the
// driver (pointer, selection and focus as a user's first click gives them), then the double-click
// event at the same point. The driver's own double click is two clicks that the web view counts
// as one double click only when they arrive within its double-click time, which a loaded
// machine overruns.
export async function doubleClickOn(driver, element) {
  await driver.actions({ async: true }).move({ origin: element }).click().perform();
  await driver.executeScript(
    `const el = arguments[0]; const r = el.getBoundingClientRect();
     const x = r.left + r.width / 2, y = r.top + r.height / 2;
     (document.elementFromPoint(x, y) ?? el).dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, composed: true, detail: 2, clientX: x, clientY: y, view: window }));`,
    element,
  );
}

// Text put into the focused editable field as one input, as a paste or an input method gives it:
// typed key by key, the keystrokes of a loaded machine can fall further apart than the editor's
// typing pause and make several undo steps.
export async function insertTextInto(driver, element, text) {
  await driver.executeScript(
    `arguments[0].focus(); document.execCommand('insertText', false, arguments[1]);`,
    element,
    text,
  );
}
