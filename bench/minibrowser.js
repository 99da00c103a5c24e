// The page benchmarks' browser: a built page folder served on 127.0.0.1 and opened in MiniBrowser
// (WebKitGTK) through WebKitWebDriver under Xvfb; `run` gets the driver on the page and answers
// the exit status.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { Builder, startDisplay, startDriver, testEnvironment } from '../tests/e2e/harness.js';

const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

function serve(dir) {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.resolve(dir, rel);
    if (!file.startsWith(path.resolve(dir) + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

/** Opens `pageDir`'s index.html at `size` and runs `run(driver)`; a thrown error is printed under `name`. */
export async function withPage(name, pageDir, size, scriptTimeoutMs, run) {
  const display = await startDisplay(size);
  const env = testEnvironment(display.display);
  const driverServer = await startDriver(env.env);
  const server = await serve(pageDir);
  let driver = null;
  let status = 0;
  try {
    driver = await new Builder()
      .usingServer(driverServer.url)
      .withCapabilities({ browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: miniBrowser, args: ['--automation'] } })
      .build();
    await driver.manage().setTimeouts({ script: scriptTimeoutMs });
    await driver.get(`http://127.0.0.1:${server.address().port}/index.html`);
    status = (await run(driver)) ?? 0;
  } catch (err) {
    console.error(`${name} failed:`, err);
    status = 1;
  } finally {
    if (driver) await driver.quit().catch(() => {});
    server.close();
    await driverServer.stop();
    await display.stop();
    env.remove();
  }
  return status;
}
