import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { mountPanel, type MountedPanel } from '../../panels/testing/mountPanel';
import * as sync from '../cloudSync';
import * as presence from '../presence';
import * as session from '../playbackSession';
import PresenceBar from './PresenceBar.svelte';
import * as room from '../collabRoom';
import { testing as cloudClientTesting } from '../cloudClient';
import SessionChips from './SessionChips.svelte';

let bar: MountedPanel | null = null;
const me = { userId: 'me', name: 'Moi' };
const people = (n: number) => Array.from({ length: n }, (_, i) => ({ userId: `u${i}`, name: `Personne ${i}` }));

function render(props: { projectId: string; openProjectSettings?: () => void } = { projectId: 'p1' }) {
	bar = mountPanel(PresenceBar, props);
	return bar;
}
const find = (text: string) => bar!.buttons().find((b) => b.textContent?.trim().startsWith(text)) as HTMLButtonElement | undefined;
const click = (el: Element | undefined | null) => {
	(el as HTMLElement).click();
	flushSync();
};

beforeEach(() => {
	sync.testing.reset();
	presence.testing.reset();
	session.testing.reset();
	presence.testing.setDeps({ selfUserId: () => 'me', send: () => true, notice: () => {} });
	session.testing.setDeps({ self: () => me, send: () => true, notice: () => {} });
});
afterEach(() => {
	bar?.destroy();
	bar = null;
});

describe('presence bar', () => {
	it.each([
		{ name: 'a local project alone shows nothing', cloud: false, peers: 0, text: null, label: null },
		{ name: 'a cloud project alone', cloud: true, peers: 0, text: 'Vous seul', label: 'Vous êtes seul sur ce projet' },
		{ name: 'one peer', cloud: false, peers: 1, text: '1 collaborateur connecté', label: '1 collaborateur connecté' },
		{ name: 'six peers', cloud: true, peers: 6, text: '6 collaborateurs connectés', label: '6 collaborateurs connectés' }
	])('$name', ({ cloud, peers, text, label }) => {
		if (cloud) sync.markCloud('p1', 'owner');
		presence.roster(me, people(peers));
		render();
		const root = bar!.host.querySelector('[data-testid="presence-bar"]');
		if (text === null) return void expect(root).toBeNull();
		expect(root?.getAttribute('aria-label')).toBe(label);
		expect(bar!.text()).toContain(text);
	});

	it('a room never reached or gone offline shows no one as connected, and no one as alone', async () => {
		sync.markCloud('p1', 'owner');
		presence.roster(me, people(1));
		cloudClientTesting.setDeps({ tokenLenient: async () => 'tok', baseUrl: () => 'https://cloud.test' });
		room.setRoomSocketFactory(() => {
			throw new Error('hors ligne');
		});
		room.joinRoom('p1');
		await new Promise((r) => setTimeout(r, 0));
		try {
			expect(get(room.roomState).status).toBe('unavailable');
			render();
			expect(bar!.text()).toContain('Hors ligne');
			expect(bar!.text()).not.toContain('Vous seul');
			expect(bar!.text()).not.toContain('connecté');
			expect(bar!.host.querySelectorAll('[data-testid="presence-peer"]').length).toBe(0);
		} finally {
			room.testing.reset();
		}
	});

	it('shows four avatars and a "+N" that lists the others', () => {
		presence.roster(me, people(6));
		render();
		expect(bar!.host.querySelectorAll('[data-testid="presence-peer"]').length).toBe(4);
		const more = bar!.buttons().find((b) => b.title === 'Voir les 2 autres collaborateurs');
		click(more);
		const list = bar!.host.querySelector('[aria-label="Aussi connectés"]');
		expect(list?.textContent).toContain('Personne 4');
		expect(list?.textContent).toContain('Personne 5');
	});

	it('a peer’s menu: following is refused without a cursor, then offered, then undone', () => {
		presence.roster(me, people(1));
		render();
		const avatar = bar!.buttons().find((b) => b.getAttribute('aria-label') === 'Actions pour Personne 0');
		expect(avatar?.title).toBe('Personne 0 · Position inconnue');
		click(avatar);
		expect(find('Suivre Personne 0')?.disabled).toBe(true);
		expect(find('Aller à sa position')?.disabled).toBe(true);
		presence.cursorReceived({ userId: 'u0', t: 4 });
		flushSync();
		expect(find('Suivre Personne 0')?.disabled).toBe(false);
		click(find('Suivre Personne 0'));
		expect(get(session.followTarget).targetUserId).toBe('u0');
		click(bar!.buttons().find((b) => b.getAttribute('aria-label') === 'Actions pour Personne 0'));
		click(find('Ne plus suivre Personne 0'));
		expect(get(session.followTarget).targetUserId).toBeNull();
	});

	it.each([
		{ name: 'alone, owner with a handler', peers: 0, owner: true, handler: true, call: true, members: true },
		{ name: 'with a peer, not the owner', peers: 1, owner: false, handler: true, call: false, members: false },
		{ name: 'owner without a handler', peers: 1, owner: true, handler: false, call: false, members: false }
	])('the collaboration menu: $name', ({ peers, owner, handler, call, members }) => {
		sync.markCloud('p1', owner ? 'owner' : 'editor');
		presence.roster(me, people(peers));
		let opened = 0;
		render({ projectId: 'p1', ...(handler ? { openProjectSettings: () => void opened++ } : {}) });
		click(bar!.buttons().find((b) => b.title === 'Collaboration'));
		expect(find('Appeler tout le monde')?.disabled).toBe(call);
		expect(!!find('Membres et invitations…')).toBe(members);
		if (members) {
			click(find('Membres et invitations…'));
			expect(opened).toBe(1);
			click(bar!.buttons().find((b) => b.title === 'Collaboration'));
		}
		click(find('Démarrer la session'));
		expect(get(session.collabSession).hosting).toBe(true);
	});

	it('another member’s live session keeps "Démarrer la session" disabled with its reason', () => {
		sync.markCloud('p1', 'owner');
		presence.roster(me, people(1));
		session.applySessionMessage({ event: 'started', host: { userId: 'u0', name: 'Personne 0' } });
		render();
		click(bar!.buttons().find((b) => b.title === 'Collaboration'));
		const start = find('Démarrer la session');
		expect(start?.disabled).toBe(true);
		expect(start?.title).toBe('Personne 0 anime déjà une session');
	});
});

describe('session chips', () => {
	it('offers to join another member’s session, then to leave it', () => {
		presence.roster(me, people(1));
		session.applySessionMessage({ event: 'started', host: { userId: 'u0', name: 'Personne 0' } });
		bar = mountPanel(SessionChips, {});
		expect(bar.text()).toContain('Personne 0 anime une session');
		click(bar.button('Rejoindre'));
		expect(bar.text()).toContain('Personne 0 pilote la lecture');
		click(bar.button('Quitter'));
		expect(get(session.collabSession).joined).toBe(false);
	});
});
