import { describe, expect, it } from 'vitest';
import { NUDGE_SEC, presentFrameAgain } from './framePresent';

// An element that records the seeks asked of it; `settle` ends the last one as WebKit does.
function element(init: { time: number; paused?: boolean; seeking?: boolean; readyState?: number; duration?: number }) {
	const target = new EventTarget();
	const seeks: number[] = [];
	let time = init.time;
	const v = Object.assign(target, {
		paused: init.paused ?? true,
		seeking: init.seeking ?? false,
		readyState: init.readyState ?? 4,
		duration: init.duration ?? 60
	});
	Object.defineProperty(v, 'currentTime', {
		get: () => time,
		set: (t: number) => {
			time = t;
			seeks.push(t);
		}
	});
	const settle = () => target.dispatchEvent(new Event('seeked'));
	return { v: v as unknown as HTMLVideoElement, seeks, settle };
}

describe('the frame of a moved paused element', () => {
	it.each([
		['paused on a frame', { time: 2.4 }, [2.4 + NUDGE_SEC, 2.4]],
		['at the very end, nudged back', { time: 60, duration: 60 }, [60 - NUDGE_SEC, 60]],
		['at 0', { time: 0 }, [NUDGE_SEC, 0]],
		['playing: its next frame paints', { time: 2.4, paused: false }, []],
		['without a frame yet: the first one paints', { time: 0, readyState: 1 }, []],
		['seeking: the seek paints', { time: 2.4, seeking: true }, []]
	])('%s', (_name, init, expected) => {
		const { v, seeks, settle } = element(init);
		presentFrameAgain(v);
		settle();
		settle();
		expect(seeks).toHaveLength(expected.length);
		seeks.forEach((t, i) => expect(t).toBeCloseTo(expected[i], 9));
	});

	it('stays where another seek took it meanwhile', () => {
		const { v, seeks, settle } = element({ time: 2.4 });
		presentFrameAgain(v);
		v.currentTime = 9;
		settle();
		expect(seeks).toEqual([2.4 + NUDGE_SEC, 9]);
		expect(v.currentTime).toBe(9);
	});
});
