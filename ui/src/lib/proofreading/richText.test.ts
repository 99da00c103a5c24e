import { describe, expect, it } from 'vitest';
import type { Phrase, Segment } from '../document/types';
import { formattingOfSegments, keepsSegmentTiming, phraseRuns, rebuildPhraseFromRuns, replaceInRuns, toggleRunFormat } from './richText';
import { applySuggestion } from './tabActions';

const seg = (text: string, startTime: number, endTime: number, extra: Partial<Segment> = {}): Segment => ({ text, startTime, endTime, ...extra });

function phrase(segments: Segment[], startTime = 1, endTime = 3): Phrase {
	return {
		id: 'p1',
		trackId: 0,
		startTime,
		endTime,
		startTC: '00:00:01:00',
		endTC: '00:00:03:00',
		text: segments.map((s) => s.text).join(''),
		formatting: { isBold: false, isItalic: false, hasUnderline: false },
		segments
	};
}

describe('rich-text helpers', () => {
	it('applying "été" to "éte" over two plain segments keeps both segments and their times', () => {
		const p = phrase([seg('Il a ', 1, 1.8), seg('éte là', 1.8, 3)]);
		const change = applySuggestion(p, { start: 5, end: 8, word: 'éte' }, 'été');
		expect(change).not.toBeNull();
		expect(change!.text).toBe('Il a été là');
		expect(change!.segments).toEqual([seg('Il a ', 1, 1.8), seg('été là', 1.8, 3)]);
		expect(change!.formatting).toEqual({ hasUnderline: false, isItalic: false, isBold: false });
	});

	it('a suggestion inside a bold word stays bold', () => {
		const p = phrase([seg('Un mott gras', 1, 3, { runs: [{ start: 3, end: 7, bold: true }] })]);
		const runs = replaceInRuns(phraseRuns(p), 3, 7, 'mot');
		expect(runs).toEqual([{ text: 'Un ' }, { text: 'mot', bold: true }, { text: ' gras' }]);
		const change = applySuggestion(p, { start: 3, end: 7, word: 'mott' }, 'mot')!;
		expect(change.text).toBe('Un mot gras');
		// Three runs for one old segment: each run becomes a segment, the bold one with its style.
		expect(change.segments.map((s) => [s.text, s.runs ?? []])).toEqual([
			['Un ', []],
			['mot', [{ start: 0, end: 3, bold: true }]],
			[' gras', []]
		]);
		expect(change.formatting.isBold).toBe(true);
	});

	it('a phrase whose text no longer holds the word is left alone', () => {
		expect(applySuggestion(phrase([seg('Bonjour', 1, 3)]), { start: 0, end: 6, word: 'Bonjur' }, 'Bonjour')).toBeNull();
	});

	it('the replacement takes the style of the first run it touches; emptied runs go', () => {
		const runs = [{ text: 'ab', italic: true as const }, { text: 'cd' }, { text: 'ef', bold: true as const }];
		expect(replaceInRuns(runs, 1, 5, 'X')).toEqual([{ text: 'aX', italic: true }, { text: 'f', bold: true }]);
		expect(replaceInRuns(runs, 2, 4, '')).toEqual([{ text: 'ab', italic: true }, { text: 'ef', bold: true }]);
	});

	it('same joined text keeps the segments and cuts the styles at their edges', () => {
		const old = [seg('ab', 0, 1, { bold: true }), seg('cd', 1, 2)];
		const runs = [{ text: 'a' }, { text: 'bc', underline: true as const }, { text: 'd' }];
		const r = rebuildPhraseFromRuns(runs, 0, 2, 'A', 'B', old);
		expect(r.segments).toEqual([seg('ab', 0, 1, { runs: [{ start: 1, end: 2, underline: true }] }), seg('cd', 1, 2, { runs: [{ start: 0, end: 1, underline: true }] })]);
		expect(r.formatting).toEqual({ hasUnderline: true, isItalic: false, isBold: false });
		expect([r.startTC, r.endTC]).toEqual(['A', 'B']);
	});

	it('otherwise the runs share the phrase time by their characters, the last ending at the end', () => {
		const old = [seg('ab', 0, 1), seg('cd', 1, 2), seg('ef', 2, 3)];
		const r = rebuildPhraseFromRuns([{ text: 'xyz' }, { text: 'w', italic: true }], 0, 4, '', '', old);
		expect(r.segments).toEqual([seg('xyz', 0, 3), seg('w', 3, 4, { runs: [{ start: 0, end: 1, italic: true }] })]);
		const outside = rebuildPhraseFromRuns([{ text: 'x' }, { text: 'cd' }], 0, 1.5, '', '', [seg('ab', 0, 1), seg('cd', 1, 2)]);
		expect(outside.segments.map((s) => [s.startTime, s.endTime])).toEqual([
			[0, 0.5],
			[0.5, 1.5]
		]);
	});

	it.each([
		['one text changed', [{ text: 'x' }, { text: 'cd' }], [seg('ab', 0, 1), seg('cd', 1, 2)], true],
		['two texts changed', [{ text: 'x' }, { text: 'y' }], [seg('ab', 0, 1), seg('cd', 1, 2)], false],
		['a count that differs', [{ text: 'abcd' }], [seg('ab', 0, 1), seg('cd', 1, 2)], false],
		['an old segment of two styles', [{ text: 'x' }, { text: 'cd' }], [seg('ab', 0, 1, { runs: [{ start: 0, end: 1, bold: true }] }), seg('cd', 1, 2)], false],
		['no segment', [{ text: 'x' }], [], false]
	])('keepsSegmentTiming: %s', (_name, runs, old, expected) => {
		expect(keepsSegmentTiming(runs, old)).toBe(expected);
	});

	it('phrase runs: one run without segments, the true flags only otherwise; formats toggle as a whole', () => {
		expect(phraseRuns({ text: 'Salut', segments: [] })).toEqual([{ text: 'Salut' }]);
		const p = phrase([seg('ab', 0, 1, { runs: [{ start: 0, end: 1, italic: true }] }), seg('cd', 1, 2, { bold: true })]);
		expect(phraseRuns(p)).toEqual([{ text: 'a', italic: true }, { text: 'b' }, { text: 'cd', bold: true }]);
		expect(toggleRunFormat(p, 'bold').every((r) => r.bold)).toBe(true);
		const allBold = phrase([seg('ab', 0, 1, { bold: true })]);
		expect(toggleRunFormat(allBold, 'bold')).toEqual([{ text: 'ab' }]);
		expect(formattingOfSegments(p.segments)).toEqual({ hasUnderline: false, isItalic: true, isBold: true });
	});
});
