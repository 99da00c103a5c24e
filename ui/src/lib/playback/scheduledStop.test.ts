import { describe, expect, it } from 'vitest';
import { reachScheduledStop, watchEveryFrame } from './scheduledStop';

function element(time: number, paused = false) {
	const seeks: number[] = [];
	let t = time;
	return {
		seeks,
		paused,
		get currentTime() {
			return t;
		},
		set currentTime(v: number) {
			t = v;
			seeks.push(v);
		},
		pause() {
			this.paused = true;
		}
	};
}

describe('scheduled stop', () => {
	it.each([
		// time, stop, stops, picture after, seeks
		[4.9, 5, false, 4.9, []],
		[5, 5, true, 5, []],
		[5.19, 5, true, 5, [5]]
	])('at %s with a stop at %s', (time, stop, stops, after, seeks) => {
		const m = element(time);
		expect(reachScheduledStop(m, stop)).toBe(stops);
		expect(m.paused).toBe(stops);
		expect(m.currentTime).toBe(after);
		expect(m.seeks).toEqual(seeks);
	});

	it('checks on every frame while active and stops when told', () => {
		const queue: (() => void)[] = [];
		const frames = { request: (cb: () => void) => queue.push(cb), cancel: () => {} };
		let checks = 0;
		let active = true;
		const stop = watchEveryFrame(() => checks++, () => active, frames);
		queue.shift()?.();
		queue.shift()?.();
		expect(checks).toBe(2);
		active = false;
		queue.shift()?.();
		expect(checks).toBe(3);
		expect(queue).toHaveLength(0);
		active = true;
		const again = watchEveryFrame(() => checks++, () => active, frames);
		again();
		queue.shift()?.();
		expect(checks).toBe(3);
		stop();
	});
});
