import { describe, expect, it } from 'vitest';
import {
	collapseSpaces,
	joinRuns,
	normalizeRuns,
	piecesFromRuns,
	replaceInPieces,
	runsFromPieces,
	segmentRuns,
	splitRuns,
	splitRunsByLengths,
	textFromPieces
} from './runs';
import type { Run, StyledPiece } from './types';

const piece = (text: string, s: Partial<StyledPiece> = {}): StyledPiece => ({
	text,
	bold: false,
	italic: false,
	underline: false,
	...s
});

describe('run normal form', () => {
	it.each<[string, Run[], number, Run[]]>([
		[
			'overlaps become disjoint spans with the union of styles',
			[{ start: 0, end: 5, bold: true }, { start: 3, end: 8, italic: true }],
			10,
			[{ start: 0, end: 3, bold: true }, { start: 3, end: 5, bold: true, italic: true }, { start: 5, end: 8, italic: true }]
		],
		['touching runs with the same styles fuse', [{ start: 0, end: 4, bold: true }, { start: 4, end: 9, bold: true }], 10, [{ start: 0, end: 9, bold: true }]],
		['reversed bounds are read in order', [{ start: 6, end: 2, bold: true }], 10, [{ start: 2, end: 6, bold: true }]],
		['a run past the end is cut at the text length', [{ start: 3, end: 40, underline: true }], 10, [{ start: 3, end: 10, underline: true }]],
		['a run without a style disappears', [{ start: 0, end: 4 }], 10, []],
		['a style written false counts as absent', [{ start: 0, end: 4, bold: false } as unknown as Run], 10, []],
		['an empty run disappears', [{ start: 4, end: 4, bold: true }], 10, []],
		['unsorted input comes out sorted', [{ start: 6, end: 8, italic: true }, { start: 0, end: 2, bold: true }], 10, [{ start: 0, end: 2, bold: true }, { start: 6, end: 8, italic: true }]]
	])('%s', (_name, runs, length, expected) => {
		expect(normalizeRuns(runs, length)).toEqual(expected);
	});

	it('agrees with a character-by-character reading on many overlapping runs', () => {
		let seed = 7;
		const rnd = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
		for (let round = 0; round < 50; round++) {
			const length = 1 + rnd(40);
			const runs: Run[] = Array.from({ length: rnd(12) }, () => ({
				start: rnd(length + 3) - 1,
				end: rnd(length + 3) - 1,
				...(rnd(2) ? { bold: true as const } : {}),
				...(rnd(2) ? { italic: true as const } : {}),
				...(rnd(3) === 0 ? { underline: true as const } : {})
			}));
			const flags = Array.from({ length }, (_, i) => {
				const on = (key: 'bold' | 'italic' | 'underline') =>
					runs.some((r) => r[key] && Math.max(0, Math.min(r.start, r.end)) <= i && i < Math.min(length, Math.max(r.start, r.end)));
				return `${on('bold') ? 'b' : ''}${on('italic') ? 'i' : ''}${on('underline') ? 'u' : ''}`;
			});
			const out = normalizeRuns(runs, length);
			const read = Array.from({ length }, (_, i) => {
				const r = out.find((x) => x.start <= i && i < x.end);
				return r ? `${r.bold ? 'b' : ''}${r.italic ? 'i' : ''}${r.underline ? 'u' : ''}` : '';
			});
			expect(read).toEqual(flags);
			for (let k = 1; k < out.length; k++) {
				expect(out[k].start).toBeGreaterThanOrEqual(out[k - 1].end);
				if (out[k].start === out[k - 1].end) expect(read[out[k].start]).not.toBe(read[out[k - 1].start]);
			}
		}
	});

	it('writes style keys only when true', () => {
		const [run] = normalizeRuns([{ start: 0, end: 3, bold: true, italic: false } as unknown as Run], 3);
		expect(Object.keys(run)).toEqual(['start', 'end', 'bold']);
	});
});

describe('runs of a segment', () => {
	it.each([
		['old bold flag over three characters', { text: 'abc', startTime: 0, endTime: 1, bold: true }, [{ start: 0, end: 3, bold: true }]],
		['old flag on an empty text', { text: '', startTime: 0, endTime: 1, bold: true }, []],
		['runs win over the old flags', { text: 'abcd', startTime: 0, endTime: 1, bold: true, runs: [{ start: 1, end: 2, italic: true as const }] }, [{ start: 1, end: 2, italic: true }]],
		['no style at all', { text: 'abc', startTime: 0, endTime: 1 }, []]
	])('%s', (_name, segment, expected) => {
		expect(segmentRuns(segment)).toEqual(expected);
	});
});

describe('pieces and runs', () => {
	it('pieces cover the whole text and give the runs back', () => {
		const runs: Run[] = [{ start: 2, end: 4, bold: true }, { start: 6, end: 8, italic: true }];
		const pieces = piecesFromRuns('abcdefghij', runs);
		expect(pieces.map((p) => p.text)).toEqual(['ab', 'cd', 'ef', 'gh', 'ij']);
		expect(textFromPieces(pieces)).toEqual({ text: 'abcdefghij', runs });
	});

	it('runs from pieces fuse neighbours with the same styles', () => {
		expect(runsFromPieces([piece('ab', { bold: true }), piece('cd', { bold: true }), piece('e')])).toEqual([
			{ start: 0, end: 4, bold: true }
		]);
	});
});

describe('split and join', () => {
	it.each<[string, Run[], number, number, [Run[], Run[]]]>([
		['italic across the cut', [{ start: 1, end: 5, italic: true }], 3, 6, [[{ start: 1, end: 3, italic: true }], [{ start: 0, end: 2, italic: true }]]],
		['cut at 0 keeps everything right', [{ start: 1, end: 2, bold: true }], 0, 4, [[], [{ start: 1, end: 2, bold: true }]]],
		['cut past the end is clamped', [{ start: 1, end: 2, bold: true }], 9, 4, [[{ start: 1, end: 2, bold: true }], []]]
	])('split: %s', (_n, runs, at, len, expected) => {
		expect(splitRuns(runs, at, len)).toEqual(expected);
	});

	it('join shifts the right runs and fuses at the seam', () => {
		expect(joinRuns([{ start: 1, end: 3, bold: true }], 3, [{ start: 0, end: 2, bold: true }], 4)).toEqual([
			{ start: 1, end: 5, bold: true }
		]);
	});

	it('split then join gives the original runs back', () => {
		const runs: Run[] = [{ start: 0, end: 4, bold: true }, { start: 4, end: 7, bold: true, underline: true }];
		const [l, r] = splitRuns(runs, 5, 9);
		expect(joinRuns(l, 5, r, 4)).toEqual(runs);
	});

	it('split by lengths rebases each part', () => {
		expect(splitRunsByLengths([{ start: 2, end: 7, bold: true }], [3, 3, 3])).toEqual([
			[{ start: 2, end: 3, bold: true }],
			[{ start: 0, end: 3, bold: true }],
			[{ start: 0, end: 1, bold: true }]
		]);
	});
});

describe('collapse spaces', () => {
	it.each<[string, StyledPiece[], boolean, boolean, string[]]>([
		['runs of white space become one', [piece('a  \t b')], false, false, ['a b']],
		['no doubled space across pieces', [piece('a '), piece(' b', { bold: true })], false, false, ['a ', 'b']],
		['trim at start drops a leading space', [piece(' a')], true, false, ['a']],
		['trim at end drops the trailing space and an emptied piece', [piece('a'), piece(' ', { bold: true })], false, true, ['a']],
		['empty pieces are dropped', [piece(''), piece('x')], false, false, ['x']]
	])('%s', (_n, pieces, ts, te, expected) => {
		expect(collapseSpaces(pieces, ts, te).map((p) => p.text)).toEqual(expected);
	});
});

describe('replacing inside styled pieces', () => {
	it('the replacement takes the style of the first piece it touches', () => {
		const pieces = [piece('Le '), piece('chat', { bold: true }), piece(' noir')];
		// " ch" starts in the plain piece: the replacement is plain.
		expect(textFromPieces(replaceInPieces(pieces, 2, 3, 'XY'))).toEqual({
			text: 'LeXYat noir',
			runs: [{ start: 4, end: 6, bold: true }]
		});
		// "cha" starts in the bold piece: the replacement is bold.
		expect(textFromPieces(replaceInPieces(pieces, 3, 3, 'XY'))).toEqual({
			text: 'Le XYt noir',
			runs: [{ start: 3, end: 6, bold: true }]
		});
	});

	it('pieces left empty disappear and the runs stay inside the text', () => {
		const pieces = [piece('ab'), piece('cd', { italic: true }), piece('ef')];
		const out = replaceInPieces(pieces, 1, 4, '');
		expect(out.map((p) => p.text)).toEqual(['a', 'f']);
		expect(runsFromPieces(out)).toEqual([]);
	});
});
