import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import type { Harness } from '../testHarness';
import { makeTransitionsInstant } from '../../testing/instantTransitions';

vi.setConfig({ testTimeout: 30_000 });

vi.mock('../instance', async () => {
	const { makeHarness } = await import('../testHarness');
	const harness = makeHarness();
	return { harness, proofreading: harness.client };
});

const { harness } = (await import('../instance')) as unknown as { harness: Harness };
const client = harness.client;
const { default: Prompt } = await import('./GrammarInstallPrompt.svelte');

// Transitions end at once: a notice leaves the page as soon as it is hidden.
makeTransitionsInstant();

let app: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 6; i++) {
		flushSync();
		await tick();
		await new Promise((r) => setTimeout(r, 0));
	}
};
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;

afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	client.dismissGrammarInstall();
});

describe('the grammar engine installation', () => {
	it('asks first with the download size, and "Annuler" leaves grammar off', async () => {
		harness.status.neededBytes = 182_400_000;
		app = mount(Prompt, { target: document.body });
		await settle();
		await client.requestGrammar();
		await settle();
		expect(document.body.textContent).toContain('Activer la correction grammaticale');
		expect(document.body.textContent).toContain("Nécessite un téléchargement unique d'environ 182 Mo.");
		button('Annuler')!.click();
		await settle();
		expect(get(client.grammarRuntime).phase).toBe('idle');
		expect(get(client.spellcheckSettings).grammarEnabled).toBe(false);
	});

	it('shows each step with its percentage, then the failure with "Fermer"', async () => {
		harness.status.neededBytes = 0;
		let fail!: (reason: unknown) => void;
		harness.ensure = () => new Promise<void>((_resolve, reject) => (fail = reject));
		app = mount(Prompt, { target: document.body });
		await client.requestGrammar();
		await settle();
		expect(document.body.textContent).toContain("d'environ 180 Mo.");
		button('Télécharger & activer')!.click();
		await settle();
		harness.emit('grammar://verify-progress', { percent: 42.4 });
		await settle();
		const progress = document.querySelector('[data-testid="grammar-install-progress"]')!;
		expect(progress.textContent).toContain('Vérification');
		expect(progress.textContent).toContain('42%');
		fail('sha256 mismatch');
		await settle();
		const error = document.querySelector('[data-testid="grammar-install-error"]')!;
		expect(error.textContent).toContain('sha256 mismatch');
		expect(error.textContent).toContain('Erreur');
		(error.querySelector('button[aria-label="Fermer"]') as HTMLButtonElement).click();
		await settle();
		expect(document.querySelector('[data-testid="grammar-install-error"]')).toBeNull();
	});
});
