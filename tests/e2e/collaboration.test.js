// Two real application instances, each with its own folders, runtime directory and D-Bus session,
// signed in as two members of one cloud project on the loopback service (accounts, projects and
// the project room on one origin). Both open the project from the library; a phrase typed in the
// inspector of one shows in the other's phrase list (how fast is measured by bench/collab_room.sh).
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { inWindow, logStep, waitFor } from './harness.js';
import { goToTimecode, screenshots } from './session.js';
import { cloudPair, phraseText } from './cloud_pair.js';

const screenshot = screenshots('collaboration', 300);
const PROJECT_ID = '77777777-aaaa-4bbb-8ccc-000000000051';
const ANA = { id: 'user-ana', name: 'Ana Lopez', email: 'ana@example.test' };
const BRUNO = { id: 'user-bruno', name: 'Bruno Petit', email: 'bruno@example.test' };

function projectDocument() {
  return {
    metadata: { id: PROJECT_ID, name: 'Épisode partagé', createdAt: '2025-11-02T09:00:00.000Z', updatedAt: '2025-11-02T09:00:00.000Z', version: '2.7.0', status: 'en-preparation' },
    video: { currentTime: 0, isPlaying: false, isMuted: false, volume: 100, playbackSpeed: 1 },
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

const listText = (driver) => phraseText(driver, 'p1');

describe('two members editing one cloud project', { timeout: 300000 }, () => {
  const pair = cloudPair({ scratchPrefix: 'velmaris-collab-', projectId: PROJECT_ID, document: projectDocument(), owner: ANA, member: BRUNO });
  before(() => pair.start());
  after(() => pair.stop());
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
});
