import { describe, expect, it } from 'vitest';
import { speedCurvePoints, voiceBars } from './videoStageModel';

describe('voice map', () => {
	// Ten bars of one second over a ten-second film.
	const voice = {
		duration: 10,
		lines: [
			{ start: 0, end: 1, color: '#f00', kept: true },
			{ start: 2.2, end: 2.5, color: '#0f0', kept: true },
			{ start: 2.5, end: 3, color: '#00f', kept: false }
		]
	};
	const bars = voiceBars(voice, 10);
	const ripple = (i: number) => 0.75 + 0.25 * Math.abs(Math.sin(1.7 * i + 0.3));
	it.each([
		[0, '#f00', true, 0.35 + 0.55 * 1 * ripple(0)],
		[1, null, true, 0],
		// The segment covering most of the bar wins: half of it, dimmed.
		[2, '#00f', false, 0.35 + 0.55 * (0.45 + 0.55 * 0.5) * ripple(2)]
	])('bar %i', (i, color, kept, height) => {
		expect(bars[i].color).toBe(color);
		expect(bars[i].kept).toBe(kept);
		expect(bars[i].voice).toBeCloseTo(height, 10);
	});
	it('gives every bar its music height and copes with a film of no length', () => {
		expect(bars.map((b) => b.music)).toEqual(bars.map((_b, i) => 0.14 + 0.08 * Math.abs(Math.sin(0.53 * i) + Math.sin(0.17 * i))));
		expect(voiceBars({ duration: 0, lines: voice.lines }, 4).map((b) => b.voice)).toEqual([0, 0, 0, 0]);
	});
});

describe('speed curve', () => {
	it('spans the box, the fastest sample at the top', () => {
		expect(speedCurvePoints([{ t: 1000, speed: 1 }, { t: 2000, speed: 2 }, { t: 3000, speed: 0.5 }], 100, 40)).toBe('0,20 50,0 100,30');
		expect(speedCurvePoints([{ t: 0, speed: 1 }], 100, 40)).toBe('');
	});
});
