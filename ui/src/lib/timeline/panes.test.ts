import { describe, expect, it } from 'vitest';
import { resizePane, sidePaneLimits, TOP_PANE } from './panes';

describe('edit layout panes', () => {
	it.each([
		['a drag moves the handle by its share of the group', 50, 100, 1000, 60],
		['the top pane keeps 35 %', 50, -500, 1000, 35],
		['the top pane keeps the band 15 %', 50, 800, 1000, 85],
		['an unmeasured group keeps the size', 50, 100, 0, 50]
	])('%s', (_, start, dx, size, expected) => {
		expect(resizePane(start, dx, size, TOP_PANE)).toBeCloseTo(expected, 9);
	});

	it('leaves the video at least 30 % beside the side panel', () => {
		expect(resizePane(18, 5000, 1000, sidePaneLimits())).toBe(70);
		expect(resizePane(18, -5000, 1000, sidePaneLimits())).toBe(12);
	});
});
