import { describe, expect, it } from 'vitest';
import { inkOn, isLightBackground, parseHexColor, rgba, trackColorClass } from './geometry';

describe('light band backgrounds', () => {
	it.each([
		['#fff', true],
		['#FFF', true],
		['#ffffff', true],
		[' #faf9f6 ', true],
		['#888', true],
		['#777', false],
		['#0d0e14', false],
		['#000', false],
		[0xffffff, true],
		['white', false],
		['rgba(255, 255, 255, 1)', false],
		['#ffff', false],
		[null, false]
	])('%s is light: %s', (color, light) => {
		expect(isLightBackground(color)).toBe(light);
	});
});

describe('hex colours', () => {
	it.each([
		['#abc', false, null],
		['#abc', true, [170, 187, 204]],
		['#A0b1C2', false, [160, 177, 194]],
		['#A0b1C2', true, [160, 177, 194]],
		['abc', true, null],
		['#abcd', true, null]
	])('%s (short form read: %s) is %j', (color, short, rgb) => {
		expect(parseHexColor(color, short)).toEqual(rgb);
	});

	it('keeps role colours to six digits: a short one still paints as the fallback violet', () => {
		expect([rgba('#fff', 1), inkOn('#fff')]).toEqual(['rgba(139, 92, 246, 1)', '#ffffff']);
	});
});

describe('track colour classes', () => {
	it.each([
		['#4A90D9', 'bg-track-1'],
		['#45b7a0', 'bg-track-2'],
		['#C4A35A', 'bg-track-3'],
		['#8B5CF6', 'bg-track-4'],
		[' #ec4899 ', 'bg-track-5'],
		['#4A90D8', 'bg-gray-500'],
		['#fff', 'bg-gray-500'],
		['', 'bg-gray-500'],
		[undefined, 'bg-gray-500']
	])('%s → %s', (color, cls) => {
		expect(trackColorClass(color)).toBe(cls);
	});
});
