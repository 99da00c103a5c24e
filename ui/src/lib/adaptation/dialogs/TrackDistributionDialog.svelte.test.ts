import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { bandSelection } from '../../band/selection';
import { makeDoc, phrase, role, trackAt } from '../../document/fixtures/builders';
import { notices } from '../../shell/notices';
import { doc, open } from '../../state/testing';
import TrackDistributionDialog from './TrackDistributionDialog.svelte';
import { appliedNotice, GAP_STORAGE_KEY, readConversationGap } from './trackDistribution';

let app: Record<string, unknown> | null = null;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	notices.set([]);
	bandSelection.clear();
	document.body.innerHTML = '';
});

function memoryStorage(initial: Record<string, string> = {}): Storage {
	const m = new Map(Object.entries(initial));
	return {
		getItem: (k: string) => m.get(k) ?? null,
		setItem: (k: string, v: string) => void m.set(k, String(v)),
		removeItem: (k: string) => void m.delete(k),
		clear: () => m.clear(),
		key: () => null,
		get length() {
			return m.size;
		}
	} as Storage;
}

// Ana and Bob talk over each other on line 1; line 2 is empty.
function overlapping() {
	return makeDoc({
		roles: [role({ id: 'ana', name: 'Ana', sortOrder: 0 }), role({ id: 'bob', name: 'Bob', sortOrder: 1 })],
		tracks: [trackAt(0), trackAt(1)],
		totalDuration: 60,
		phrases: [
			phrase({ id: 'a1', roleId: 'ana', startTime: 0, endTime: 2 }),
			phrase({ id: 'b1', roleId: 'bob', startTime: 1, endTime: 3 }),
			phrase({ id: 'a2', roleId: 'ana', startTime: 20, endTime: 21 })
		]
	});
}

function render(props: { whoEdits?: (ids: readonly string[]) => string | null; storage?: Storage } = {}, selection: string[] = []) {
	bandSelection.set({ phraseIds: selection });
	let closed = 0;
	app = mount(TrackDistributionDialog, {
		target: document.body,
		props: { open: true, onClose: () => closed++, storage: props.storage ?? memoryStorage(), whoEdits: props.whoEdits }
	});
	flushSync();
	const text = () => document.body.textContent ?? '';
	const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;
	return { text, button, closed: () => closed };
}

describe('conversation gap storage', () => {
	it.each([
		['12', 4],
		['abc', 4],
		['', 4],
		['0.5', 4],
		['3.5', 3.5],
		['10', 10],
		['1', 1]
	])('a stored %j reads %d', (stored, gap) => {
		expect(readConversationGap(memoryStorage({ [GAP_STORAGE_KEY]: stored }))).toBe(gap);
	});

	it('reads 4 with nothing stored or no storage', () => {
		expect(readConversationGap(memoryStorage())).toBe(4);
		expect(readConversationGap(null)).toBe(4);
	});
});

describe('track distribution dialog', () => {
	it('plans the whole project without a selection, hides the scope and applies with a notice', () => {
		open(overlapping());
		const storage = memoryStorage({ [GAP_STORAGE_KEY]: '12' });
		const { text, button, closed } = render({ storage });
		expect(text()).not.toContain('Portée');
		expect(text()).toContain('4 s');
		expect(text()).toContain('Ligne attribuée à chaque rôle');
		expect(text()).toContain('Ligne 1');
		expect(text()).toContain('Ligne 2');
		const apply = button('Optimiser la répartition');
		expect(apply.disabled).toBe(false);
		apply.click();
		flushSync();
		expect(closed()).toBe(1);
		const moved = doc().phrases.find((p) => p.id === 'b1')!;
		expect(moved.trackId).toBe(1);
		const [notice] = get(notices);
		expect(notice.kind).toBe('info');
		expect(notice.message).toMatch(/^Répartition optimisée : 1 réplique déplacée(, \d+ lignes? ajoutées?)?\.$/);
	});

	it('starts on the selection when phrases are selected', () => {
		open(overlapping());
		const { text } = render({}, ['a2']);
		expect(text()).toContain('Portée');
		expect(text()).toContain('Sélection (1)');
		const selected = document.querySelector('input[value="selection"]') as HTMLInputElement;
		expect(selected.checked).toBe(true);
	});

	it('says when nothing changes and disables the button', () => {
		open(
			makeDoc({
				roles: [role({ id: 'ana', name: 'Ana' })],
				tracks: [trackAt(0, { roleId: 'ana', name: 'Ana' })],
				phrases: [phrase({ id: 'a1', roleId: 'ana', startTime: 0, endTime: 2 })]
			})
		);
		const { text, button } = render();
		expect(text()).toContain('La répartition est déjà optimale, rien à changer.');
		expect(button('Optimiser la répartition').disabled).toBe(true);
	});

	it('enables the button for a plan that only binds lines to roles', () => {
		open(
			makeDoc({
				roles: [role({ id: 'ana', name: 'Ana' })],
				tracks: [trackAt(0)],
				phrases: [phrase({ id: 'a1', roleId: 'ana', startTime: 0, endTime: 2 })]
			})
		);
		const { text, button } = render();
		expect(text()).not.toContain('La répartition est déjà optimale');
		button('Optimiser la répartition').click();
		flushSync();
		expect(doc().timeline.tracks[0].roleId).toBe('ana');
		expect(get(notices)[0].message).toBe('Répartition optimisée : 0 réplique déplacée.');
	});

	it('refuses while a collaborator edits a phrase to move', () => {
		open(overlapping());
		const asked: string[][] = [];
		const { text, button } = render({
			whoEdits: (ids) => {
				asked.push([...ids]);
				return ids.includes('b1') ? 'Chloé' : null;
			}
		});
		expect(asked.at(-1)).toEqual(['b1']);
		expect(text()).toContain('Chloé édite une réplique à déplacer. Réessayez une fois son édition terminée.');
		expect(button('Optimiser la répartition').disabled).toBe(true);
	});

	it('writes the gap on every change', () => {
		open(overlapping());
		const storage = memoryStorage();
		render({ storage });
		const slider = document.querySelector('input[type="range"]') as HTMLInputElement;
		slider.value = '6.5';
		slider.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		expect(storage.getItem(GAP_STORAGE_KEY)).toBe('6.5');
		expect(document.body.textContent).toContain('6,5 s');
	});
});

describe('applied notice', () => {
	const plan = (moves: number, addedTracks: number) => ({
		moves: Array.from({ length: moves }, (_, i) => ({ id: `p${i}`, from: 0, to: 1 })),
		trackCount: 2 + addedTracks,
		addedTracks,
		homes: new Map(),
		bindings: new Map(),
		exceptions: [],
		conflicts: [],
		conversations: 0
	});
	it.each([
		[1, 0, 'Répartition optimisée : 1 réplique déplacée.'],
		[3, 0, 'Répartition optimisée : 3 répliques déplacées.'],
		[2, 1, 'Répartition optimisée : 2 répliques déplacées, 1 ligne ajoutée.'],
		[0, 2, 'Répartition optimisée : 0 réplique déplacée, 2 lignes ajoutées.']
	])('%d moves and %d added lines', (moves, added, text) => {
		expect(appliedNotice(plan(moves, added))).toBe(text);
	});
});
