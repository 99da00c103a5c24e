import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc, phrase, seg, trackAt } from '$lib/document/fixtures/builders';
import { notices } from '$lib/shell/notices';
import { copiedPhrases, inlineEditTrigger, selectedPhrase, setStorePorts, undo } from '$lib/state/projectStore';
import { doc, open } from '$lib/state/testing';
import type { MenuEntry, MenuItem } from './contextMenu';
import { blockMenuItems, boundaryMenuItems, menuTargets, pauseMenuItems, phraseMenuKey } from './phraseMenus';
import { setTimelinePorts, testing as timelinePortsTesting } from './ports';

const labels = (items: MenuEntry[]) =>
	items.map((i) => (i === 'separator' ? '—' : `${i.label}${i.disabled ? ' (off)' : ''}${i.hint ? ` [${i.hint}]` : ''}${i.checked ? ' ✓' : ''}`));
const item = (items: MenuEntry[], label: string) => items.find((i) => i !== 'separator' && i.label === label) as MenuItem;

const twoSegments = () =>
	phrase({ id: 'a', startTime: 10, endTime: 14, segments: [seg('Bon', 10, 11.5), seg('jour', 12, 14)], formatting: { isBold: true, isItalic: false, hasUnderline: true } });

function menu(selection: string[] = [], point: { time: number; textIndex: number } | null = { time: 11, textIndex: 2 }) {
	const out = { picker: 0, later: [] as (() => void)[] };
	const d = doc();
	const p = d.phrases.find((x) => x.id === 'a')!;
	const items = blockMenuItems({
		phrase: p,
		selection: new Set(selection),
		phrases: d.phrases,
		time: 12.5,
		point,
		openRolePicker: () => out.picker++,
		later: (run) => out.later.push(run)
	});
	return { items, out };
}

beforeEach(() => {
	timelinePortsTesting.reset();
	notices.set([]);
	copiedPhrases.set(null);
	open(
		makeDoc({
			totalDuration: 60,
			tracks: [trackAt(0), trackAt(1)],
			phrases: [twoSegments(), phrase({ id: 'b', startTime: 15, endTime: 16, text: 'Salut', formatting: { isBold: true, isItalic: false, hasUnderline: false } })]
		})
	);
});

describe('phrase block menu', () => {
	const single = ['Éditer le texte', 'Diviser ici', 'Segmenter ici', 'Fusionner les répliques (off)', '—', 'Couper', 'Copier', 'Coller ici (off)', 'Dupliquer', '—', 'Changer le rôle', 'Style du texte', '—', 'Ajouter un plan ici', '—', 'Supprimer'];
	it.each([
		['the block alone', [], single],
		['a block in a selection of two', ['a', 'b'], ['Éditer le texte', 'Diviser ici', 'Segmenter ici', 'Fusionner les répliques (2)', '—', 'Couper', 'Copier', 'Coller ici (off)', 'Dupliquer', '—', 'Changer le rôle (2 répliques)', 'Style du texte', '—', 'Ajouter un plan ici', '—', 'Supprimer']],
		['a block outside the selection', ['b'], single]
	])('offers its items for %s', (_, selection, expected) => {
		expect(labels(menu(selection).items)).toEqual(expected);
	});

	it('names and disables what would change a phrase someone else edits', () => {
		setTimelinePorts({ locks: { heldByOther: (id) => (id === 'b' ? { userId: 'u2', displayName: 'Camille', color: '#22c55e' } : null) } });
		expect(labels(menu(['a', 'b']).items)).toEqual([
			'Éditer le texte',
			'Diviser ici',
			'Segmenter ici',
			'Fusionner les répliques (2) (Camille édite) (off)',
			'—',
			'Couper (Camille édite) (off)',
			'Copier',
			'Coller ici (off)',
			'Dupliquer',
			'—',
			'Changer le rôle (2 répliques) (Camille édite) (off)',
			'Style du texte (Camille édite) (off)',
			'—',
			'Ajouter un plan ici',
			'—',
			'Supprimer (Camille édite) (off)'
		]);
	});

	it('offers only copying in a read-only project', () => {
		setStorePorts({ collaboration: { isReadOnly: () => true } });
		const on = menu().items.filter((i) => i !== 'separator' && !i.disabled).map((i) => (i as MenuItem).label);
		expect(on).toEqual(['Copier']);
	});

	it('cannot cut without a split point', () => {
		const { items } = menu([], null);
		expect([item(items, 'Diviser ici').disabled, item(items, 'Segmenter ici').disabled]).toEqual([true, true]);
	});

	it('ticks the styles every target has and toggles them together', () => {
		const style = (sel = ['a', 'b']) => item(menu(sel).items, 'Style du texte').children!;
		(style(['a'])[0] as MenuItem).action!();
		expect(labels(style(['a']))).toEqual(['Gras ✓', 'Souligne', 'Italique']);
		// One of the two is bold: not ticked, and the toggle makes both bold.
		expect(labels(style())).toEqual(['Gras', 'Souligne', 'Italique']);
		(style()[0] as MenuItem).action!();
		expect(labels(style())).toEqual(['Gras ✓', 'Souligne', 'Italique']);
		(style()[0] as MenuItem).action!();
		expect(labels(style())).toEqual(['Gras', 'Souligne', 'Italique']);
	});

	it('runs each item on the project', () => {
		const cases: [string, (items: MenuEntry[]) => void, () => unknown, unknown][] = [
			['slice at the right-click time', (i) => item(i, 'Diviser ici').action!(), () => doc().phrases.map((p) => [p.startTime, p.endTime]), [[10, 12.5], [12.5, 14], [15, 16]]],
			['segment at the split point', (i) => item(i, 'Segmenter ici').action!(), () => doc().phrases[0].segments.map((s) => s.text), ['Bo', 'n', 'jour']],
			['add a shot at the time', (i) => item(i, 'Ajouter un plan ici').action!(), () => doc().bookmarks.map((b) => [b.timecode, b.label]), [[12.5, '']]],
			['delete', (i) => item(i, 'Supprimer').action!(), () => doc().phrases.map((p) => p.id), ['b']],
			['duplicate', (i) => item(i, 'Dupliquer').action!(), () => doc().phrases.length, 3]
		];
		for (const [name, run, read, expected] of cases) {
			run(menu().items);
			expect(read(), name).toEqual(expected);
			undo();
		}
	});

	it('duplicates a selection as one undo step', () => {
		item(menu(['a', 'b']).items, 'Dupliquer').action!();
		expect(doc().phrases).toHaveLength(4);
		undo();
		expect(doc().phrases).toHaveLength(2);
	});

	it.each([
		['with the caret at the right-clicked split point', { time: 11, textIndex: 2 }, { id: 'a', caret: 2 }],
		['without a split point, with no caret', null, 'a']
	])('starts editing after the menu has closed, %s', (_name, point, request) => {
		inlineEditTrigger.set(null);
		const { items, out } = menu(['a', 'b'], point);
		item(items, 'Éditer le texte').action!();
		expect(get(inlineEditTrigger)).toBeNull();
		out.later.forEach((run) => run());
		expect(get(inlineEditTrigger)).toEqual(request);
	});

	it('opens the role picker on the phrase', () => {
		const single = menu();
		item(single.items, 'Changer le rôle').action!();
		expect(get(selectedPhrase)?.id).toBe('a');
		expect(single.out.picker).toBe(1);
	});

	it('pastes on the phrase track at the right-click time', () => {
		copiedPhrases.set([phrase({ id: 'c', startTime: 0, endTime: 1, text: 'Collé' })]);
		item(menu().items, 'Coller ici').action!();
		expect(doc().phrases.find((p) => p.text === 'Collé')).toMatchObject({ startTime: 12.5, trackId: 0 });
	});
});

describe('pause and boundary menus', () => {
	it.each([
		['a pause elsewhere', pauseMenuItems('a', 0, 'other'), ['Diviser la réplique ici [Alt+clic]', 'Fermer la pause', 'Fusionner avec le precedent']],
		['a pause on macOS', pauseMenuItems('a', 0, 'macos'), ['Diviser la réplique ici [⌥+clic]', 'Fermer la pause', 'Fusionner avec le precedent']],
		['a boundary', boundaryMenuItems('a', 0), ['Insérer une pause', 'Fusionner avec le precedent']]
	])('offers its items on %s', (_, items, expected) => {
		expect(labels(items)).toEqual(expected);
	});

	it.each([
		['closing the pause joins the segments in time', () => item(pauseMenuItems('a', 0, 'other'), 'Fermer la pause').action!(), () => doc().phrases[0].segments.map((s) => [s.startTime, s.endTime]), [[10, 11.5], [11.5, 14]]],
		['merging keeps one segment with both texts', () => item(boundaryMenuItems('a', 0), 'Fusionner avec le precedent').action!(), () => doc().phrases[0].segments.map((s) => s.text), ['Bonjour']],
		['dividing there makes two phrases', () => item(pauseMenuItems('a', 0, 'other'), 'Diviser la réplique ici').action!(), () => doc().phrases.filter((p) => p.startTime < 15).map((p) => p.text), ['Bon', 'jour']]
	])('%s', (_, run, read, expected) => {
		run();
		expect(read()).toEqual(expected);
	});

	it('disables every item on a phrase someone else edits', () => {
		setTimelinePorts({ locks: { heldByOther: () => ({ userId: 'u2', displayName: 'Camille', color: '#22c55e' }) } });
		expect(labels(boundaryMenuItems('a', 0))).toEqual(['Insérer une pause (Camille édite) (off)', 'Fusionner avec le precedent (Camille édite) (off)']);
	});
});

describe('menu identity', () => {
	const p = twoSegments();
	it.each([
		['block', -1, 'p:a'],
		['pause', 0, 'g:a:0'],
		['boundary', 2, 'a:a:2']
	])('a %s menu is keyed %s', (kind, index, key) => {
		expect(phraseMenuKey({ kind: kind as 'block', phrase: p, index, x: 0, y: 0, time: 0, point: null })).toBe(key);
	});
	it('acts on the selection only when the block is part of one of several', () => {
		expect([menuTargets('a', new Set(['a'])), menuTargets('a', new Set(['b', 'c'])), menuTargets('a', new Set(['a', 'c']))]).toEqual([['a'], ['a'], ['a', 'c']]);
	});
});
