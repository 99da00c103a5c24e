import { describe, expect, it } from 'vitest';
import { clockDuration, frenchDurationText, hoursMinutes, minutesSeconds } from './durations';

describe('the duration forms', () => {
	it.each<[string, string, string, string, string]>([
		// seconds, French, French rounded, m:ss, clock
		['0', '0 s', '0 s', '0:00', '0:00'],
		['59.6', '59 s', '1 min 00 s', '0:59', '0:59'],
		['187', '3 min 07 s', '3 min 07 s', '3:07', '3:07'],
		['3600', '1 h 00 min', '1 h 00 min', '60:00', '1:00:00'],
		['4505.5', '1 h 15 min', '1 h 15 min', '75:05', '1:15:05'],
		['-5', '0 s', '0 s', '0:00', '0:00'],
		['NaN', '0 s', '0 s', '0:00', '0:00'],
		['Infinity', '0 s', '0 s', '0:00', '0:00']
	])('%s s', (s, french, rounded, mss, clock) => {
		const n = Number(s);
		expect(frenchDurationText(n)).toBe(french);
		expect(frenchDurationText(n, { round: true })).toBe(rounded);
		expect(minutesSeconds(n)).toBe(mss);
		expect(clockDuration(n)).toBe(clock);
	});

	it('rounds only when told', () => {
		expect([minutesSeconds(59.6), minutesSeconds(59.6, { round: true })]).toEqual(['0:59', '1:00']);
		expect([clockDuration(3599.5), clockDuration(3599.5, { round: true })]).toEqual(['59:59', '1:00:00']);
		expect(minutesSeconds(null)).toBe('0:00');
	});

	it.each([
		[3600, '1 h 00'],
		[4020, '1 h 07'],
		[3629.6, '1 h 00'],
		[7170, '2 h 00']
	])('%d s to the nearest minute reads %s', (s, text) => expect(hoursMinutes(s)).toBe(text));
});
