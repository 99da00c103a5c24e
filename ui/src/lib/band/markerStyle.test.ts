import { describe, expect, it } from 'vitest';
import { markerLabel, markerPreset, normalizeBandMarkerStyle, isCustomMarkerStyle, markerInk, markerReach } from './markerStyle';

describe('marker style normalisation', () => {
	it.each([
		['"classic" reads as the pro preset', { mode: 'classic' }, markerPreset('pro')],
		['a string reads as the default preset', 'pro', markerPreset('velmaris')],
		['null reads as the default preset', null, markerPreset('velmaris')]
	])('%s', (_n, stored, expected) => {
		expect(normalizeBandMarkerStyle(stored)).toEqual(expected);
	});

	it.each([
		[{ color: '#ABCDEF' }, 'color', '#ABCDEF'],
		[{ color: '#abc' }, 'color', '#a78bfa'],
		[{ color: 'red' }, 'color', '#a78bfa'],
		[{ width: 9 }, 'width', 6],
		[{ width: '3' }, 'width', 2],
		[{ opacity: 0 }, 'opacity', 0.1],
		[{ line: 'double' }, 'line', 'double'],
		[{ line: 'dotted' }, 'line', 'single'],
		[{ showNumber: 'yes' }, 'showNumber', true]
	])('loops %j → %s %j', (loops, key, value) => {
		expect(normalizeBandMarkerStyle({ loops }).loops[key as 'color']).toBe(value);
	});

	it('draws single lines in "pro" and counts a changed preset as custom', () => {
		const s = normalizeBandMarkerStyle({ mode: 'pro', loops: { line: 'double', color: '#112233' } });
		expect(s.loops.line).toBe('single');
		expect(isCustomMarkerStyle(s)).toBe(true);
		expect(isCustomMarkerStyle(markerPreset('pro'))).toBe(false);
	});
});

describe('marker label, ink and reach', () => {
	const loops = markerPreset('velmaris').loops;
	it.each([
		['B007 once', { ...loops, showNumber: true, showTimecode: false }, { prefix: 'B' as const, number: 7, label: 'B007' }, 10, 'B007'],
		['own label after the number', { ...loops, showTimecode: false }, { prefix: 'B' as const, number: 12, label: 'Entrée' }, 10, 'B012 · Entrée'],
		['timecode alone', { ...loops, showNumber: false, showTimecode: true }, { prefix: 'P' as const, number: 1, label: '' }, 10, '01:00:10:00']
	])('%s', (_n, style, m, time, expected) => {
		expect(markerLabel(style, { ...m, time, fps: 25, offset: 3600 })).toBe(expected);
	});

	it.each([
		[{ color: 'auto' }, true, '#191919'],
		[{ color: 'auto' }, false, '#e8e5dd'],
		[{ color: '#123456' }, true, '#123456']
	])('ink of %j on light %s is %s', (part, light, ink) => {
		expect(markerInk({ ...loops, ...part }, light)).toBe(ink);
	});

	it.each([
		[2, 'single', 6],
		[6, 'double', 11],
		[4, 'double', 8]
	])('reach of width %s %s is %s', (width, line, reach) => {
		expect(markerReach({ ...loops, width, line: line as 'single' })).toBe(reach);
	});
});
