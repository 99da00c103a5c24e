import { describe, expect, it } from 'vitest';
import { hexToHsv, hsvToHex, normalizeHexColor, parseColorList, popoverZIndex, pushRecentColor, toggleSavedColor } from './colors';

describe('colour texts', () => {
	it.each([
		['#ABC', '#aabbcc'],
		['aabbcc', '#aabbcc'],
		[' #A1B2C3 ', '#a1b2c3'],
		['#abcd', null],
		['##abc', null],
		['#ggg', null],
		['', null]
	])('%j normalises to %j', (text, expected) => {
		expect(normalizeHexColor(text)).toBe(expected);
	});

	it.each([
		['#ff0000', { h: 0, s: 1, v: 1 }],
		['#00ff00', { h: 120, s: 1, v: 1 }],
		['#0000ff', { h: 240, s: 1, v: 1 }],
		['#ff00ff', { h: 300, s: 1, v: 1 }],
		['#000000', { h: 0, s: 0, v: 0 }],
		['not a colour', { h: 0, s: 0, v: 0 }]
	])('%s in HSV', (hex, hsv) => {
		expect(hexToHsv(hex)).toEqual(hsv);
	});

	it('HSV and back gives the same colour for every preset and odd hues', () => {
		for (const hex of ['#ffffff', '#9ca3af', '#ef4444', '#14b8a6', '#8b5cf6', '#ec4899', '#123456']) {
			const { h, s, v } = hexToHsv(hex);
			expect(hsvToHex(h, s, v)).toBe(hex);
		}
		expect(hsvToHex(720, 1, 1)).toBe('#ff0000');
		expect(hsvToHex(-120, 1, 1)).toBe('#0000ff');
	});
});

describe('colour lists', () => {
	it.each([
		[null, []],
		['not json', []],
		['{"a":1}', []],
		['["#FFF", 3, "bag", "00ff00"]', ['#ffffff', '#00ff00']]
	])('stored %j reads as %j', (stored, expected) => {
		expect(parseColorList(stored)).toEqual(expected);
	});

	it('a recent colour moves to the front without a copy, the list keeps 12', () => {
		const twelve = Array.from({ length: 12 }, (_, i) => `#0000${i.toString(16).padStart(2, '0')}`);
		const list = pushRecentColor(twelve, '#00000A');
		expect(list[0]).toBe('#00000a');
		expect(list.filter((c) => c === '#00000a')).toHaveLength(1);
		expect(pushRecentColor(twelve, '#ffffff')).toHaveLength(12);
		expect(pushRecentColor(twelve, 'nope')).toEqual(twelve);
	});

	it('saving a 25th colour drops the oldest; saving a saved colour removes it', () => {
		const full = Array.from({ length: 24 }, (_, i) => `#0000${i.toString(16).padStart(2, '0')}`);
		const more = toggleSavedColor(full, '#ffffff');
		expect(more).toHaveLength(24);
		expect(more[0]).toBe('#000001');
		expect(more.at(-1)).toBe('#ffffff');
		expect(toggleSavedColor(more, '#FFF')).not.toContain('#ffffff');
	});

	it.each([
		[['auto', '9800', 'auto'], 9801],
		[['auto', 'auto'], 50],
		[['10', '3'], 50],
		[[], 50]
	])('popover above %j at %i', (stack, z) => {
		expect(popoverZIndex(stack)).toBe(z);
	});
});
