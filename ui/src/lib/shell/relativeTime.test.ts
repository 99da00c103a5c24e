import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { formatRelativeTime, relativeTimeClock } from './relativeTime';

const now = new Date(2026, 5, 10, 12, 0, 0);

describe('formatRelativeTime', () => {
	it.each([
		['a date after now', new Date(2026, 5, 10, 12, 5), "à l'instant"],
		['44 s earlier', new Date(2026, 5, 10, 11, 59, 16), "à l'instant"],
		['45 s earlier', new Date(2026, 5, 10, 11, 59, 15), 'il y a 1 min'],
		['59 min 59 s earlier', new Date(2026, 5, 10, 11, 0, 1), 'il y a 59 min'],
		['one hour earlier', new Date(2026, 5, 10, 11, 0, 0), 'il y a 1 h'],
		['23 h 59 earlier', new Date(2026, 5, 9, 12, 1), 'il y a 23 h'],
		['yesterday, a day ago', new Date(2026, 5, 9, 8, 5), 'hier 08:05'],
		['two days ago', new Date(2026, 5, 8, 9, 7), '8 juin 09:07'],
		['earlier this year', new Date(2026, 1, 3, 23, 40), '3 févr. 23:40'],
		['another year', new Date(2025, 11, 31, 10, 0), '31 déc. 2025']
	])('%s reads %s', (_what, date, relative) => {
		expect(formatRelativeTime(date, now).relative).toBe(relative);
	});

	it('gives the absolute time with the long month and " à ", and accepts ISO text', () => {
		expect(formatRelativeTime(new Date(2026, 7, 4, 9, 3), now).absolute).toBe('4 août 2026 à 09:03');
		expect(formatRelativeTime(new Date(2026, 5, 10, 11, 30).toISOString(), now)).toEqual({ relative: 'il y a 30 min', absolute: '10 juin 2026 à 11:30' });
	});

	it.each([['not a date'], [Number.NaN], [new Date('nope')]])('an invalid date %s gives two empty strings', (date) => {
		expect(formatRelativeTime(date as string, now)).toEqual({ relative: '', absolute: '' });
	});
});

describe('relativeTimeClock', () => {
	afterEach(() => vi.useRealTimers());

	it('ticks every 30 s while held, stops at the last release, and a second release counts once', () => {
		vi.useFakeTimers();
		vi.setSystemTime(new Date(2026, 0, 1, 10, 0, 0));
		const a = relativeTimeClock.hold();
		const b = relativeTimeClock.hold();
		expect(get(relativeTimeClock).getTime()).toBe(new Date(2026, 0, 1, 10, 0, 0).getTime());
		vi.advanceTimersByTime(30_000);
		const seen: number[] = [];
		const stop = relativeTimeClock.subscribe((d) => seen.push(d.getTime()));
		expect(seen).toEqual([new Date(2026, 0, 1, 10, 0, 30).getTime()]);
		stop();
		a();
		a();
		// b still holds: the second release of a did not take b's hold away.
		expect(relativeTimeClock.holders()).toBe(1);
		expect(vi.getTimerCount()).toBe(1);
		b();
		expect(relativeTimeClock.holders()).toBe(0);
		expect(vi.getTimerCount()).toBe(0);
		// Held again later: the value is set at once, not at the next tick.
		vi.setSystemTime(new Date(2026, 0, 1, 11, 0, 0));
		const c = relativeTimeClock.hold();
		expect(get(relativeTimeClock).getTime()).toBe(new Date(2026, 0, 1, 11, 0, 0).getTime());
		c();
	});
});
