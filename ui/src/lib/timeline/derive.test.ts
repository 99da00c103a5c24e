import { describe, expect, it } from 'vitest';
import { bandBackgroundIsLight, chromeScaleFor, effectiveLaneScale, fitLaneScale, paneSizing, visibleCueWindow } from './derive';
import { anchoredZoomOffset, scrollRange, wheelScrollDelta, wheelZoomSteps } from '../band/viewportController';

describe('lane sizing', () => {
	it('fits 8 lanes in a 500-px band with a 24-px ruler at about 1.06, never below one half', () => {
		expect(fitLaneScale({ bandHeight: 500, ruler: 24, bookmarkBand: 0, loopBand: 0, groupDividers: 0, totalLanes: 8 })).toBeCloseTo(476 / 8 / 56, 6);
		expect(fitLaneScale({ bandHeight: 500, ruler: 24, bookmarkBand: 0, loopBand: 0, groupDividers: 0, totalLanes: 8 })).toBeCloseTo(1.0625, 3);
		expect(fitLaneScale({ bandHeight: 100, ruler: 24, bookmarkBand: 24, loopBand: 26, groupDividers: 0, totalLanes: 8 })).toBe(0.5);
		expect(fitLaneScale({ bandHeight: 80, ruler: 24, bookmarkBand: 0, loopBand: 0, groupDividers: 0, totalLanes: 0 })).toBe(1);
	});

	it.each([
		['explicit scale is clamped', { laneScale: 9, isStatic: false, autoFit: true, fitScale: 1.2, storedScale: 1, resolutionScale: 1 }, 4],
		['edit mode with auto-fit uses the fit', { isStatic: false, autoFit: true, fitScale: 1.2, storedScale: 1, resolutionScale: 1 }, 1.2],
		['a static band never fits', { isStatic: true, autoFit: true, fitScale: 1.2, storedScale: 1.5, resolutionScale: 1 }, 1.5],
		['without auto-fit the stored scale times resolution', { isStatic: false, autoFit: false, fitScale: 1.2, storedScale: 1.5, resolutionScale: 2 }, 3]
	])('%s', (_, input, expected) => {
		expect(effectiveLaneScale(input)).toBeCloseTo(expected, 6);
	});

	it('reports the content height from fitted lanes or the laid-out tracks', () => {
		const base = { ruler: 24, bookmarkBand: 24, loopBand: 26, minimapReserve: 40, groupDividers: 12, totalLanes: 3, resolutionScale: 1, totalTracksHeight: 500 };
		expect(paneSizing({ ...base, autoFitActive: true })).toEqual({
			totalContentHeight: 24 + 24 + 26 + 40 + 3 * 56 + 12,
			paneSizingInfo: { laneCount: 3, chromeContentHeight: 24 + 24 + 26 + 40 + 12, autoFitActive: true }
		});
		expect(paneSizing({ ...base, autoFitActive: false }).totalContentHeight).toBe(24 + 24 + 26 + 40 + 500);
	});

	it('scales the chrome of a static band given a lane scale', () => {
		expect(chromeScaleFor(true, 3)).toBeCloseTo(2.5);
		expect(chromeScaleFor(true, 0.5)).toBe(1);
		expect(chromeScaleFor(false, 3)).toBe(1);
	});
});

describe('scrolling and zooming', () => {
	it.each([
		['vertical wheel', { deltaX: 0, deltaY: 30, deltaMode: 0, shiftKey: false }, 30],
		['horizontal trackpad wins when larger', { deltaX: -50, deltaY: 10, deltaMode: 0, shiftKey: false }, -50],
		['a tie takes the vertical delta', { deltaX: 20, deltaY: -20, deltaMode: 0, shiftKey: false }, -20],
		['Shift reads deltaY first', { deltaX: 80, deltaY: 5, deltaMode: 0, shiftKey: true }, 5],
		['Shift falls back to deltaX', { deltaX: 80, deltaY: 0, deltaMode: 0, shiftKey: true }, 80],
		['line mode counts 16 px a line', { deltaX: 0, deltaY: 3, deltaMode: 1, shiftKey: false }, 48]
	])('%s', (_, e, expected) => {
		expect(wheelScrollDelta(e)).toBe(expected);
	});

	it.each([
		['pixel wheel up zooms in', { deltaX: 0, deltaY: -10, deltaMode: 0, shiftKey: false }, false, 4],
		['line wheel down zooms out 3 steps', { deltaX: 0, deltaY: 1, deltaMode: 1, shiftKey: false }, false, -3],
		['inverted preference flips the sign', { deltaX: 0, deltaY: 1, deltaMode: 1, shiftKey: false }, true, 3]
	])('%s', (_, e, invert, expected) => {
		expect(wheelZoomSteps(e, invert)).toBeCloseTo(expected, 6);
	});

	it('keeps the time under the pointer when zooming', () => {
		const offset = 1234;
		const x = 300;
		const before = (offset + x) / 200;
		const next = anchoredZoomOffset(offset, x, 200, 333);
		expect((next + x) / 333).toBeCloseTo(before, 9);
	});

	it('lets a locked playhead bring any time to the anchor', () => {
		expect(scrollRange(10_000, 800, 136)).toEqual({ min: -136, max: 10_000 - 136 });
		expect(scrollRange(10_000, 800, null)).toEqual({ min: 0, max: 9_200 });
		expect(scrollRange(500, 800, null)).toEqual({ min: 0, max: 0 });
	});

	it('renders cues within 30 s of the view, on 5-s steps', () => {
		expect(visibleCueWindow(200 * 62, 1000, 200)).toEqual([30, 100]);
		expect(visibleCueWindow(0, 1000, 200)).toEqual([-30, 35]);
	});

	it.each([
		['#fff', true],
		['#ffffff', true],
		['#0d0e14', false],
		['#888', true],
		['#777', false],
		['white', false]
	])('background %s light: %s', (bg, light) => {
		expect(bandBackgroundIsLight(bg)).toBe(light);
	});
});
