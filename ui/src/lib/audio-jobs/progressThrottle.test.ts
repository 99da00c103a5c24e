// The progress throttle on a fake clock: the first event of a window at once, its latest at the
// window's end, the last event of a transfer always at once and never overwritten.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { progressThrottle } from './progressThrottle';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function recorder() {
	const seen: number[] = [];
	const t = progressThrottle<number>((v) => seen.push(v), (v) => v >= 100);
	return { seen, t };
}

describe('the progress throttle', () => {
	it('passes one event per 50 ms, the latest of each window', () => {
		const { seen, t } = recorder();
		for (let i = 1; i <= 20; i++) t.push(i);
		expect(seen).toEqual([1]);
		vi.advanceTimersByTime(50);
		expect(seen).toEqual([1, 20]);
		vi.advanceTimersByTime(50);
		expect(seen).toEqual([1, 20]);
		t.push(21);
		expect(seen).toEqual([1, 20, 21]);
	});

	it('passes the last event at once, and nothing held arrives after it', () => {
		const { seen, t } = recorder();
		t.push(10);
		t.push(50);
		t.push(100);
		vi.advanceTimersByTime(500);
		expect(seen).toEqual([10, 100]);
	});

	it('drops a held event when asked', () => {
		const { seen, t } = recorder();
		t.push(10);
		t.push(20);
		t.drop();
		vi.advanceTimersByTime(500);
		expect(seen).toEqual([10]);
	});

	it('hands 131,072 chunk events of a 1-GiB upload to the store about once per 50 ms', () => {
		const seen: number[] = [];
		const t = progressThrottle<number>((v) => seen.push(v), (v) => v === 131072);
		// 2 s of upload: 65.5 events per millisecond.
		for (let i = 1; i <= 131072; i++) {
			t.push(i);
			if (i % 65536 === 0 || i % 3277 === 0) vi.advanceTimersByTime(25);
		}
		expect(seen[seen.length - 1]).toBe(131072);
		expect(seen.length).toBeLessThan(60);
	});
});
