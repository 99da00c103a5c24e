import { describe, expect, it } from 'vitest';
import { backspaceAtStart, deleteAtEnd, pastedText, segmentsFromLines, splitTimeAt } from './textLines';

describe('in-place text lines', () => {
	it.each([
		['Backspace at a line start joins it to the previous', backspaceAtStart, ['ab', 'cd'], { line: 1, offset: 0 }, { lines: ['abcd'], caret: { line: 0, offset: 2 } }],
		['Backspace inside a line is left to the field', backspaceAtStart, ['ab', 'cd'], { line: 1, offset: 1 }, null],
		['Backspace on the first line does nothing', backspaceAtStart, ['ab'], { line: 0, offset: 0 }, null],
		['Delete at a line end joins the next one', deleteAtEnd, ['ab', 'cd'], { line: 0, offset: 2 }, { lines: ['abcd'], caret: { line: 0, offset: 2 } }],
		['Delete on the last line does nothing', deleteAtEnd, ['ab'], { line: 0, offset: 2 }, null]
	])('%s', (_, op, lines, caret, expected) => {
		expect(op({ lines, caret })).toEqual(expected);
	});

	it.each([
		['inside the first segment', 1, 10.5],
		['inside the second segment', 3, 12.5],
		['at a segment boundary', 2, null],
		['at the very start', 0, null],
		['past the end', 9, null]
	])('cuts at the caret %s', (_, index, time) => {
		const segs = [
			{ text: 'ab', startTime: 10, endTime: 11 },
			{ text: 'cd', startTime: 12, endTime: 13 }
		];
		expect(splitTimeAt(segs, index)).toBe(time);
	});

	it('turns each pasted line break into one space', () => {
		expect(pastedText('un\r\ndeux  \n\n  trois')).toBe('un deux trois');
	});

	const old = [
		{ text: 'Bonjour', startTime: 1, endTime: 2, runs: [{ start: 0, end: 3, bold: true as const }] },
		{ text: 'toi', startTime: 2, endTime: 3 }
	];
	it.each([
		['all-empty lines save one empty segment', ['', ' '], [{ text: '', startTime: 1, endTime: 3 }]],
		['unchanged lines keep their segments and styles', ['Bonjour', 'toi'], old],
		['a changed line keeps its times', ['Bonsoir', 'toi'], [{ ...old[0], text: 'Bonsoir' }, old[1]]],
		[
			'a merged line spans the phrase',
			['Bonjourtoi'],
			[{ text: 'Bonjourtoi', startTime: 1, endTime: 3 }]
		],
		[
			'a new line shares the span by characters',
			['ab', 'c', 'toi'],
			[
				{ text: 'ab', startTime: 1, endTime: 1 + 2 / 3 },
				{ text: 'c', startTime: 1 + 2 / 3, endTime: 2 },
				{ text: 'toi', startTime: 2, endTime: 3 }
			]
		]
	])('%s', (_, lines, expected) => {
		const got = segmentsFromLines(lines, old, 1, 3);
		expect(got.length).toBe(expected.length);
		got.forEach((s, i) => {
			expect(s.text).toBe(expected[i].text);
			expect(s.startTime).toBeCloseTo(expected[i].startTime, 9);
			expect(s.endTime).toBeCloseTo(expected[i].endTime, 9);
			if ('runs' in expected[i]) expect(s.runs).toEqual(expected[i].runs);
		});
	});
});
