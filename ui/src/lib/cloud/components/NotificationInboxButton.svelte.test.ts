import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { currentUser } from '../../shell/session';
import { applyStreamSnapshot, requestInboxOpen, testing as inboxTesting } from '../notificationInbox';
import { installFakeService } from '../testing/fakeService';
import { installScene } from '../testing/fakeMembershipDeps';
import { settleDom } from '../testing/settleDom';
import NotificationInboxButton from './NotificationInboxButton.svelte';

let app: Record<string, unknown> | null = null;
const settle = () => settleDom();
const bell = () => document.querySelector('[data-testid="notification-inbox-button"]') as HTMLButtonElement | null;
const panelText = () => document.querySelector('.inbox-panel')?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

beforeEach(() => {
	const fake = installFakeService();
	fake.route = () => ({ status: 200, body: { invites: [], mentions: [] } });
	installScene();
	inboxTesting.reset();
	currentUser.set({ id: 'me', name: 'Camille', email: 'camille@studio.fr' });
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

const mentions = (n: number) => Array.from({ length: n }, (_, i) => ({ commentId: `c${i}`, projectId: 'p', projectName: 'Film', phraseId: 'ph', phraseExcerpt: '<i>Salut</i>', authorName: 'Léa', bodyExcerpt: '<script>x</script>' }));

describe('the notification bell', () => {
	it.each([
		[0, 'Notifications', null],
		[1, 'Notifications, 1 non lue', '1'],
		[9, 'Notifications, 9 non lues', '9'],
		[12, 'Notifications, 12 non lues', '9+']
	])('%i unread: named "%s", badge %s', async (n, name, badge) => {
		applyStreamSnapshot([], mentions(n));
		app = mount(NotificationInboxButton, { target: document.body, props: { variant: 'rail' } });
		await settle();
		expect(bell()!.getAttribute('aria-label')).toBe(name);
		expect(document.querySelector('.inbox-badge')?.textContent ?? null).toBe(badge);
	});

	it('shows nothing signed out, and closes at sign-out', async () => {
		app = mount(NotificationInboxButton, { target: document.body, props: {} });
		await settle();
		requestInboxOpen();
		await settle();
		expect(panelText()).toContain('Rien à traiter.');
		currentUser.set(null);
		await settle();
		expect(bell()).toBeNull();
		currentUser.set({ id: 'me', name: 'Camille' });
		await settle();
		expect(panelText()).toBeNull();
	});

	it('lists invitations and mentions as text, never as markup', async () => {
		applyStreamSnapshot([{ inviteId: 'i1', projectName: '<b>Film</b>', invitedByName: 'Max', role: 'viewer' }], mentions(1));
		app = mount(NotificationInboxButton, { target: document.body, props: {} });
		await settle();
		bell()!.click();
		await settle();
		const text = panelText()!;
		expect(text).toContain('Max vous invite à rejoindre <b>Film</b> comme lecteur');
		expect(text).toContain('Léa vous a mentionné dans Film');
		expect(text).toContain('« <i>Salut</i> »');
		expect(text).toContain('Tout marquer comme lu');
		expect(document.querySelector('.inbox-panel script, .inbox-panel b, .inbox-panel i')).toBeNull();
	});
});
