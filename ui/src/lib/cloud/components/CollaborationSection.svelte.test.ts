import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { notices } from '../../shell/notices';
import { resetRecentCollaborators, resetSharingPanels } from '../memberCaches';
import { installFakeService, type Answer, type FakeService } from '../testing/fakeService';
import { installScene } from '../testing/fakeMembershipDeps';
import { settleDom } from '../testing/settleDom';
import CollaborationSection from './CollaborationSection.svelte';

let app: Record<string, unknown> | null = null;
let fake: FakeService;
let routes: Record<string, Answer>;

const settle = () => settleDom();
const q = <T extends Element>(sel: string) => document.querySelector(sel) as T;
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;
const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';
const email = () => q<HTMLInputElement>('input[type="email"]');
function type(value: string) {
	email().value = value;
	email().dispatchEvent(new Event('input', { bubbles: true }));
	flushSync();
}

beforeEach(() => {
	fake = installFakeService();
	installScene();
	resetSharingPanels();
	resetRecentCollaborators();
	notices.set([]);
	routes = {
		'GET /api/v1/projects/p1/members': { status: 200, body: { members: [{ userId: 'me', name: 'Ana', role: 'owner' }, { userId: 'u2', name: 'Béa', email: 'bea@studio.fr', role: 'viewer' }] } },
		'GET /api/v1/projects/p1/invites': { status: 200, body: { invites: [{ inviteId: 'i1', email: 'zoe@studio.fr', status: 'declined' }] } },
		'GET /api/v1/projects/p1/invite-link': { status: 200, body: { token: 't', url: 'velmaris://join/t', enabled: true, role: 'viewer' } },
		'GET /api/v1/collaborators/recent': {
			status: 200,
			body: { collaborators: [{ userId: 'u2', name: 'Béa', email: 'bea@studio.fr' }, { userId: 'u3', name: 'Élodie', email: 'elodie@studio.fr', projectCount: 2 }, { userId: 'u4', name: 'Zoé', email: 'ZOE@studio.fr' }] }
		}
	};
	fake.route = (method, path) => routes[`${method} ${path}`] ?? { status: 200, body: {} };
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

async function render(projectId = 'p1') {
	app = mount(CollaborationSection, { target: document.body, props: { projectId } });
	await settle();
}

describe('the collaboration section', () => {
	it('shows the link, the invitations and the members once loaded', async () => {
		await render();
		const t = text();
		expect(t).toContain('velmaris://join/t');
		expect(t).toContain('zoe@studio.fr Refusée Retirer');
		expect(t).toContain('Membres 2');
		expect(q('select[aria-label="Rôle de Béa"]')).not.toBeNull();
		expect(t).toContain('Ana Propriétaire');
	});

	it('an invalid address keeps "Inviter" disabled and is told after leaving the field', async () => {
		await render();
		email().focus();
		type('pas-une-adresse');
		expect(button('Inviter')!.disabled).toBe(true);
		expect(text()).not.toContain("Cette adresse email n'est pas valide.");
		email().blur();
		await settle();
		expect(text()).toContain("Cette adresse email n'est pas valide.");
		type('nouveau@studio.fr');
		expect(button('Inviter')!.disabled).toBe(false);
	});

	it('suggests recent collaborators who are neither members nor invited, picked with the keys', async () => {
		await render();
		email().focus();
		await settle();
		const names = [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent?.replace(/\s+/g, ' ').trim());
		expect(names).toEqual(['É Élodie elodie@studio.fr 2 projets']);
		email().dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
		email().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
		await settle();
		expect(email().value).toBe('elodie@studio.fr');
	});

	it('regenerating asks first; a failure shows its message', async () => {
		await render();
		button('Régénérer')!.click();
		await settle();
		expect(q('[aria-label="Confirmer la régénération du lien"]')).not.toBeNull();
		routes['POST /api/v1/projects/p1/invite-link'] = { status: 403, body: { code: 'NotOwner' } };
		[...q('[aria-label="Confirmer la régénération du lien"]').querySelectorAll('button')][0].click();
		await settle();
		expect(get(notices).map((n) => [n.message, n.kind])).toEqual([['Réservé au propriétaire du projet.', 'error']]);
		expect(fake.requests.filter((r) => r.method === 'POST').map((r) => r.body)).toEqual([{ role: 'editor' }]);
	});

	it('a failed load offers to try again', async () => {
		routes['GET /api/v1/projects/p1/members'] = { status: 500 };
		await render();
		expect(text()).toContain('Impossible de charger les informations de partage.');
		routes['GET /api/v1/projects/p1/members'] = { status: 200, body: { members: [] } };
		button('Réessayer')!.click();
		await settle();
		expect(text()).toContain('Aucun membre.');
	});
});
