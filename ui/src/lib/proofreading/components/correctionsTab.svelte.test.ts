import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get, writable } from 'svelte/store';
import { makeDoc, phrase, role, seg } from '../../document/fixtures/builders';
import type { Phrase } from '../../document/types';
import { setSidePanelTab } from '../../state/panelStateOps';
import { doc, open } from '../../state/testing';
import type { Harness } from '../testHarness';
import { settle as settleTasks } from '../testHarness';

vi.setConfig({ testTimeout: 30_000 });

vi.mock('../instance', async () => {
	const { makeHarness, listSpeller } = await import('../testHarness');
	const { createCorrectionsScan } = await import('../scan');
	const { get } = await import('svelte/store');
	const { phrases } = await import('../../state/projectViews');
	const harness = makeHarness({ speller: listSpeller(['il', 'a', 'été', 'là', 'bonjour']) });
	return { harness, proofreading: harness.client, correctionsScan: createCorrectionsScan(harness.client, () => get(phrases)) };
});

const { harness, correctionsScan } = (await import('../instance')) as unknown as { harness: Harness; correctionsScan: import('../scan').CorrectionsScan };
const client = harness.client;
const { default: Tab } = await import('./CorrectionsTab.svelte');

let app: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 6; i++) {
		flushSync();
		await tick();
		await settleTasks();
		await new Promise((r) => setTimeout(r, 0));
	}
};
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const cards = () => [...document.querySelectorAll('.corrections-card .cc-word')].map((c) => c.textContent?.replace(/\u00a0/g, ' '));

function project() {
	return makeDoc({
		id: 'proj-tab',
		roles: [role({ id: 'r1', name: 'Jean', color: '#ff0000' })],
		phrases: [
			phrase({ id: 'a', roleId: 'r1', startTime: 1, endTime: 3, segments: [seg('Il a ', 1, 1.8), seg('éte là', 1.8, 3)] }),
			phrase({ id: 'b', startTime: 4, endTime: 5, segments: [seg('Bonjour', 4, 5)] })
		]
	});
}

async function render(props: Record<string, unknown> = {}) {
	app = mount(Tab, { target: document.body, props });
	await settle();
}

beforeEach(async () => {
	open(project());
	setSidePanelTab('corrections');
	client.setSpellcheckEnabled(true);
	await client.clearDictionary();
	correctionsScan.resetCorrectionsScan();
	await settle();
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

describe('the "Corrections" tab', () => {
	it('scans the project once shown, lists the phrase under its role, and applies "été" keeping the segments’ times', async () => {
		await render();
		expect(document.querySelector('.ct-summary')?.textContent).toBe('1 réplique(s) · 1 erreur(s)');
		expect(document.querySelector('.ct-role')?.textContent).toBe('Jean');
		expect(cards()).toEqual(['« éte »']);
		harness.worker()!.requests.length = 0;
		// The small dictionary has "été": the word with its accents put back is the card's suggestion.
		expect(get(correctionsScan).results.get('a')![0].suggestions[0]).toBe('été');
		button('été')!.click();
		await settle();
		const a = doc().phrases.find((p: Phrase) => p.id === 'a')!;
		expect(a.text).toBe('Il a été là');
		expect(a.segments.map((s) => [s.text, s.startTime, s.endTime])).toEqual([
			['Il a ', 1, 1.8],
			['été là', 1.8, 3]
		]);
		expect(get(correctionsScan).results.has('a')).toBe(false);
		expect(document.body.textContent).toContain('Aucune erreur détectée.');
	});

	it('a suggestion for a phrase whose text changed since the scan does nothing', async () => {
		await render();
		const issue = get(correctionsScan).results.get('a')![0];
		correctionsScan.setPhraseCorrections('a', [{ ...issue, suggestions: ['été'] }]);
		const { updatePhrase } = await import('../../state/phraseTimeOps');
		updatePhrase('a', { text: 'Tout autre', segments: [seg('Tout autre', 1, 3)] });
		await settle();
		button('été')!.click();
		await settle();
		expect(doc().phrases.find((p: Phrase) => p.id === 'a')!.text).toBe('Tout autre');
	});

	it('spelling off shows the disabled text; on again it scans only when the revision or scope changed', async () => {
		await render();
		const requests = () => harness.worker()!.requests.length;
		const before = requests();
		client.setSpellcheckEnabled(false);
		await settle();
		expect(document.querySelector('.ct-disabled')?.textContent).toBe('La correction est désactivée. Activez-la dans les Préférences.');
		expect(document.querySelector('.corrections-card')).toBeNull();
		client.setSpellcheckEnabled(true);
		await settle();
		expect(requests()).toBe(before);
		await client.addDictionaryWord('éte');
		await settle();
		expect(cards()).toEqual([]);
	});

	it('turning grammar on or off scans the shown tab again, without "Relancer l’analyse"', async () => {
		await render();
		expect(cards()).toEqual(['« éte »']);
		harness.status.installed = true;
		await client.refreshGrammarRuntime();
		harness.grammar = (text) =>
			JSON.stringify({
				matches: text.startsWith('Bonjour')
					? [{ offset: 0, length: 7, message: 'Accord', replacements: [{ value: 'Bonsoir' }], rule: { id: 'R1', description: 'Règle' } }]
					: []
			});
		client.setGrammarEnabled(true);
		await settle();
		await settle();
		expect(cards()).toEqual(['« éte »', '« Bonjour »']);
		client.setGrammarEnabled(false);
		await settle();
		await settle();
		expect(cards()).toEqual(['« éte »']);
		harness.status.installed = false;
		await client.refreshGrammarRuntime();
	});

	it('"Relancer l’analyse" checks every phrase again, cached or not, and says how many it found', async () => {
		await render();
		const before = harness.worker()!.askedTexts.length;
		button('Relancer l’analyse')!.click();
		await settle();
		expect(harness.worker()!.askedTexts.length).toBe(before + 2);
		expect(document.querySelector('.ct-notice')?.textContent).toBe('Analyse terminée · 1 erreur(s)');
	});

	it('an adaptation port’s cues are the ones scanned, and "+ dico" adds the word and checks the cue again', async () => {
		const cues = writable<Phrase[]>([phrase({ id: 'c1', startTime: 0, endTime: 1, segments: [seg('Helo', 0, 1)] })]);
		const selected: string[][] = [];
		const port = {
			read: () => ({ phrases: get(cues) }),
			phrases: cues,
			select: (ids: readonly string[]) => selected.push([...ids]),
			readOnly: () => false,
			scope: () => ({ kind: 'adaptation', versionId: 'v-en' }),
			commit: () => {}
		};
		await render({ editingPort: port });
		expect(cards()).toEqual(['« Helo »']);
		(document.querySelector('.ct-row-head') as HTMLButtonElement).click();
		expect(selected).toEqual([['c1']]);
		button('+ dico')!.click();
		await settle();
		expect(get(client.proofingLists).dictWords).toContain('helo');
		expect(cards()).toEqual([]);
	});
});
