import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import {
	beginHistoryGroup,
	canRedo,
	canUndo,
	endHistoryGroup,
	historyState,
	historyTimeline,
	pushHistory,
	pushHistoryUngrouped,
	resetHistory,
	resetHistoryGroup,
	setHistoryMaxSize,
	takeRedo,
	takeUndo
} from './history';

beforeEach(() => {
	resetHistoryGroup();
	setHistoryMaxSize(50);
	resetHistory();
});

describe('undo history', () => {
	it('starts empty with the initial label', () => {
		expect(get(historyState)).toMatchObject({ past: [], future: [], presentLabel: 'État initial', maxSize: 50 });
	});

	it('with a size of 3, four changes keep three undo steps', () => {
		setHistoryMaxSize(3);
		for (const n of [0, 1, 2, 3]) pushHistory(`s${n}`, `L${n}`);
		expect(get(historyState).past.map((s) => s.snapshot)).toEqual(['s1', 's2', 's3']);
		expect(takeUndo('c')).toBe('s3');
		expect(takeUndo('x')).toBe('s2');
		expect(takeUndo('y')).toBe('s1');
		expect(takeUndo('z')).toBeUndefined();
	});

	it('undo on an empty history returns nothing and leaves redo alone', () => {
		pushHistory('a', 'A');
		takeUndo('b');
		expect(get(canRedo)).toBe(true);
		takeUndo('c');
		expect(takeUndo('d')).toBeUndefined();
		expect(get(canRedo)).toBe(true);
	});

	it('undo and redo swap snapshots and labels', () => {
		pushHistory('before', 'Réplique ajoutée');
		expect(get(historyState).presentLabel).toBe('Réplique ajoutée');
		expect(takeUndo('after')).toBe('before');
		expect(get(historyState).presentLabel).toBe('État initial');
		expect(takeRedo('before')).toBe('after');
		expect(get(historyState).presentLabel).toBe('Réplique ajoutée');
		expect(get(canUndo)).toBe(true);
	});

	it('a new change after an undo drops every redo step', () => {
		pushHistory('a', 'A');
		takeUndo('b');
		pushHistory('c', 'C');
		expect(get(canRedo)).toBe(false);
	});

	it('lowering the size keeps the newest steps and all redo steps', () => {
		for (let i = 0; i < 30; i++) pushHistory(i, `L${i}`);
		takeUndo('now');
		takeUndo(29);
		setHistoryMaxSize(10);
		const h = get(historyState);
		expect(h.past.map((s) => s.snapshot)).toEqual([18, 19, 20, 21, 22, 23, 24, 25, 26, 27]);
		expect(h.future.length).toBe(2);
		setHistoryMaxSize(0);
		expect(get(historyState).maxSize).toBe(1);
	});

	it('redo does not trim past the size', () => {
		setHistoryMaxSize(2);
		pushHistory(1, 'A');
		pushHistory(2, 'B');
		takeUndo(3);
		takeUndo(2);
		setHistoryMaxSize(1);
		takeRedo(1);
		takeRedo(2);
		expect(get(historyState).past.length).toBe(2);
	});
});

describe('groups', () => {
	it('200 pushes in a labelled group make one step restoring the state before the first', () => {
		beginHistoryGroup('Sous-titres importés');
		for (let i = 0; i < 200; i++) pushHistory(`before-${i}`, 'Réplique ajoutée');
		endHistoryGroup();
		const h = get(historyState);
		expect(h.past.length).toBe(1);
		expect(h.presentLabel).toBe('Sous-titres importés');
		expect(takeUndo('after')).toBe('before-0');
	});

	it('a nested group keeps the outer label and records only the first push', () => {
		beginHistoryGroup('Extérieur');
		beginHistoryGroup('Intérieur');
		pushHistory('a', 'A');
		endHistoryGroup();
		pushHistory('b', 'B');
		endHistoryGroup();
		expect(get(historyState).past.length).toBe(1);
		expect(get(historyState).presentLabel).toBe('Extérieur');
	});

	it('an unlabelled group takes the first push label; an empty group records nothing', () => {
		beginHistoryGroup();
		endHistoryGroup();
		expect(get(historyState).past.length).toBe(0);
		beginHistoryGroup();
		pushHistory('a', 'Premier');
		pushHistory('b', 'Second');
		endHistoryGroup();
		expect(get(historyState).presentLabel).toBe('Premier');
	});

	it('an ungrouped push records even inside a group', () => {
		beginHistoryGroup('G');
		pushHistory('a', 'A');
		pushHistoryUngrouped('b', 'Coalescé');
		endHistoryGroup();
		expect(get(historyState).past.length).toBe(2);
	});
});

describe('history timeline', () => {
	it('lists past, present and future in order with continuing indexes', () => {
		historyState.set({
			past: [
				{ snapshot: 0, label: 'A' },
				{ snapshot: 1, label: 'B' }
			],
			future: [{ snapshot: 3, label: 'D' }],
			presentLabel: 'C',
			maxSize: 50
		});
		expect(get(historyTimeline)).toEqual({
			entries: [
				{ label: 'A', index: 0, state: 'past' },
				{ label: 'B', index: 1, state: 'past' },
				{ label: 'C', index: 2, state: 'present' },
				{ label: 'D', index: 3, state: 'future' }
			],
			currentIndex: 2
		});
	});

	it('future steps run from the next redo to the last', () => {
		pushHistory('a', 'A');
		pushHistory('b', 'B');
		takeUndo('c');
		takeUndo('b');
		expect(get(historyTimeline).entries.map((e) => `${e.label}:${e.state}`)).toEqual([
			'État initial:present',
			'A:future',
			'B:future'
		]);
	});
});
