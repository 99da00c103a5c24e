import { describe, expect, it } from 'vitest';
import { computePhraseDrag, snapLineTimes, trackAtY, type PhraseDragInput } from './phraseDrag';

const snap = {
	pps: 100,
	altKey: false,
	enabled: true,
	snapToCues: true,
	snapToBookmarks: true,
	snapToFrames: true,
	fps: 25,
	playheadTime: 500,
	phrases: [
		{ id: 'p', startTime: 10, endTime: 12 },
		{ id: 'q', startTime: 30, endTime: 31 }
	],
	bookmarks: []
};

const input = (o: Partial<PhraseDragInput> = {}): PhraseDragInput => ({
	type: 'move',
	phrase: { id: 'p', startTime: 10, endTime: 12, trackId: 0, roleId: 'r0' },
	others: [],
	delta: 0,
	pointerTrack: 0,
	shiftKey: false,
	total: 100,
	snap,
	trackRoles: ['r0', 'r1', undefined],
	...o
});

describe('dragging phrase blocks', () => {
	it.each([
		['a plain move snaps to another phrase edge', { delta: 19.95 }, { startTime: 30, endTime: 32, snap: 'phrase' }],
		['a move with nothing near rounds to a frame', { delta: 5.013 }, { startTime: 15.0, endTime: 17.0, snap: null }],
		['a move is clamped inside the project', { delta: 95 }, { startTime: 98, endTime: 100, snap: null }],
		['a move cannot go before 0', { delta: -50 }, { startTime: 0, endTime: 2, snap: null }],
		['Shift within 40 px returns exactly to the origin', { delta: 0.38, shiftKey: true }, { startTime: 10, endTime: 12, snap: 'origin' }],
		['Shift beyond 40 px moves as usual', { delta: 0.52, shiftKey: true }, { startTime: 10.52, endTime: 12.52, snap: null }],
		['a left resize keeps 0.05 s', { type: 'resize-left' as const, delta: 5 }, { startTime: 11.95, endTime: 12, snap: null }],
		['a right resize keeps 0.05 s', { type: 'resize-right' as const, delta: -5 }, { startTime: 10, endTime: 10.05, snap: null }],
		['a right resize stops at the end of the project', { type: 'resize-right' as const, delta: 500 }, { startTime: 10, endTime: 100, snap: null }]
	])('%s', (_, o, expected) => {
		const r = computePhraseDrag(input(o));
		expect(r.main.startTime).toBeCloseTo(expected.startTime, 9);
		expect(r.main.endTime).toBeCloseTo(expected.endTime, 9);
		expect(r.snap?.type ?? null).toBe(expected.snap);
	});

	it('shows two origin lines for a Shift return', () => {
		const i = input({ delta: 0.2, shiftKey: true });
		expect(snapLineTimes(computePhraseDrag(i), i.phrase)).toEqual([10, 12]);
	});

	it('moves to the track under the pointer with that track’s bound role', () => {
		const r = computePhraseDrag(input({ delta: 1, pointerTrack: 1 }));
		expect(r.main).toMatchObject({ trackId: 1, roleId: 'r1' });
		const r2 = computePhraseDrag(input({ delta: 1, pointerTrack: 2 }));
		expect(r2.main).toMatchObject({ trackId: 2, roleId: 'r0' });
	});

	it('moves a selection on one track together, vertically too', () => {
		const r = computePhraseDrag(input({ delta: 2.013, pointerTrack: 1, others: [{ id: 'o', startTime: 40, endTime: 41, trackId: 0 }] }));
		expect(r.main.trackId).toBe(1);
		expect(r.others[0].trackId).toBe(1);
		expect(r.others[0].startTime - 40).toBeCloseTo(r.main.startTime - 10, 9);
	});

	it('moves a selection spread over two tracks only along time', () => {
		const r = computePhraseDrag(input({ delta: 3, pointerTrack: 2, others: [{ id: 'o', startTime: 40, endTime: 41, trackId: 1 }] }));
		expect(r.main.trackId).toBe(0);
		expect(r.others[0]).toMatchObject({ trackId: 1, startTime: 43, endTime: 44 });
	});

	it('keeps each moved phrase inside the project on its own', () => {
		const r = computePhraseDrag(input({ delta: 70, others: [{ id: 'o', startTime: 90, endTime: 95, trackId: 0 }] }));
		expect(r.main.startTime).toBeCloseTo(80);
		expect(r.others[0]).toMatchObject({ startTime: 95, endTime: 100 });
	});

	it.each([
		[-5, 0],
		[0, 0],
		[55, 0],
		[56, 1],
		[500, 2]
	])('y %d is over track %d', (y, t) => {
		expect(trackAtY(y, [0, 56, 112])).toBe(t);
	});
});
