import { describe, expect, it } from 'vitest';
import { offsetForTrackClick, pilots, thumbDragOffset, thumbGeometry } from './scrollbar';

describe('scrollbar geometry', () => {
	it('keeps a thumb of at least 40 px on a very long project', () => {
		const g = thumbGeometry({ offset: 0, contentWidth: 3600 * 200, viewportWidth: 848, min: 0, max: 3600 * 200 - 848 });
		expect(g.track).toBe(800);
		expect(g.width).toBe(40);
	});

	it('fills the track when the content fits, and a click scrolls to the minimum', () => {
		const i = { offset: 0, contentWidth: 400, viewportWidth: 848, min: 0, max: 0 };
		expect(thumbGeometry(i)).toMatchObject({ left: 0, width: 800 });
		expect(offsetForTrackClick({ ...i, x: 600 })).toBe(0);
	});

	it.each([
		['unlocked, still press', 0, 1000, 0, 1000],
		['locked playhead, still press (range starts at −anchor)', -136, 5000, 0, 5000],
		['locked playhead, press at the start of the range', -136, -136, 0, -136],
		['locked playhead, thumb moved half its room', -136, -136, 380, -136 + (10_000 / 2)]
	])('thumb drag: %s', (_, min, offsetAtPress, dx, expected) => {
		const contentWidth = 10_000 + 848 + min;
		const max = min + 10_000;
		// Thumb width 848 / content × 800; room = 800 − thumb.
		const i = { offset: offsetAtPress, contentWidth, viewportWidth: 848, min, max };
		const room = 800 - thumbGeometry(i).width;
		const moved = dx === 0 ? 0 : room / 2;
		expect(thumbDragOffset({ ...i, offsetAtPress, dx: moved })).toBeCloseTo(expected, 6);
	});

	it('clamps a thumb drag to the range', () => {
		const i = { offset: 0, contentWidth: 20_000, viewportWidth: 848, min: -100, max: 19_900 };
		expect(thumbDragOffset({ ...i, offsetAtPress: 0, dx: -10_000 })).toBe(-100);
		expect(thumbDragOffset({ ...i, offsetAtPress: 0, dx: 10_000 })).toBe(19_900);
	});
});

describe('peer marks', () => {
	const connected = new Set(['a', 'b', 'c']);
	it.each([
		['a follower of the local user has no mark', new Map([['a', 'me']]), ['b', 'c']],
		['a follower of another peer has no mark', new Map([['a', 'b']]), ['b', 'c']],
		['two peers following each other both count', new Map([['a', 'b'], ['b', 'a']]), ['a', 'b', 'c']],
		['the local user’s own leader has no mark', new Map([['me', 'c']]), ['a', 'b']]
	])('%s', (_, follows, expected) => {
		const times = new Map([['a', 1], ['b', 2], ['c', 3], ['me', 4]]);
		expect(pilots({ localUserId: 'me', times, follows, connected }).sort()).toEqual(expected);
	});

	it('ignores peers that are gone or have no time', () => {
		const times = new Map([['a', 1], ['z', 2], ['b', Number.NaN]]);
		expect(pilots({ localUserId: 'me', times, follows: new Map(), connected })).toEqual(['a']);
	});
});
