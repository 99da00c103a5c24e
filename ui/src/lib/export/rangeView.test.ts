import { describe, expect, it } from 'vitest';
import { adjustRangeEdge, canStepEdge, countCuesInRange, fitView, isPartialRange, parseTimecode, rangeTicks, shiftRange, snapTargets, snapTime, zoomView } from './rangeView';

describe('typed times', () => {
	it.each([
		['1:30', 25, 90],
		['90,5', 25, 90.5],
		['90.5', 25, 90.5],
		['00:01:30:12', 25, 90.48],
		['1:02:03', 25, 3723],
		['100:00:00', 25, 360000],
		['00:00:01:29', 30, 59 / 30],
		['1:75', 25, null],
		['00:01:30:25', 25, null],
		['00:60:00', 25, null],
		['123:00', 25, null],
		['00:00:00:012', 25, null],
		['1:2:3:4:5', 25, null],
		['abc', 25, null],
		['', 25, null],
		// seconds need a dot or a comma: a bare whole number is not read as a time
		['90', 25, null],
		['90.', 25, 90],
		[',5', 25, 0.5],
		['-2,5', 25, null],
		['1,5,2', 25, null],
		[' 1:30 ', 25, 90]
	])('reads %s at %s i/s as %s', (text, fps, seconds) => {
		const v = parseTimecode(text, fps);
		if (seconds === null) expect(v).toBeNull();
		else expect(v).toBeCloseTo(seconds, 9);
	});
});

describe('moving a range', () => {
	const r = { startSec: 10, endSec: 20 };
	it('stops the start one frame, or the minimum, before the end', () => {
		expect(adjustRangeEdge(r, 'start', 30, 60, 25)).toEqual({ startSec: 19.96, endSec: 20 });
		expect(adjustRangeEdge(r, 'start', 30, 60, 25, 2)).toEqual({ startSec: 18, endSec: 20 });
		expect(adjustRangeEdge(r, 'end', 0, 60, 25)).toEqual({ startSec: 10, endSec: 10.04 });
	});
	it('rounds an edge to a frame but keeps the film ends exact', () => {
		expect(adjustRangeEdge(r, 'start', 3.03, 60, 25).startSec).toBeCloseTo(3.04, 9);
		expect(adjustRangeEdge(r, 'end', 59.99, 59.99, 25).endSec).toBe(59.99);
		expect(adjustRangeEdge(r, 'end', 5, 0, 25)).toEqual({ startSec: 0, endSec: 0 });
	});
	it.each([
		// range, edge, direction, minimum, allowed
		[{ startSec: 0, endSec: 20 }, 'start', -1, undefined, false],
		[{ startSec: 0, endSec: 20 }, 'start', 1, undefined, true],
		[{ startSec: 10, endSec: 60 }, 'end', 1, undefined, false],
		[{ startSec: 10, endSec: 10.04 }, 'start', 1, undefined, false],
		[{ startSec: 10, endSec: 10.04 }, 'end', -1, undefined, false],
		// the minimum length stops the steps before a single frame does
		[{ startSec: 10, endSec: 12 }, 'start', 1, 2, false],
		[{ startSec: 10, endSec: 12 }, 'end', -1, 2, false],
		[{ startSec: 10, endSec: 12.04 }, 'end', -1, 2, true],
		[{ startSec: 10, endSec: 12 }, 'start', -1, 2, true]
	] as const)('steps %j %s by %i with minimum %s: %s', (range, edge, dir, min, allowed) => {
		expect(canStepEdge(range, edge, dir, 60, 25, min)).toBe(allowed);
	});
	it('shifts with its length kept inside the film', () => {
		expect(shiftRange(r, 45, 60)).toEqual({ startSec: 50, endSec: 60 });
		expect(shiftRange(r, -15, 60)).toEqual({ startSec: 0, endSec: 10 });
	});
	it('tells a partial range from the whole film', () => {
		expect(isPartialRange({ startSec: 0.02, endSec: 59.98 }, 60, 25)).toBe(false);
		expect(isPartialRange({ startSec: 0.1, endSec: 60 }, 60, 25)).toBe(true);
	});
});

describe('view and ruler', () => {
	it('ticks a 10-minute view in 600 px every 120 s', () => {
		const ticks = rangeTicks({ startSec: 0, endSec: 600 }, 600, 25);
		expect(ticks).toEqual([0, 120, 240, 360, 480, 600]);
	});
	it('ticks short views on frames and never more than 101 times', () => {
		expect(rangeTicks({ startSec: 0, endSec: 1 }, 700, 25).slice(0, 3)).toEqual([0, 0.2, 0.4]);
		expect(rangeTicks({ startSec: 0, endSec: 1e9 }, 100000, 25).length).toBeLessThanOrEqual(101);
		expect(rangeTicks({ startSec: 5, endSec: 5 }, 600, 25)).toEqual([]);
	});
	it('zooms around an anchor that keeps its place, within the film', () => {
		expect(zoomView(null, 2, 30, 120)).toEqual({ startSec: 15, endSec: 75 });
		expect(zoomView({ startSec: 0, endSec: 60 }, 0.25, 10, 120)).toEqual({ startSec: 0, endSec: 120 });
		expect(zoomView({ startSec: 0, endSec: 1 }, 1000, 0.5, 120).endSec - 0).toBeCloseTo(0.52, 9);
	});
	it('frames the range at one and a half its length', () => {
		expect(fitView({ startSec: 10, endSec: 20 }, 120, 0.4)).toEqual({ startSec: 7.5, endSec: 22.5 });
		expect(fitView({ startSec: 0, endSec: 100 }, 120, 0.4)).toEqual({ startSec: 0, endSec: 120 });
	});
});

describe('snapping and counting', () => {
	const cues = [
		{ startSec: 1, endSec: 2 },
		{ startSec: 2, endSec: 4 },
		{ startSec: 5, endSec: 5 }
	];
	it('snaps to the closest edge, the later one on a tie', () => {
		const targets = snapTargets(cues, [{ startSec: 3, endSec: Number.NaN }]);
		expect(targets).toEqual([1, 2, 3, 4, 5]);
		expect(snapTime(2.4, targets, 0.5)).toBe(2);
		expect(snapTime(2.5, targets, 0.5)).toBe(3);
		expect(snapTime(8, targets, 0.5)).toBe(8);
	});
	it('counts the cues overlapping a range', () => {
		expect(countCuesInRange(cues, { startSec: 2, endSec: 6 })).toBe(1);
		expect(countCuesInRange(cues, { startSec: 0, endSec: 10 })).toBe(2);
	});
});
