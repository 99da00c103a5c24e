import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { phrase, role, seg, trackAt } from '$lib/document/fixtures/builders';
import { notices } from '$lib/shell/notices';
import type { MenuEntry, MenuItem } from './contextMenu';
import { beginCueEdit, canDragCue, copyCueTexts, cueMenuItems, cueTexts, fallbackSplitPoint, pressSelection } from './cueLane';
import { fakeEditingPort } from './testing/fakePort';

const cues = [
	phrase({ id: 'c', startTime: 8, endTime: 9, trackId: 1, text: 'trois' }),
	phrase({ id: 'a', startTime: 1, endTime: 2, text: 'un' }),
	phrase({ id: 'b', startTime: 4, endTime: 5, text: 'deux' }),
	phrase({ id: 'd', startTime: 8, endTime: 9, trackId: 0, text: 'quatre' })
];
const none = { shiftKey: false, ctrlKey: false, metaKey: false };

describe('cue selection on a press', () => {
	it.each([
		['a plain press on an unselected cue selects it alone', ['a'], 'b', none, false, ['b']],
		['a plain press on a selected cue keeps the selection for a drag', ['a', 'b'], 'b', none, false, null],
		['a read-only port always selects the cue alone', ['a', 'b'], 'b', none, true, ['b']],
		['Shift selects the range in time then track order', ['a'], 'c', { ...none, shiftKey: true }, false, ['a', 'b', 'd', 'c']],
		['Shift backwards selects the same kind of range', ['d'], 'a', { ...none, shiftKey: true }, false, ['a', 'b', 'd']],
		['Shift without a selection selects the cue', [], 'b', { ...none, shiftKey: true }, false, ['b']],
		['Ctrl adds a cue', ['a'], 'b', { ...none, ctrlKey: true }, false, ['a', 'b']],
		['Cmd removes a selected cue', ['a', 'b'], 'a', { ...none, metaKey: true }, false, ['b']]
	])('%s', (_, sel, id, mods, readOnly, expected) => {
		expect(pressSelection(cues, new Set(sel as string[]), id as string, mods, readOnly as boolean)).toEqual(expected);
	});
});

describe('whether a press may drag', () => {
	const tracks = [trackAt(0), trackAt(1, { isLocked: true })];
	it.each([
		['an editable cue', {}, 'a', ['a'], false, false, true],
		['while the media plays', {}, 'a', ['a'], true, false, false],
		['with a modifier held', {}, 'a', ['a'], false, true, false],
		['in a read-only port', { readOnly: true }, 'a', ['a'], false, false, false],
		['a cue the port locks', { locked: ['a'] }, 'a', ['a'], false, false, false],
		['a cue on a locked track', {}, 'c', ['c'], false, false, false],
		['a selection holding a locked cue', { locked: ['b'] }, 'a', ['a', 'b'], false, false, false]
	])('%s', (_, opts, id, moving, playing, modifier, expected) => {
		const { port } = fakeEditingPort(cues, { tracks, ...opts });
		const byId = new Map(cues.map((c) => [c.id, c]));
		expect(canDragCue({ port, cue: byId.get(id as string)!, moving: (moving as string[]).map((m) => byId.get(m)!), tracks, isPlaying: playing as boolean, modifier: modifier as boolean })).toBe(expected);
	});
});

describe('starting to edit a cue', () => {
	it('hands a read-only version to its own editor', () => {
		const { port } = fakeEditingPort(cues, { readOnly: true });
		const asked: string[] = [];
		port.editCue = (id) => asked.push(id);
		expect(beginCueEdit(port, 'a')).toEqual({ kind: 'delegated' });
		expect(asked).toEqual(['a']);
	});

	it.each([
		['a version cue opens editable and gets selected', {}, 'a', { kind: 'pending', readOnly: false }, ['a']],
		['a locked version cue does not open', { locked: ['a'] }, 'a', { kind: 'refused' }, []],
		['a source cue opens read-only', { kind: 'source' as const }, 'a', { kind: 'pending', readOnly: true }, ['a']]
	])('%s', (_, opts, id, expected, selected) => {
		const { port } = fakeEditingPort(cues, opts);
		expect(beginCueEdit(port, id)).toEqual(expected);
		expect([...port.selectedIds()]).toEqual(selected);
	});

	it('needs the port text editor to accept', () => {
		const { port } = fakeEditingPort(cues);
		const calls: string[] = [];
		port.textEditor = { begin: (id) => (calls.push(id), false), cancel: () => {}, updateSegments: () => {}, save: () => true };
		expect(beginCueEdit(port, 'b')).toEqual({ kind: 'refused' });
		expect(calls).toEqual(['b']);
	});
});

const labels = (items: MenuEntry[]) => items.map((i) => (i === 'separator' ? '—' : `${i.label}${i.disabled ? ' (off)' : ''}`));
const item = (items: MenuEntry[], label: string) => items.find((i) => i !== 'separator' && i.label === label) as MenuItem;

describe('cue menu', () => {
	beforeEach(() => notices.set([]));
	const roles = [role({ id: 'r1', name: 'MARC', color: '#112233' }), role({ id: 'r2', name: 'LÉA' })];
	const menu = (opts: Parameters<typeof fakeEditingPort>[1], selected: string[], point: { time: number; textIndex: number } | null = { time: 1.5, textIndex: 1 }) => {
		const fake = fakeEditingPort(cues, opts);
		const out = { edits: [] as string[], copies: [] as string[], changed: 0 };
		const items = cueMenuItems({
			port: fake.port,
			id: selected[0],
			selected,
			roles,
			point,
			edit: (id) => out.edits.push(id),
			copy: (t) => out.copies.push(t),
			changed: () => out.changed++
		});
		return { ...fake, items, out };
	};

	it.each([
		['one version cue', {}, ['a'], ['Éditer le texte', 'Diviser ici', 'Fusionner les répliques (off)', '—', 'Copier le texte', '—', 'Changer le rôle', 'Supprimer']],
		[
			'three version cues',
			{},
			['a', 'b', 'c'],
			['Éditer le texte', 'Diviser ici', 'Fusionner les répliques (3)', '—', 'Copier les textes (3)', '—', 'Changer le rôle (3 répliques)', 'Supprimer les répliques (3)']
		],
		['a read-only version', { readOnly: true }, ['a'], ['Éditer le texte (off)', 'Diviser ici (off)', 'Fusionner les répliques (off)', '—', 'Copier le texte', '—', 'Changer le rôle (off)', 'Supprimer (off)']],
		['a locked cue in the selection', { locked: ['b'] }, ['a', 'b'], ['Éditer le texte (off)', 'Diviser ici (off)', 'Fusionner les répliques (2) (off)', '—', 'Copier les textes (2)', '—', 'Changer le rôle (2 répliques) (off)', 'Supprimer les répliques (2) (off)']],
		['a missing cue in the selection', {}, ['a', 'gone'], ['Éditer le texte (off)', 'Diviser ici (off)', 'Fusionner les répliques (2) (off)', '—', 'Copier les textes (2)', '—', 'Changer le rôle (2 répliques) (off)', 'Supprimer les répliques (2) (off)']],
		['the source', { kind: 'source' as const }, ['a'], ['Sélectionner le texte VO', 'Copier le texte']]
	])('offers its items for %s', (_, opts, selected, expected) => {
		expect(labels(menu(opts, selected).items)).toEqual(expected);
	});

	it('gives the merge refusal as the item title', () => {
		expect(item(menu({}, ['a']).items, 'Fusionner les répliques').title).toBe('Sélectionnez au moins deux répliques.');
	});

	it('sends each editing item as one labelled command', () => {
		const cases: [string, string[], (items: MenuEntry[]) => void, string, string][] = [
			['slice', ['a'], (i) => item(i, 'Diviser ici').action!(), 'slice-cue', 'Diviser la réplique'],
			['merge', ['a', 'b'], (i) => item(i, 'Fusionner les répliques (2)').action!(), 'merge-cues', 'Fusionner les répliques'],
			['role', ['a', 'b'], (i) => (item(i, 'Changer le rôle (2 répliques)').children![1] as MenuItem).action!(), 'replace-cues', 'Changer le rôle des répliques'],
			['delete', ['a', 'b'], (i) => item(i, 'Supprimer les répliques (2)').action!(), 'replace-cues', 'Supprimer les répliques adaptées']
		];
		for (const [name, selected, run, kind, label] of cases) {
			const m = menu({}, selected);
			run(m.items);
			expect(m.commits.map((c) => [c.command.kind, c.label]), name).toEqual([[kind, label]]);
			expect(m.out.changed, name).toBe(1);
		}
		const role = menu({}, ['a', 'b']);
		(item(role.items, 'Changer le rôle (2 répliques)').children![1] as MenuItem).action!();
		expect(role.port.read().phrases.filter((p) => p.roleId === 'r2').map((p) => p.id).sort()).toEqual(['a', 'b']);
		const slice = menu({}, ['a']);
		item(slice.items, 'Diviser ici').action!();
		expect(slice.commits[0].command).toEqual({ kind: 'slice-cue', id: 'a', time: 1.5, textIndex: 1 });
	});

	it('turns a refused command into a warning and leaves the cues alone', () => {
		const m = menu({ refuse: 'Cette bande est en lecture seule.' }, ['a', 'b']);
		item(m.items, 'Supprimer les répliques (2)').action!();
		expect(m.port.read().phrases).toHaveLength(4);
		expect(m.out.changed).toBe(0);
		expect(get(notices).map((n) => [n.message, n.kind])).toEqual([['Cette bande est en lecture seule.', 'warn']]);
	});

	it('has no split point to slice at without one', () => {
		expect(item(menu({}, ['a'], null).items, 'Diviser ici').disabled).toBe(true);
	});

	it('copies the selected texts in start, track and id order', () => {
		const m = menu({}, ['c', 'a', 'd', 'b']);
		item(m.items, 'Copier les textes (4)').action!();
		expect(m.out.copies).toEqual(['un\ndeux\nquatre\ntrois']);
		expect(cueTexts(cues, ['b'])).toBe('deux');
	});

	it.each([
		['a clipboard that takes the text', async () => {}, true, [['Textes copiés.', 'info']]],
		['a clipboard that refuses', async () => Promise.reject(new Error('denied')), false, []],
		['no clipboard', null, false, []]
	])('copying with %s', async (_, write, ok, shown) => {
		expect(await copyCueTexts('un', write as never)).toBe(ok);
		expect(get(notices).map((n) => [n.message, n.kind])).toEqual(shown);
	});
});

describe('split point without a text measure', () => {
	const cue = phrase({ id: 'x', startTime: 10, endTime: 14, segments: [seg('abc', 10, 12), seg('de', 12, 14)] });
	it.each([
		['the first segment', 4 + 23, { time: 11, textIndex: 3 }],
		['the second segment', 4 + 69, { time: 13, textIndex: 5 }],
		['past the end', 500, { time: 14, textIndex: 5 }]
	])('in %s', (_, x, expected) => {
		const p = fallbackSplitPoint(cue, x, 100)!;
		expect(p.time).toBeCloseTo(expected.time, 6);
		expect(p.textIndex).toBe(expected.textIndex);
	});
});
