// What the stems suites share: clicks in the audio tab and the separation dialog, the stems on
// disk, and a sign-in against the loopback account service.
import fs from 'node:fs';
import path from 'node:path';
import { appBinary, execFileAsync, inWindow, waitFor } from './harness.js';

// Clicks the enabled button whose text starts with `text` (within `scope`); true when it clicked.
export const press = (driver, text, scope = 'body') =>
  driver.executeScript(
    `const b = [...document.querySelectorAll(arguments[1] + ' button')].find((x) => x.textContent.replace(/\\s+/g, ' ').trim().startsWith(arguments[0]) && !x.disabled);
     if (b) b.click(); return !!b;`,
    text,
    scope,
  );

// The separation dialog's "Lancer" (disabled while it launches: read before the click).
export const launch = (driver) =>
  driver.executeScript(`const b = document.querySelector('[data-testid="separation-launch"]'); const ok = !!b && !b.disabled; if (ok) b.click(); return ok;`);

// The WAV stems of the project `projectId` under the data home.
export const stemFiles = (dataHome, projectId) => {
  const dir = path.join(dataHome, 'app.velmaris', 'media', 'stems', projectId);
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.endsWith('.wav')) : [];
};

// Signs the app in through the browser page and the deep link, as the sign-in suite does. The app
// was started with VELMARIS_OPENER_LOG in its environment and the cloud origin at `account`.
export async function signIn(app, account) {
  await inWindow(app, 'main', async (driver) => {
    await driver.executeScript(`localStorage.setItem('velmaris:accountServiceUrl', arguments[0])`, account.origin);
    await driver.executeScript(`window.dispatchEvent(new Event('velmaris-e2e-sign-in'))`);
    const log = app.context.env.VELMARIS_OPENER_LOG;
    const entry = await waitFor('the sign-in page', () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l))[0] : null), 20000);
    const state = /auth\/callback\/([A-Za-z0-9_-]{32})/.exec(new URL(entry.target).searchParams.get('redirect_url'))[1];
    await execFileAsync(appBinary, [`velmaris://auth/callback/${state}?token=${account.issueOneTimeToken()}`], { env: app.context.env, timeout: 20000 });
    await waitFor('a bearer token', () => account.bearers.size > 0, 20000);
    await waitFor('the sign-in overlay to close', async () => !(await driver.executeScript(`return !!document.querySelector('[data-testid="sign-in-overlay"]')`)), 20000);
  });
}
