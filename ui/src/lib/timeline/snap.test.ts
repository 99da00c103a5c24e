import { describe, expect, it } from 'vitest';
import { autoScrollStep, snapTime, type SnapOptions } from './snap';

const opts = (o: Partial<SnapOptions> = {}): SnapOptions => ({
	pps: 100,
	altKey: false,
	enabled: true,
	snapToCues: true,
	snapToBookmarks: true,
	snapToFrames: true,
	fps: 25,
	playheadTime: 50,
	phrases: [{ id: 'a', startTime: 10, endTime: 12 }],
	bookmarks: [{ timecode: 20 }],
	...o
});

describe('snapping a dragged time', () => {
	it.each([
		['to a phrase start within 10 px', 10.05, {}, { time: 10, type: 'phrase' }],
		['to a phrase end', 11.93, {}, { time: 12, type: 'phrase' }],
		['to a bookmark', 20.09, {}, { time: 20, type: 'bookmark' }],
		['to the playhead', 49.95, {}, { time: 50, type: 'playhead' }],
		['nothing within 10 px rounds to a frame', 30.013, {}, { time: 30, type: null }],
		['just outside the radius rounds to a frame', 10.11, {}, { time: 10.12, type: null }],
		['Alt skips snapping and frame rounding', 10.013, { altKey: true }, { time: 10.013, type: null }],
		['snapping off keeps the raw time', 10.013, { enabled: false }, { time: 10.013, type: null }],
		['without frame snapping the raw time stays', 30.013, { snapToFrames: false }, { time: 30.013, type: null }],
		['cues off ignores phrases', 10.05, { snapToCues: false }, { time: 10.04, type: null }],
		['the dragged phrase is no candidate', 10.05, { excludeIds: new Set(['a']) }, { time: 10.04, type: null }]
	])('%s', (_, t, o, expected) => {
		const r = snapTime(t, opts(o as Partial<SnapOptions>));
		expect(r.type).toBe(expected.type);
		expect(r.time).toBeCloseTo(expected.time, 9);
	});

	it('gives a tie to the earlier candidate (playhead before phrases before bookmarks)', () => {
		const r = snapTime(15, opts({ playheadTime: 14.95, phrases: [{ id: 'b', startTime: 15.05, endTime: 16 }], bookmarks: [{ timecode: 15.05 }] }));
		expect(r).toEqual({ time: 14.95, type: 'playhead' });
		const r2 = snapTime(15, opts({ playheadTime: 99, phrases: [{ id: 'b', startTime: 15.05, endTime: 16 }], bookmarks: [{ timecode: 14.95 }] }));
		expect(r2.type).toBe('phrase');
	});
});

describe('auto-scroll near the edges', () => {
	it.each([
		['middle of the band does not scroll', 500, 1000],
		['one pixel into the zone scrolls near the minimum speed', 905, 1000 + (90 + 2310 / 96 ** 2) * 0.1],
		['right edge scrolls at full depth', 1000, 1000 + (90 + 2310) * 0.1],
		['far past the edge is capped at 1.75 depths', 1400, 1000 + Math.min(4500, 90 + 2310 * 1.75 ** 2) * 0.1],
		['left edge scrolls back', 0, 1000 - 2400 * 0.1]
	])('%s', (_, x, expected) => {
		expect(autoScrollStep(x, 1000, 1000, 5000, 0.1)).toBeCloseTo(expected, 6);
	});

	it('stays inside 0 and the largest offset', () => {
		expect(autoScrollStep(0, 1000, 10, 5000, 1)).toBe(0);
		expect(autoScrollStep(1000, 1000, 4990, 5000, 1)).toBe(5000);
	});
});
