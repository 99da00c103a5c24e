import { describe, expect, it } from 'vitest';
import { StallWatch, type StallLook } from './stallWatch';

const playing = (currentTime: number): StallLook => ({ paused: false, seeking: false, ended: false, currentTime });

// Feeds looks every 500 ms and answers the times (ms) at which the watch asked for a reload.
function reloadsFor(looks: (at: number) => StallLook, untilMs: number): number[] {
	let now = 0;
	const watch = new StallWatch({ now: () => now, stallMs: 8000, minReloadGapMs: 30000 });
	const reloads: number[] = [];
	for (now = 0; now <= untilMs; now += 500) if (watch.observe(looks(now))) reloads.push(now);
	return reloads;
}

describe('the stall watch', () => {
	it.each([
		['a playing element whose time moves', (at: number) => playing(at / 1000), []],
		['a paused element standing still', () => ({ ...playing(3), paused: true }), []],
		['an element seeking for a long while', () => ({ ...playing(3), seeking: true }), []],
		['an element at its end', () => ({ ...playing(6), ended: true }), []],
		['a playing element stuck at 0.15 s', () => playing(0.15), [8000, 38000]],
		['an element that moves for 2 s then sticks', (at: number) => playing(Math.min(at, 2000) / 1000), [10000, 40000]]
	] as const)('%s', (_name, looks, expected) => {
		expect(reloadsFor(looks, 45000)).toEqual(expected);
	});

	it('starts counting again after a pause, and after a reset', () => {
		let now = 0;
		const watch = new StallWatch({ now: () => now, stallMs: 8000, minReloadGapMs: 30000 });
		watch.observe(playing(1));
		now = 7000;
		watch.observe({ ...playing(1), paused: true });
		now = 14000;
		expect(watch.observe(playing(1))).toBe(false);
		now = 15000;
		expect(watch.observe(playing(1))).toBe(true);
		now = 50000;
		watch.reset();
		now = 57000;
		expect(watch.observe(playing(1))).toBe(false);
	});
});
