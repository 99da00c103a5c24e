import { describe, expect, it } from 'vitest';
import { BandLayerScheduler, PlayheadClock, type BandLayers, type FrameClock } from './layers';
import { createRecordingContext } from './testing/recordingContext';
import { bandView } from './testing/bandFixture';

function fakeFrames() {
	const queue = new Map<number, (now: number) => void>();
	let next = 1;
	const frames: FrameClock = {
		request: (cb) => (queue.set(next, cb), next++),
		cancel: (id) => queue.delete(id)
	};
	return {
		frames,
		pending: () => queue.size,
		run() {
			const cbs = [...queue.values()];
			queue.clear();
			cbs.forEach((cb) => cb(0));
		}
	};
}

function scheduler() {
	const f = fakeFrames();
	const content = createRecordingContext();
	const playhead = createRecordingContext();
	const layers = {
		content: document.createElement('canvas'),
		contentCtx: content.ctx,
		playhead: document.createElement('canvas'),
		playheadCtx: playhead.ctx
	} as BandLayers;
	const painted: string[] = [];
	const vm = bandView();
	const s = new BandLayerScheduler({
		layers,
		getVM: () => vm,
		paintContent: () => painted.push('content'),
		paintPlayhead: () => painted.push('playhead'),
		frames: f.frames
	});
	return { s, f, painted };
}

describe('BandLayerScheduler', () => {
	it('paints the content once per invalidation, however many come before the frame', () => {
		const { s, f, painted } = scheduler();
		s.invalidateContent();
		s.invalidateContent();
		expect(f.pending()).toBe(1);
		f.run();
		expect(painted).toEqual(['content', 'playhead']);
		f.run();
		expect(painted).toEqual(['content', 'playhead']);
		expect(f.pending()).toBe(0);
	});

	it('repaints only the playhead on every frame while playing, and stops after', () => {
		const { s, f, painted } = scheduler();
		s.invalidateContent();
		f.run();
		painted.length = 0;
		s.setPlaying(true);
		f.run();
		f.run();
		f.run();
		expect(painted).toEqual(['playhead', 'playhead', 'playhead']);
		s.setPlaying(false);
		f.run();
		expect(f.pending()).toBe(0);
		s.destroy();
		s.invalidateContent();
		expect(f.pending()).toBe(0);
	});

	it('survives a painter that throws', () => {
		const f = fakeFrames();
		const rec = createRecordingContext();
		const vm = bandView();
		const s = new BandLayerScheduler({
			layers: { content: document.createElement('canvas'), contentCtx: rec.ctx, playhead: document.createElement('canvas'), playheadCtx: rec.ctx } as BandLayers,
			getVM: () => vm,
			paintContent: () => {
				throw new Error('boom');
			},
			paintPlayhead: () => {},
			frames: f.frames
		});
		const errors: unknown[] = [];
		const original = console.error;
		console.error = (...a: unknown[]) => errors.push(a);
		try {
			s.invalidateContent();
			expect(() => f.run()).not.toThrow();
		} finally {
			console.error = original;
		}
		expect(errors).toHaveLength(1);
	});
});

describe('PlayheadClock', () => {
	const media = (currentTime: number, extra: Partial<{ playbackRate: number; seeking: boolean; readyState: number }> = {}) => ({
		currentTime,
		playbackRate: 1,
		seeking: false,
		readyState: 4,
		...extra
	});

	it.each([
		// [element time at 100 ms, expected result]: within 0.12 s the prediction (10.1) is eased by 0.08 of the error.
		[10.15, 10.1 + 0.08 * 0.05],
		[10.05, 10.1 - 0.08 * 0.05],
		// Beyond 0.12 s the clock snaps to the element.
		[10.3, 10.3],
		[9.9, 9.9]
	])('at 100 ms with the element at %s it reads %s', (current, expected) => {
		const clock = new PlayheadClock();
		expect(clock.tick(0, media(10))).toBe(10);
		expect(clock.tick(100, media(current))).toBeCloseTo(expected, 9);
	});

	it('never goes backwards while playing forward, and snaps on seeking or a rate change', () => {
		const clock = new PlayheadClock();
		clock.tick(0, media(10));
		const a = clock.tick(10, media(10.01));
		// The element lags behind the prediction: the result holds still rather than go back.
		const b = clock.tick(10, media(9.95));
		expect(b).toBeGreaterThanOrEqual(a);
		expect(clock.tick(20, media(4, { seeking: true }))).toBe(4);
		expect(clock.tick(30, media(4.5, { playbackRate: 2 }))).toBe(4.5);
		clock.reset();
		expect(clock.tick(40, media(7))).toBe(7);
	});
});
