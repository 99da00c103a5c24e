import { describe, expect, it } from 'vitest';
import { makeDoc, phrase, role } from '../../document/fixtures/builders';
import type { ProjectDubbing, Take } from '../../document/types';
import { dragOutcome, gripAt, laneTakes, packLane } from './lane';
import { latencyFromInput } from './latency';
import { handleShortcut, type ShortcutContext } from './shortcuts';
import { initialDubbingState, type DubbingEngine, type DubbingStateView } from './engine';
import { nextUndubbedIndex, phrasesOfRole } from '../recording/takeRules';

const take = (id: string, phraseId: string, anchorTime: number, duration: number, extra: Partial<Take> = {}): Take => ({
	id,
	phraseId,
	roleId: 'ana',
	filePath: `/rec/${id}.wav`,
	anchorTime,
	offset: 0,
	duration,
	gain: 1,
	recordedAt: `2026-01-01T00:00:0${id.length}Z`,
	source: 'adr',
	...extra
});

function project(takes: Take[], selected: Record<string, string>) {
	const dubbing: ProjectDubbing = { takes, selectedTakeByPhrase: selected, latencyOffset: 0, mixBase: 'vo' };
	const doc = makeDoc({
		roles: [role({ id: 'ana', name: 'Ana', sortOrder: 0 })],
		phrases: [
			phrase({ id: 'p3', roleId: 'ana', startTime: 9, endTime: 11 }),
			phrase({ id: 'p1', roleId: 'ana', startTime: 1, endTime: 3 }),
			phrase({ id: 'p2', roleId: 'ana', startTime: 2, endTime: 5 })
		]
	});
	return { ...doc, dubbing };
}

describe('takes lane', () => {
	it('packs three overlapping takes into two rows, 74 px high, with orphans last', () => {
		// a: 0–4, b: 3–6 overlaps a, c: 4.5–8 starts after a ends → row 0 again.
		const doc = project([take('a', 'p1', 0, 4), take('b', 'p2', 3, 3), take('c', 'p3', 4.5, 3.5), take('o', 'gone', 20, 1)], {
			p1: 'a',
			p2: 'b',
			p3: 'c',
			gone: 'o'
		});
		const queue = phrasesOfRole(doc, 'ana');
		const entries = laneTakes(doc, queue);
		expect(entries.map((e) => [e.take.id, e.index])).toEqual([['a', 0], ['b', 1], ['c', 2], ['o', -1]]);
		const packed = packLane(entries.slice(0, 3));
		expect(packed.rows).toBe(2);
		expect(packed.height).toBe(74);
		expect(Object.fromEntries(packed.items.map((i) => [i.take.id, i.row]))).toEqual({ a: 0, b: 1, c: 0 });
	});

	it.each([
		['no take', [], 1, 40, 40],
		['one take fills the lane', [take('a', 'p1', 0, 2)], 1, 40, 40],
		['trims decide the audible span: a touching take shares the row', [take('a', 'p1', 0, 4, { trimEnd: 1 }), take('b', 'p2', 3.0005, 2)], 1, 40, 40],
		['three stacked', [take('a', 'p1', 0, 9), take('b', 'p2', 1, 9), take('c', 'p3', 2, 9)], 3, 112, 36]
	])('%s', (_n, takes, rows, height, rowHeight) => {
		const packed = packLane(takes.map((t, index) => ({ take: t, index })));
		expect([packed.rows, packed.height, packed.rowHeight]).toEqual([rows, height, rowHeight]);
	});

	it('a 2-px drag on a take changes nothing and makes its phrase current; longer drags move or trim, clamped', () => {
		const t = take('a', 'p2', 10, 2, { trimStart: 0.2 });
		const item = { take: t, index: 1 };
		expect(dragOutcome(item, 'move', 2, 100)).toEqual({ kind: 'select', index: 1 });
		expect(dragOutcome({ take: t, index: -1 }, 'move', -2, 100)).toEqual({ kind: 'none' });
		expect(dragOutcome(item, 'trim-start', 2, 100)).toEqual({ kind: 'none' });
		expect(dragOutcome(item, 'move', 50, 100)).toEqual({ kind: 'offset', takeId: 'a', offset: 0.5 });
		expect(dragOutcome(item, 'trim-start', -50, 100)).toMatchObject({ kind: 'trim', trimStart: 0, trimEnd: 0 });
		const end = dragOutcome(item, 'trim-end', -1000, 100);
		expect(end.kind).toBe('trim');
		if (end.kind === 'trim') expect(end.trimEnd).toBeCloseTo(1.75);
	});

	it.each([
		[100, 'trim-start'],
		[105, 'trim-start'],
		[150, 'move'],
		[297, 'trim-end'],
		[310, null],
		[90, null]
	])('a press at x=%d grabs %s', (x, grip) => {
		// Audible 1 s to 3 s at 100 px/s, scrolled by 0.
		expect(gripAt(x, { start: 1, end: 3 }, 100, 0)).toBe(grip);
	});
});

describe('queries', () => {
	it('finds the next phrase without a circled take, wrapping round, or −1', () => {
		const doc = project([take('a', 'p1', 0, 1), take('b', 'p3', 9, 1)], { p1: 'a', p3: 'b', p2: 'missing-take' });
		const queue = phrasesOfRole(doc, 'ana');
		expect(queue.map((p) => p.id)).toEqual(['p1', 'p2', 'p3']);
		expect(nextUndubbedIndex(queue, doc.dubbing, 2)).toBe(1);
		expect(nextUndubbedIndex(queue, { ...doc.dubbing!, selectedTakeByPhrase: { p1: 'a', p2: 'a', p3: 'b' } }, 0)).toBe(-1);
	});
});

describe('latency field', () => {
	it.each([
		['800', 0.5],
		['-250', -0.2],
		['35', 0.035],
		['12,5', 0.013],
		['', null],
		['abc', null]
	])('%s is stored as %s', (text, seconds) => {
		expect(latencyFromInput(text)).toBe(seconds);
	});
});

function shortcutContext(state: Partial<DubbingStateView>, video: { paused: boolean } | null) {
	const calls: string[] = [];
	const engine = {
		goToPhrase: (i: number) => calls.push(`go ${i}`),
		cancelTake: async () => void calls.push('cancel'),
		stopContinuousTake: async () => void calls.push('stop'),
		recordPhraseTake: async (p: { id: string }) => void calls.push(`record ${p.id}`),
		startContinuousTake: async (p: { id: string }) => void calls.push(`continuous ${p.id}`)
	} as unknown as DubbingEngine;
	const doc = project([], {});
	const v = video && {
		paused: video.paused,
		play: () => calls.push('play'),
		pause: () => calls.push('pause')
	};
	const ctx: ShortcutContext = {
		engine,
		state: { ...initialDubbingState(), ...state },
		queue: phrasesOfRole(doc, 'ana'),
		canWrite: true,
		ignoreKeys: false,
		video: v,
		prepareAudio: async () => void calls.push('prepare'),
		stopSolo: () => calls.push('solo off'),
		clearScheduledStop: () => calls.push('no stop')
	};
	return { ctx, calls };
}

describe('keyboard actions', () => {
	it.each([
		['Space pauses a playing video', 'replay', {}, false, ['pause']],
		['Space plays the whole result from a paused video', 'replay', {}, true, ['prepare', 'solo off', 'no stop', 'play']],
		['Space is ignored while recording', 'replay', { isRecording: true }, true, []],
		['Escape does nothing without a recording', 'cancel', {}, true, []],
		['Escape cancels a running take', 'cancel', { isRecording: true }, true, ['cancel']],
		['R records the current phrase in one-phrase mode', 'record', { cursorIndex: 1 }, true, ['prepare', 'solo off', 'record p2']],
		['R starts a continuous take', 'record', { mode: 'continuous' }, true, ['prepare', 'solo off', 'continuous p1']],
		['R ends a continuous take', 'record', { mode: 'continuous', isRecording: true }, true, ['stop']],
		['R cancels a one-phrase take', 'record', { isRecording: true }, true, ['cancel']],
		['the left arrow stays on the first phrase', 'prev', { cursorIndex: 0 }, true, []],
		['the right arrow goes to the next phrase', 'next', { cursorIndex: 1 }, true, ['go 2']],
		['the right arrow stays on the last phrase', 'next', { cursorIndex: 2 }, true, []]
	] as const)('%s', async (_n, action, state, paused, expected) => {
		const { ctx, calls } = shortcutContext(state, { paused });
		await handleShortcut(action, ctx);
		expect(calls).toEqual(expected);
	});

	it('does nothing in preview mode, and records nothing without write access', async () => {
		const preview = shortcutContext({}, { paused: false });
		await handleShortcut('replay', { ...preview.ctx, ignoreKeys: true });
		expect(preview.calls).toEqual([]);
		const ro = shortcutContext({}, { paused: true });
		await handleShortcut('record', { ...ro.ctx, canWrite: false });
		expect(ro.calls).toEqual([]);
	});
});

