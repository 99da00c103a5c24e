import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { makeDoc } from '../../document/fixtures/builders';
import { testing as cloudClientTesting } from '../cloudClient';
import { testing as presentationLinkPortsTesting } from '../presentationLinkPorts';
import { TERMS_KEY } from '../presentationLinkModel';
import PresentationLinkDialog from './PresentationLinkDialog.svelte';
import PresentationLinkSlot from './PresentationLinkSlot.svelte';
import { presentationLinkRequest } from '../presentationLinkPorts';
import { publishExistingFile, publishRendered } from '../publication';

vi.mock('../publication', async (importOriginal) => ({
	...(await importOriginal<typeof import('../publication')>()),
	publishExistingFile: vi.fn(async () => {}),
	publishRendered: vi.fn(async () => {})
}));

let app: Record<string, unknown> | null = null;
let shares: unknown[] = [];
const settle = async () => {
	for (let i = 0; i < 5; i++) {
		flushSync();
		await tick();
		await new Promise((r) => setTimeout(r, 0));
	}
};
const q = <T extends Element>(sel: string) => document.body.querySelector(sel) as T | null;
const buttons = () => [...document.body.querySelectorAll('button')] as HTMLButtonElement[];
const button = (label: string) => buttons().find((b) => b.textContent?.trim() === label) ?? null;
async function check(label: string) {
	const input = [...document.body.querySelectorAll('label')].find((l) => l.textContent?.includes(label))?.querySelector('input') as HTMLInputElement;
	input.click();
	await settle();
}

beforeEach(() => {
	localStorage.removeItem(TERMS_KEY);
	shares = [];
	cloudClientTesting.setDeps({ fetch: async () => new Response(JSON.stringify(shares)), tokenStrict: async () => 'tok', baseUrl: () => 'https://cloud.example' });
	presentationLinkPortsTesting.setDeps({ signedIn: () => true });
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

async function show() {
	const d = makeDoc({ id: 'p1', totalDuration: 60 });
	app = mount(PresentationLinkDialog, { target: document.body, props: { open: true, project: d } });
	await settle();
}

describe('the presentation link dialog', () => {
	it('keeps "Publier le lien" disabled until the terms are accepted and the password is not blank', async () => {
		await show();
		expect(q('[data-testid="presentation-link-dialog"]')?.textContent).toContain('Bande entière');
		expect(button('Publier le lien')?.disabled).toBe(true);
		await check("J'ai lu et j'accepte");
		expect(button('Publier le lien')?.disabled).toBe(false);
		await check("Protéger l'accès par un mot de passe");
		const field = q<HTMLInputElement>('input[type="password"]')!;
		field.value = '   ';
		field.dispatchEvent(new Event('input', { bubbles: true }));
		await settle();
		expect(button('Publier le lien')?.disabled).toBe(true);
		field.value = ' s3cret ';
		field.dispatchEvent(new Event('input', { bubbles: true }));
		await settle();
		expect(button('Publier le lien')?.disabled).toBe(false);
	});

	it('lists the published links with their scope and offers a new one', async () => {
		localStorage.setItem(TERMS_KEY, '1');
		shares = [{ id: 'sh1', projectId: 'p1', token: 't', url: 'https://v.example/s/t', hasPassword: true, scope: { kind: 'whole' }, expiresAt: null }];
		await show();
		const text = q('[data-testid="presentation-link-dialog"]')?.textContent ?? '';
		expect(text).toContain('Lien publié');
		expect(text).toContain('https://v.example/s/t');
		expect(text).toContain('Protégé par mot de passe');
		expect(text).toContain('Aucune expiration connue.');
		expect(button('Republier')).not.toBeNull();
		expect(button('Publier un nouveau lien')?.disabled).toBe(false);
	});

	it('publishes the file just exported as it is, though the slot drops the dialog as it closes', async () => {
		localStorage.setItem(TERMS_KEY, '1');
		const prepareMedia = vi.fn(async () => null);
		presentationLinkPortsTesting.setDeps({ prepareMedia });
		const d = makeDoc({ id: 'p1', totalDuration: 60 });
		presentationLinkRequest.set({ project: d, filePath: '/exports/episode.mp4' });
		app = mount(PresentationLinkSlot, { target: document.body });
		await settle();
		button('Publier le lien')!.click();
		await settle();
		expect(q('[data-testid="presentation-link-dialog"]')).toBeNull();
		expect(publishExistingFile).toHaveBeenCalledWith(d, '/exports/episode.mp4', expect.objectContaining({ mode: 'new' }));
		expect(publishRendered).not.toHaveBeenCalled();
		expect(prepareMedia).not.toHaveBeenCalled();
	});
});
