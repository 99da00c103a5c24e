import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import type { Harness } from '../testHarness';

vi.setConfig({ testTimeout: 30_000 });

// One light icon for all: the icon package's index is slow to load.
vi.mock('@lucide/svelte', async () => {
	const X = (await import('@lucide/svelte/icons/x')).default;
	return { X, Search: X, Pencil: X, RotateCcw: X, CornerDownLeft: X };
});

vi.mock('../instance', async () => {
	const { makeHarness } = await import('../testHarness');
	const { createCorrectionsScan } = await import('../scan');
	const harness = makeHarness();
	return { harness, proofreading: harness.client, correctionsScan: createCorrectionsScan(harness.client, () => []) };
});

const { harness } = (await import('../instance')) as unknown as { harness: Harness };
const client = harness.client;
const { default: Section } = await import('./PreferencesSectionCorrection.svelte');

let app: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 4; i++) {
		flushSync();
		await tick();
		await new Promise((r) => setTimeout(r, 0));
	}
};
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
const dividers = () => [...document.querySelectorAll('.divider')].map((d) => d.textContent);
const listed = () => [...document.querySelectorAll('.word')].map((w) => w.textContent);
const field = () => document.querySelector<HTMLInputElement>('input[aria-label="Rechercher ou ajouter un mot au dictionnaire"]')!;

async function type(input: HTMLInputElement, text: string) {
	input.value = text;
	input.dispatchEvent(new Event('input', { bubbles: true }));
	await settle();
}

beforeEach(async () => {
	await client.clearDictionary();
	client.dismissGrammarInstall();
	client.setGrammarEnabled(false);
	app = mount(Section, { target: document.body });
	await settle();
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

describe('the "Correction" preferences', () => {
	it('shows 0 mot and the empty text, then the groups "#", A and "#" for 3d, avion and œuvre', async () => {
		expect(document.body.textContent).toContain('Dictionnaire personnel · 0 mot');
		expect(document.body.textContent).toContain('Votre dictionnaire est vide');
		expect(button('Tout effacer')).toBeUndefined();
		for (const w of ['œuvre', '3d', 'avion']) await client.addDictionaryWord(w);
		await settle();
		expect(dividers()).toEqual(['#', 'A', '#']);
		expect(listed()).toEqual(['3d', 'avion', 'œuvre']);
		expect(document.body.textContent).toContain('3 mots');
	});

	it('"Éclair " offers "Ajouter" and lands under É after the z words; a present word offers the clear button', async () => {
		await client.addDictionaryWord('zèbre');
		await settle();
		await type(field(), 'Éclair ');
		expect(button('Ajouter')).toBeTruthy();
		field().closest('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
		await settle();
		expect(get(client.proofingLists).dictWords).toEqual(['zèbre', 'éclair']);
		expect(dividers()).toEqual(['Z', 'É']);
		expect(field().value).toBe('');
		expect(document.querySelector('.word-row.flash')?.textContent).toContain('éclair');
		await type(field(), 'Zèbre');
		expect(button('Ajouter')).toBeUndefined();
		expect(document.querySelector('button[aria-label="Effacer la recherche"]')).not.toBeNull();
		expect(listed()).toEqual(['zèbre']);
	});

	it('renaming avion to Avion changes nothing; to bateau when bateau exists leaves one bateau', async () => {
		await client.addDictionaryWord('avion');
		await client.addDictionaryWord('bateau');
		await settle();
		const rename = async (word: string, text: string) => {
			(document.querySelector(`button[aria-label="Modifier ${word}"]`) as HTMLButtonElement).click();
			await settle();
			const input = document.querySelector<HTMLInputElement>(`input[aria-label="Renommer ${word}"]`)!;
			await type(input, text);
			input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
			await settle();
		};
		await rename('avion', 'Avion');
		expect(get(client.proofingLists).dictWords).toEqual(['avion', 'bateau']);
		await rename('avion', 'bateau');
		expect(get(client.proofingLists).dictWords).toEqual(['bateau']);
		expect(listed()).toEqual(['bateau']);
		// Pressing another word while one is renamed starts that one without committing the first.
		await client.addDictionaryWord('cerf');
		await settle();
		(document.querySelector('button[aria-label="Modifier bateau"]') as HTMLButtonElement).click();
		await settle();
		const input = document.querySelector<HTMLInputElement>('input[aria-label="Renommer bateau"]')!;
		await type(input, 'barque');
		const other = document.querySelector('button[aria-label="Modifier cerf"]') as HTMLButtonElement;
		other.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
		input.dispatchEvent(new FocusEvent('blur'));
		other.click();
		await settle();
		expect(get(client.proofingLists).dictWords).toEqual(['bateau', 'cerf']);
		expect(document.querySelector('input[aria-label="Renommer cerf"]')).not.toBeNull();
	});

	it('the grammar switch shows a wanted installation on, and turning it off during it shows it off', async () => {
		let finish!: () => void;
		harness.ensure = () => new Promise<void>((resolve) => (finish = resolve));
		const sw = () => document.querySelector('button[aria-label="Correction grammaticale"]')!;
		await client.requestGrammar();
		const install = client.installGrammarRuntime();
		await settle();
		expect(sw().getAttribute('aria-checked')).toBe('true');
		(sw() as HTMLButtonElement).click();
		await settle();
		expect(sw().getAttribute('aria-checked')).toBe('false');
		finish();
		await install;
		await settle();
		expect(sw().getAttribute('aria-checked')).toBe('false');
		expect(document.body.textContent).toContain('Aucune règle ignorée.');
	});
});
