// A mention between two members of one cloud project (two real instances, each with its own
// folders, runtime directory and D-Bus session): one writes a comment on a phrase mentioning the
// other, whose window is in the background; the mention reaches the desktop notification
// service on the mentioned member's own session bus (a stand-in that records what it is asked
// to show).
import { after, before, describe, test } from 'node:test';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { inWindow, invokeIn, waitFor } from './harness.js';
import { onePhraseProjectText, screenshots } from './session.js';
import { cloudPair } from './cloud_pair.js';
import { installNotificationService } from '../fakes/notification_service.js';

const screenshot = screenshots('collaboration_mentions', 300);
const PROJECT_ID = '77777777-aaaa-4bbb-8ccc-000000000052';
const PROJECT_NAME = 'Épisode partagé';
const ANA = { id: 'user-ana', name: 'Ana Lopez', email: 'ana@example.test' };
const BRUNO = { id: 'user-bruno', name: 'Bruno Petit', email: 'bruno@example.test' };

describe('a mention between two members of one cloud project', { timeout: 300000 }, () => {
  let notifications = null;
  const pair = cloudPair({
    scratchPrefix: 'velmaris-mentions-',
    projectId: PROJECT_ID,
    document: JSON.parse(onePhraseProjectText({ id: PROJECT_ID, name: PROJECT_NAME, text: 'Bonjour.' })),
    owner: ANA,
    member: BRUNO,
    prepare: (name, context) => {
      if (name === 'member') notifications = installNotificationService(context.dirs.data, path.join(context.root, 'notifications.ndjson'));
    },
  });
  before(() => pair.start());
  after(() => pair.stop());

  test('a mention of a member whose window is in the background reaches their desktop notifications', async () => {
    const [ana, bruno] = await pair.open();

    // Bruno minimises his window (as the window manager's button does) and turns to something else.
    await inWindow(bruno, 'main', async (driver) => {
      await invokeIn(driver, 'plugin:window|minimize', {});
      await waitFor("Bruno's window in the background", async () => (await driver.executeScript('return document.hasFocus()')) === false, 30000);
    });

    await inWindow(ana, 'main', async (driver) => {
      await driver.executeScript(`document.querySelector('[data-testid="phrase-list"] [data-phrase-id="p1"]').click()`);
      await waitFor("the phrase's comments", () =>
        driver.executeScript(
          `const b = document.querySelector('[data-testid="inspector-comments"] .ins-comments-toggle'); if (!b) return false;
           if (b.getAttribute('aria-expanded') !== 'true') b.click(); return b.getAttribute('aria-expanded') === 'true';`,
        ), 30000);
      const field = await waitFor('the comment field', async () =>
        (await driver.findElements({ css: '[data-testid="inspector-comments"] textarea[aria-label="Ajouter un commentaire…"]' }))[0] ?? null, 30000);
      await field.sendKeys('@Bru');
      await waitFor('Bruno among the members to mention', () =>
        driver.executeScript(
          `const l = document.querySelector('[role="listbox"][aria-label="Membres à mentionner"]');
           return !!l && [...l.querySelectorAll('[role="option"]')].some((o) => o.textContent.trim() === arguments[0] && o.getAttribute('aria-selected') === 'true');`,
          BRUNO.name,
        ), 30000);
      await field.sendKeys(Key.ENTER);
      await waitFor('the mention inserted', async () => (await field.getAttribute('value')).startsWith(`@${BRUNO.name}`), 10000);
      await field.sendKeys('peux-tu relire cette réplique ?', Key.ENTER);
      await waitFor('the comment sent', async () => (await field.getAttribute('value')) === '', 30000);
      await screenshot(driver, 'sent').catch(() => {});
    });

    const thread = await waitFor('the comment on the service', () => pair.room.projects.get(PROJECT_ID)?.comments?.threads.get('p1') ?? null, 30000);
    const [comment] = thread.comments;
    if (!comment.mentions.includes(BRUNO.id)) throw new Error(`the comment does not mention Bruno: ${JSON.stringify(comment)}`);

    const shown = await waitFor("the mention on Bruno's desktop", () => notifications.calls().find((n) => n.summary === 'Nouvelle mention') ?? null, 60000);
    if (shown.appName !== 'Velmaris' || shown.body !== `${ANA.name} vous a mentionné dans « ${PROJECT_NAME} ».`)
      throw new Error(`unexpected notification: ${JSON.stringify(shown)}`);
  });
});
