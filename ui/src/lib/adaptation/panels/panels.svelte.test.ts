import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { applyBandCommand } from '../../document/bandCommand';
import type { ProjectDocument } from '../../document/types';
import { doc, labels, open } from '../../state/testing';
import { projectWithSpanish } from '../fixtures/sample';
import { cueStatus } from '../status';
import AdaptationInspector from './AdaptationInspector.svelte';
import CompletionMeter from './CompletionMeter.svelte';
import { storeAdaptationHost, type AdaptationHost } from './host';
import VersionPhraseList from './VersionPhraseList.svelte';
import WorkFilterControl from './WorkFilterControl.svelte';

let app: Record<string, unknown> | null = null;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

const ES = { kind: 'adaptation', versionId: 'es-v' } as const;
const text = () => document.body.textContent ?? '';
const byLabel = (label: string) =>
	[...document.querySelectorAll('button, input')].find((b) => b.getAttribute('aria-label') === label || b.textContent?.trim() === label) as HTMLElement;

/** es1 "Hola" validated, es2 "Hola tú", es3 empty. */
function worked(): ProjectDocument {
	let p = projectWithSpanish();
	const v = p.adaptation!.versions[0];
	const write = (id: string, t: string) => {
		const ph = v.phrases.find((x) => x.id === id)!;
		return { ...ph, text: t, segments: [{ text: t, startTime: ph.startTime, endTime: ph.endTime }] };
	};
	p = applyBandCommand(p, ES, { kind: 'replace-cues', upserts: [write('es1', 'Hola'), write('es2', 'Hola tú')], deleteIds: [] });
	return applyBandCommand(p, ES, { kind: 'validate', ids: ['es1'], value: true });
}

interface Calls {
	selected: string[][];
	seeks: number[];
}

function host(over: Partial<AdaptationHost> = {}): { host: AdaptationHost; calls: Calls } {
	const calls: Calls = { selected: [], seeks: [] };
	const base = storeAdaptationHost(() => 'es-v');
	return {
		calls,
		host: { ...base, select: (ids) => calls.selected.push([...ids]), seek: (t) => calls.seeks.push(t), ...over }
	};
}

async function show(component: unknown, props: Record<string, unknown>) {
	app = mount(component as never, { target: document.body, props });
	flushSync();
	await tick();
}

function input(el: HTMLInputElement | HTMLTextAreaElement, value: string, event = 'input') {
	el.value = value;
	el.dispatchEvent(new Event(event, { bubbles: true }));
	flushSync();
}

describe('filter control', () => {
	it('ticking every role stores no filter; the target keeps one role', async () => {
		open(worked());
		const seen: unknown[] = [];
		await show(WorkFilterControl, { versionId: 'es-v', roleIds: ['bob'], onRoleIds: (f: unknown) => seen.push(f) });
		const trigger = document.querySelector('.wf-trigger') as HTMLButtonElement;
		expect(trigger.textContent?.trim()).toBe('Bob');
		trigger.click();
		flushSync();
		expect(text()).toContain('Ana');
		expect(text()).toContain('2 répliques');
		const boxes = [...document.querySelectorAll('.wf-item input[type="checkbox"]')] as HTMLInputElement[];
		// Bob comes first in the project's order.
		expect(boxes.map((b) => b.checked)).toEqual([true, false]);
		boxes[1].checked = true;
		boxes[1].dispatchEvent(new Event('change', { bubbles: true }));
		(byLabel('Adapter uniquement Ana') as HTMLButtonElement).click();
		expect(seen).toEqual([null, ['ana']]);
	});

	it('searches the tracks and says when nothing matches', async () => {
		open(worked());
		await show(WorkFilterControl, { versionId: 'es-v', mode: 'track' });
		(document.querySelector('.wf-trigger') as HTMLButtonElement).click();
		flushSync();
		expect(text()).toContain('Pistes à adapter');
		input(document.querySelector('.wf-search') as HTMLInputElement, 'zzz');
		expect(text()).toContain('Aucun résultat pour votre recherche.');
	});
});

describe('version phrase list', () => {
	it('counts the search results over the total, and select-all acts on them only', async () => {
		open(worked());
		const { host: h, calls } = host();
		await show(VersionPhraseList, { host: h, versionId: 'es-v', selectedIds: ['es3'] });
		expect(text()).toContain('Brouillon');
		expect(text()).toContain('Validée');
		expect(text()).toContain('À adapter');
		input(document.querySelector('input[type="search"]') as HTMLInputElement, 'hola');
		expect(document.querySelector('.vl-count')?.textContent).toBe('2 / 3');
		(byLabel('Sélectionner toutes les répliques affichées') as HTMLInputElement).click();
		flushSync();
		expect(calls.selected.at(-1)).toEqual(['es3', 'es1', 'es2']);
	});

	it('selects a clicked row alone and moves the playhead, unless the draft blocks it', async () => {
		open(worked());
		const blocked = host({ flushDraft: () => false });
		await show(VersionPhraseList, { host: blocked.host, versionId: 'es-v' });
		(document.querySelector('[data-phrase-id="es2"]') as HTMLElement).click();
		expect(blocked.calls).toEqual({ selected: [], seeks: [] });
		unmount(app!);
		const free = host();
		await show(VersionPhraseList, { host: free.host, versionId: 'es-v', selectedIds: ['es1'] });
		(document.querySelector('[data-phrase-id="es2"]') as HTMLElement).click();
		expect(free.calls).toEqual({ selected: [['es2']], seeks: [4] });
	});

	it('says why a filter shows nothing and offers to show every role', async () => {
		open(worked());
		let cleared = 0;
		await show(VersionPhraseList, { host: host().host, versionId: 'es-v', roleIds: [], onClearFilter: () => cleared++ });
		expect(text()).toContain('Aucune réplique pour les rôles choisis. Modifiez votre sélection pour continuer.');
		(byLabel('Afficher tous les rôles') as HTMLButtonElement).click();
		expect(cleared).toBe(1);
	});
});

describe('completion meter', () => {
	it('speaks the written and validated figures, and names the filter in the details', async () => {
		open(worked());
		await show(CompletionMeter, { versionId: 'es-v', roleIds: ['ana'] });
		const meter = document.querySelector('[role="meter"]')!;
		expect(meter.getAttribute('aria-valuetext')).toBe('1 textes renseignés sur 2, 1 répliques validées');
		expect(text()).toContain('Rôles choisis');
		(document.querySelector('.cm-summary') as HTMLButtonElement).click();
		flushSync();
		expect(text()).toContain('Complétion des rôles choisis');
		expect(text()).toContain('Version entière : 66 % · 2/3 textes renseignés.');
	});
});

describe('adaptation inspector', () => {
	it('saves the typed text on leaving the field, as one undo step', async () => {
		open(worked());
		await show(AdaptationInspector, { host: host().host, versionId: 'es-v', phraseId: 'es3' });
		const validate = byLabel('Valider la réplique') as HTMLButtonElement;
		expect(validate.disabled).toBe(true);
		const field = document.getElementById('adaptation-target') as HTMLTextAreaElement;
		input(field, '¿Vienes?');
		expect(validate.disabled).toBe(false);
		field.dispatchEvent(new FocusEvent('blur'));
		flushSync();
		expect(doc().adaptation!.versions[0].phrases.find((p) => p.id === 'es3')?.text).toBe('¿Vienes?');
		expect(labels().at(-1)).toBe('Modifier l’adaptation');
		validate.click();
		flushSync();
		expect(cueStatus(doc(), 'es-v', 'es3')).toBe('validated');
		expect(labels().at(-1)).toBe('Valider l’adaptation');
	});

	it('keeps a draft whose phrase changed meanwhile and offers the saved text back', async () => {
		open(worked());
		await show(AdaptationInspector, { host: host().host, versionId: 'es-v', phraseId: 'es2' });
		const field = document.getElementById('adaptation-target') as HTMLTextAreaElement;
		input(field, 'Hola a ti');
		// Someone else changes the phrase's role before the field is left.
		const p = doc();
		const es2 = p.adaptation!.versions[0].phrases.find((x) => x.id === 'es2')!;
		open(applyBandCommand(p, ES, { kind: 'replace-cues', upserts: [{ ...es2, roleId: 'ana' }], deleteIds: [] }));
		flushSync();
		field.dispatchEvent(new FocusEvent('blur'));
		flushSync();
		expect(text()).toContain('La réplique a changé depuis le début de votre saisie. Texte enregistré : « Hola tú ».');
		expect(doc().adaptation!.versions[0].phrases.find((x) => x.id === 'es2')?.text).toBe('Hola tú');
		(byLabel('Reprendre le texte enregistré') as HTMLButtonElement).click();
		flushSync();
		expect((document.getElementById('adaptation-target') as HTMLTextAreaElement).value).toBe('Hola tú');
	});

	it('still saves a draft when another edit only copied its phrase', async () => {
		open(worked());
		await show(AdaptationInspector, { host: host().host, versionId: 'es-v', phraseId: 'es2' });
		const field = document.getElementById('adaptation-target') as HTMLTextAreaElement;
		input(field, 'Hola a ti');
		// Renaming a track rewrites the version's phrases as copies.
		const p = doc();
		const v = p.adaptation!.versions[0];
		open(applyBandCommand(p, ES, { kind: 'replace-tracks', phrases: v.phrases, tracks: v.tracks.map((t) => ({ ...t, name: `${t.name} bis` })) }));
		flushSync();
		field.dispatchEvent(new FocusEvent('blur'));
		flushSync();
		expect(doc().adaptation!.versions[0].phrases.find((x) => x.id === 'es2')?.text).toBe('Hola a ti');
	});

	it('reads "Source modifiée" for a validated phrase whose VO changed, and accepts the source', async () => {
		let p = worked();
		const vo1 = p.phrases.find((x) => x.id === 'vo1')!;
		p = applyBandCommand(p, { kind: 'source' }, { kind: 'replace-cues', upserts: [{ ...vo1, text: 'Bonsoir', segments: [{ text: 'Bonsoir', startTime: 1, endTime: 3 }] }], deleteIds: [] });
		open(p);
		await show(AdaptationInspector, { host: host().host, versionId: 'es-v', phraseId: 'es1' });
		expect(text()).toContain('Source modifiée');
		expect(text()).toContain('La VO a changé. Vérifiez votre adaptation avant d’accepter la nouvelle source.');
		(byLabel('Accepter la source actuelle') as HTMLButtonElement).click();
		flushSync();
		expect(cueStatus(doc(), 'es-v', 'es1')).toBe('draft');
		expect(labels().at(-1)).toBe('Accepter la source');
	});

	it('removes a source link, then says the phrase has none', async () => {
		open(worked());
		await show(AdaptationInspector, { host: host().host, versionId: 'es-v', phraseId: 'es2' });
		(byLabel('Retirer le lien source 00:00:04:00') as HTMLButtonElement).click();
		flushSync();
		expect(doc().adaptation!.versions[0].cues.es2.sourceIds).toEqual([]);
		expect(labels().at(-1)).toBe('Retirer le lien source');
		expect(text()).toContain('Cette réplique n’a pas de source liée.');
	});

	it('creates the adaptation of a VO phrase the version does not adapt', async () => {
		let p = worked();
		p = applyBandCommand(p, ES, { kind: 'replace-cues', upserts: [], deleteIds: ['es3'] });
		open(p);
		await show(AdaptationInspector, { host: host().host, versionId: 'es-v', sourceId: 'vo3' });
		expect(text()).toContain('Cette réplique n’a pas encore d’adaptation dans cette version.');
		(byLabel('Créer son adaptation') as HTMLButtonElement).click();
		flushSync();
		const version = doc().adaptation!.versions[0];
		expect(Object.values(version.cues).some((c) => c.sourceIds.includes('vo3'))).toBe(true);
	});

	it('asks to select a phrase when none is', async () => {
		open(worked());
		await show(AdaptationInspector, { host: host().host, versionId: 'es-v', compare: false });
		expect(text()).toContain('Votre réplique');
		expect(text()).toContain('Sélectionnez une réplique dans la liste ou sur la bande pour modifier son texte.');
	});
});
