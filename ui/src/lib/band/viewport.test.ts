import { afterEach, describe, expect, it, vi } from 'vitest';
import { BandViewport, zoomSharedViewport } from './viewport';
import { IntervalTree } from './intervalTree';
import { createWindowFactorStore, windowFactor, resolutionScaleFrom, connectBandResolutionScale } from './resolutionScale';
import { ports, testing as storePortsTesting } from '$lib/state/ports';
import { appPreferences, defaultPreferences } from '$lib/state/preferences';
import { inkOn, isLightBackground, majorStep, readSidebarWidth, rgba, rulerLabel } from './geometry';

afterEach(() => {
	vi.useRealTimers();
	storePortsTesting.reset();
	appPreferences.set(defaultPreferences());
});

describe('BandViewport', () => {
	it.each([
		[null, -500, -120],
		[120, -500, -120],
		[null, 1e9, 100 * 60 - 800],
		[120, 1e9, 100 * 60 - 120]
	])('anchor %s: scrolling to %s stops at %s', (anchor, to, expected) => {
		const vp = new BandViewport({ pixelsPerSecond: 100, width: 800, totalDuration: 60 });
		vp.setPlayheadAnchor(anchor);
		vp.scrollTo(to);
		expect(vp.scrollOffset).toBe(anchor === null && to < 0 ? 0 : expected);
	});

	it('a band length that is not a number scrolls nowhere instead of to NaN', () => {
		for (const total of ['long', NaN, undefined, {}]) {
			const vp = new BandViewport({ pixelsPerSecond: 100, width: 800, totalDuration: total as number });
			vp.scrollTo(300);
			expect(vp.scrollOffset).toBe(0);
		}
	});

	it('moves its visible window only past one pixel of time', () => {
		const vp = new BandViewport({ pixelsPerSecond: 100, width: 800, totalDuration: 60 });
		vp.recomputeVisibility();
		expect([vp.visStart, vp.visEnd, vp.visibilityChanged]).toEqual([0, 8, true]);
		vp.acknowledgeVisibility();
		vp.scrollTo(0.9);
		vp.recomputeVisibility();
		expect([vp.visStart, vp.visibilityChanged]).toEqual([0, false]);
		vp.scrollTo(1.5);
		vp.recomputeVisibility();
		expect([vp.visStart, vp.visibilityChanged]).toEqual([0.015, true]);
	});

	it('zooms around x = 300 keeping the time under it, within 10..4000 px/s', () => {
		const before = { scrollOffset: 1000, pixelsPerSecond: 200, sidebarWidth: 128 };
		const t = (before.scrollOffset + 300) / before.pixelsPerSecond;
		for (const pps of [50, 900, 9000]) {
			const after = zoomSharedViewport(before, pps, 300);
			expect(after.pixelsPerSecond).toBe(Math.min(4000, pps));
			expect((after.scrollOffset + 300) / after.pixelsPerSecond).toBeCloseTo(t, 9);
		}
	});
});

describe('window factor', () => {
	it.each([
		[1920, 1080, 1],
		[3840, 2160, 2],
		[7680, 4320, 2.5],
		[3840, 1080, 1],
		[1280, 720, 1]
	])('%s × %s → %s', (w, h, f) => {
		expect(windowFactor(w, h)).toBe(f);
	});

	it('updates once, 150 ms after the last resize of a burst, and feeds the store port', () => {
		vi.useFakeTimers();
		let size = { width: 1920, height: 1080 };
		const listeners = new Set<() => void>();
		const store = createWindowFactorStore({ size: () => size, onResize: (l) => (listeners.add(l), () => listeners.delete(l)) });
		const seen: number[] = [];
		const off = store.subscribe((v) => seen.push(v));
		const disconnect = connectBandResolutionScale(resolutionScaleFrom(store));
		for (const w of [2400, 3000, 3840]) {
			size = { width: w, height: 2160 };
			listeners.forEach((l) => l());
			vi.advanceTimersByTime(100);
		}
		expect(seen).toEqual([1]);
		vi.advanceTimersByTime(50);
		expect(seen).toEqual([1, 2]);
		expect(ports.bandView.resolutionScale()).toBe(2);
		appPreferences.update((p) => ({ ...p, timelineResolutionFineTune: 1.25 }));
		expect(ports.bandView.resolutionScale()).toBe(2.5);
		appPreferences.update((p) => ({ ...p, timelineResolutionAdapt: false }));
		expect(ports.bandView.resolutionScale()).toBe(1);
		disconnect();
		off();
	});
});

describe('IntervalTree', () => {
	it('answers range and point queries, zero-length intervals included', () => {
		const t = new IntervalTree<string>();
		t.buildFromItems([
			{ start: 0, end: 2, value: 'a' },
			{ start: 1, end: 1, value: 'zero' },
			{ start: 2, end: 5, value: 'b' },
			{ start: 6, end: 7, value: 'c' }
		]);
		expect(t.queryRange(1, 2)).toEqual(['a', 'zero']);
		expect(t.queryRange(2, 6)).toEqual(['b']);
		expect(t.queryRange(5, 6)).toEqual([]);
		expect(t.queryPoint(1)).toEqual(['a', 'zero']);
		expect(t.queryPoint(2)).toEqual(['b']);
		expect(t.queryPoint(7)).toEqual([]);
	});

	it('keeps max up to date through inserts and removes', () => {
		const t = new IntervalTree<number>();
		t.buildFromItems([{ start: 5, end: 6, value: 1 }]);
		t.insert(1, 100, 2);
		t.insert(8, 9, 3);
		t.insert(5, 6, 4);
		expect(t.root!.max).toBe(100);
		expect(t.queryPoint(50)).toEqual([2]);
		expect(t.remove(1, 100, 2)).toBe(true);
		expect(t.remove(1, 100, 2)).toBe(false);
		expect(t.root!.max).toBe(9);
		expect(t.queryPoint(50)).toEqual([]);
		expect(t.remove(5, 6, 4)).toBe(true);
		expect(t.queryRange(0, 10)).toEqual([1, 3]);
		expect(t.size).toBe(2);
	});
});

describe('ruler steps and labels', () => {
	it.each([
		[200, 1, 1],
		[50, 1, 2],
		[1, 1, 120],
		[0.01, 1, 600],
		[100, 2, 2]
	])('%s px/s at chrome %s → major step %s', (pps, c, step) => {
		expect(majorStep(pps, c)).toBe(step);
	});

	it.each([
		[65, 1, '01:05'],
		[3725, 5, '1:02:05'],
		[1.5, 0.5, '00:01.5'],
		[1.25, 0.05, '00:01.25']
	])('%s s with step %s reads %s', (t, step, text) => {
		expect(rulerLabel(t, step)).toBe(text);
	});
});

describe('colours and stored widths', () => {
	it.each([
		['#ff8800', 0.5, 'rgba(255, 136, 0, 0.5)'],
		[0x0000ff, 1, 'rgba(0, 0, 255, 1)'],
		['red', 0.2, 'rgba(139, 92, 246, 0.2)'],
		['#abc', 1, 'rgba(139, 92, 246, 1)']
	])('%s at %s is %s', (color, alpha, text) => {
		expect(rgba(color, alpha)).toBe(text);
	});

	it('picks light backgrounds and the ink on role colours', () => {
		expect([isLightBackground('#faf9f6'), isLightBackground('#0d0e14')]).toEqual([true, false]);
		expect([inkOn('#ffff00'), inkOn('#0000ff')]).toEqual(['#000000', '#ffffff']);
	});

	it.each([
		[null, 128],
		['500', 320],
		['12', 80],
		['150.6', 151],
		['large', 128]
	])('a stored sidebar width %s reads %s', (stored, width) => {
		expect(readSidebarWidth({ getItem: () => stored })).toBe(width);
	});
});
