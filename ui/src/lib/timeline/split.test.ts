import { describe, expect, it } from 'vitest';
import { findSplitPoint, type SplitInput } from './split';

// Monospace stand-in: every character is 10 px wide.
const measure = (t: string) => [...t].length * 10;

const base = (o: Partial<SplitInput> = {}): SplitInput => ({
	x: 0,
	blockWidth: 208,
	phraseStart: 10,
	phraseEnd: 12,
	segments: [
		{ text: 'abcd', startTime: 10, endTime: 11 },
		{ text: 'x', startTime: 11, endTime: 12 }
	],
	fontFamily: 'sans-serif',
	bold: false,
	italic: false,
	scaledPhraseHeight: 51,
	measure,
	...o
});

describe('the split tool', () => {
	it('cuts between the characters nearest the pointer', () => {
		// The first segment spans 4..104 px; "ab|cd" sits at 54 px.
		const p = findSplitPoint(base({ x: 55 }));
		expect(p).toMatchObject({ textIndex: 2 });
		expect(p!.time).toBeCloseTo(10.5, 9);
		expect(p!.x).toBeCloseTo(54, 9);
	});

	it.each([
		['within 0.05 s of a segment start', 4 + 0.04 * 100],
		['within 0.05 s of a segment end', 4 + 0.97 * 100],
		['on a one-character segment', 160]
	])('does nothing %s', (_, x) => {
		expect(findSplitPoint(base({ x }))).toBeNull();
	});

	it('counts the text index across the earlier segments', () => {
		const p = findSplitPoint(
			base({
				x: 4 + 150,
				segments: [
					{ text: 'abcd', startTime: 10, endTime: 11 },
					{ text: 'wxyz', startTime: 11, endTime: 12 }
				]
			})
		);
		expect(p).toMatchObject({ textIndex: 6 });
		expect(p!.time).toBeCloseTo(11.5, 9);
	});

	it('falls back to proportional cutting when nothing can be measured', () => {
		const p = findSplitPoint(base({ x: 4 + 75, measure: () => 0 }));
		expect(p).toMatchObject({ textIndex: 3 });
		expect(p!.time).toBeCloseTo(10.75, 9);
	});
});
