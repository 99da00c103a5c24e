import { describe, expect, it, vi } from 'vitest';
import { BandViewport } from './viewport';
import { BandViewportController, type ZoomHold } from './viewportController';
import type { FrameClock } from './layers';

function frameQueue() {
	const queue = new Map<number, (now: number) => void>();
	let next = 1;
	const frames: FrameClock = { request: (cb) => (queue.set(next, cb), next++), cancel: (id) => void queue.delete(id) };
	const run = () => {
		const cbs = [...queue.values()];
		queue.clear();
		cbs.forEach((cb) => cb(0));
	};
	return { frames, run, pending: () => queue.size };
}

function band(o: { pps?: number; width?: number; total?: number; anchor?: number } = {}) {
	const vp = new BandViewport({ pixelsPerSecond: o.pps ?? 100, width: o.width ?? 800, totalDuration: o.total ?? 60 });
	const f = frameQueue();
	const moved = vi.fn();
	const invalidate = vi.fn();
	const ctl = new BandViewportController({ vp, frames: f.frames, anchorX: () => o.anchor ?? 0, moved, invalidate });
	ctl.setZoom(vp.pixelsPerSecond, vp.totalDuration, { kind: 'offset' });
	return { vp, ctl, f, moved, invalidate };
}

describe('BandViewportController', () => {
	it.each([
		[100, 250, 400],
		[0, 80, 500],
		[800, 40, 1000]
	])('zooming at x = %s from %s to %s px/s keeps the time under the cursor', (x, from, to) => {
		const { vp, ctl } = band({ pps: from, total: 600 });
		ctl.scrollTo(1200);
		const before = vp.xToTime(x);
		ctl.setZoom(to, 600, { kind: 'pointer', x });
		expect(vp.pixelsPerSecond).toBe(to);
		expect(vp.xToTime(x)).toBeCloseTo(before, 9);
	});

	it.each<[string, ZoomHold, number]>([
		['the playhead stays at its anchor', { kind: 'playhead', time: 30 }, 30 * 200 - 136],
		['a shared offset is taken as given', { kind: 'shared', offset: 900 }, 900],
		['otherwise the offset stays', { kind: 'offset' }, 1000]
	])('a zoom change: %s', (_n, hold, expected) => {
		const { vp, ctl } = band({ pps: 100, anchor: 136 });
		ctl.scrollTo(1000);
		ctl.setZoom(200, 60, hold);
		expect(vp.scrollOffset).toBeCloseTo(expected, 9);
	});

	it('the first zoom it is told and a zoom that did not change move nothing but the clamp', () => {
		const vp = new BandViewport({ pixelsPerSecond: 100, width: 800, totalDuration: 60 });
		vp.scrollOffset = 99_999;
		const ctl = new BandViewportController({ vp, frames: frameQueue().frames, anchorX: () => 0, moved: () => {}, invalidate: () => {} });
		ctl.setZoom(100, 60, { kind: 'pointer', x: 400 });
		expect(vp.scrollOffset).toBe(60 * 100 - 800);
		ctl.setZoom(100, 60, { kind: 'shared', offset: 10 });
		expect(vp.scrollOffset).toBe(60 * 100 - 800);
	});

	it.each([
		['past the end', 1e9, null, 60 * 100 - 800],
		['before the start', -500, null, 0],
		['past the end, playhead anchored at 200', 1e9, 200, 60 * 100 - 200],
		['before the start, playhead anchored at 200', -500, 200, -200]
	])('scrolling %s stops at the band end', (_n, to, anchor, expected) => {
		const { vp, ctl, moved, invalidate } = band();
		vp.setPlayheadAnchor(anchor);
		ctl.scrollTo(to);
		expect(vp.scrollOffset).toBe(expected);
		expect(moved).toHaveBeenCalled();
		expect(invalidate).toHaveBeenCalled();
	});

	it('following the playhead brings it to the anchor, ignores half a pixel, and stops at the band end', () => {
		const { vp, ctl, moved } = band({ anchor: 136 });
		vp.setPlayheadAnchor(136);
		ctl.follow(10);
		expect(vp.scrollOffset).toBe(10 * 100 - 136);
		moved.mockClear();
		ctl.follow(10.004);
		expect(moved).not.toHaveBeenCalled();
		ctl.follow(75);
		expect(vp.scrollOffset).toBe(60 * 100 - 136);
	});

	it('wheel zoom steps of one frame are applied once, summed', () => {
		const { ctl, f } = band();
		const apply = vi.fn();
		ctl.queueZoomSteps(3, apply);
		ctl.queueZoomSteps(-1, apply);
		ctl.queueZoomSteps(4, apply);
		expect(f.pending()).toBe(1);
		f.run();
		expect(apply.mock.calls).toEqual([[6]]);
		ctl.queueZoomSteps(2, apply);
		ctl.queueZoomSteps(-2, apply);
		f.run();
		expect(apply).toHaveBeenCalledTimes(1);
		ctl.queueZoomSteps(1, apply);
		ctl.destroy();
		f.run();
		expect(apply).toHaveBeenCalledTimes(1);
	});

	it('a native scroll of the element moves the band instead', () => {
		const { vp, ctl } = band();
		const el = { scrollLeft: 120, scrollTop: 30 };
		ctl.absorbNativeScroll(el);
		expect(el).toEqual({ scrollLeft: 0, scrollTop: 0 });
		expect(vp.scrollOffset).toBe(120);
	});
});
