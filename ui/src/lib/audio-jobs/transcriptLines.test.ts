// Grouping a transcript's words into lines and cutting a line into band segments.
import { describe, expect, it } from 'vitest';
import { cutWords, groupLines, piecesToSegments, secondsPerSegment, wordsOf, type TranscriptWord } from './transcriptLines';

const w = (text: string, startMs: number, endMs: number, speakerId = 'A'): TranscriptWord => ({ text, startMs, endMs, speakerId });

/** Words of even length laid one after the other, `gap` ms apart. */
function run(count: number, durationMs: number, gap = 0, text = 'mot'): TranscriptWord[] {
	return Array.from({ length: count }, (_, i) => w(text, i * (durationMs + gap), i * (durationMs + gap) + durationMs));
}

describe('the words of a result', () => {
	it.each([
		['version 3 words', { version: 3, words: [{ text: 'a', startMs: 0, endMs: 10, speakerId: 1 }] }, [['a', '1']]],
		['version 2 phrases take their speaker', { version: 2, phrases: [{ speakerId: 'S2', words: [{ text: 'b', startMs: 0, endMs: 5 }] }] }, [['b', 'S2']]],
		['another version reads its segments', { version: 9, segments: [{ text: 'c', startMs: 1, endMs: 2, speakerId: 'X' }] }, [['c', 'X']]],
		['nothing usable', { version: 3 }, []]
	])('%s', (_name, result, expected) => {
		expect(wordsOf(result).map((x) => [x.text, x.speakerId])).toEqual(expected);
	});
});

describe('grouping words into lines', () => {
	it.each([
		['a pause over 400 ms', [w('un', 0, 200), w('deux', 601, 800)], ['un', 'deux']],
		['a pause of exactly 400 ms keeps the line', [w('un', 0, 200), w('deux', 600, 800)], ['un deux']],
		['a full stop 100 ms before the next word', [w('Fin.', 0, 300), w('Puis', 400, 700)], ['Fin.', 'Puis']],
		['a question mark closed by a guillemet', [w('Vraiment ?»', 0, 300), w('Oui', 350, 700)], ['Vraiment ?»', 'Oui']],
		['a comma does not end a sentence', [w('Bon,', 0, 300), w('alors', 350, 700)], ['Bon, alors']],
		['another speaker', [w('moi', 0, 300, 'A'), w('toi', 310, 600, 'B')], ['moi', 'toi']]
	])('%s', (_name, words, texts) => {
		expect(groupLines(words, 'fr').map((l) => l.text)).toEqual(texts);
	});

	it('joins the words of a language without spaces with nothing', () => {
		expect(groupLines([w('こんにちは', 0, 300), w('世界', 310, 600)], 'ja').map((l) => l.text)).toEqual(['こんにちは世界']);
	});

	it('holds a short line to 300 ms, never past the same speaker’s next line', () => {
		const lines = groupLines([w('Oui.', 0, 120), w('Non.', 1120, 1600), w('Ah.', 2000, 2050, 'B'), w('Bien', 2200, 2600, 'B')], 'fr');
		expect(lines.map((l) => [l.startMs, l.endMs])).toEqual([
			[0, 300],
			[1120, 1600],
			[2000, 2200],
			[2200, 2600]
		]);
		expect(lines[0].words[0].endMs).toBe(300);
	});
});

describe('cutting a line into segments', () => {
	it('gives no segment for no word and one for one word', () => {
		expect(cutWords([], 1)).toEqual([]);
		expect(cutWords([w('seul', 0, 900)], 0.5)).toHaveLength(1);
	});

	it('breaks at every pause over 250 ms', () => {
		const words = [w('un', 0, 300), w('deux', 560, 900), w('trois', 950, 1200)];
		expect(cutWords(words, 100).map((p) => p.map((x) => x.text))).toEqual([['un'], ['deux', 'trois']]);
	});

	it('wants round(line / r) − 1 breaks: a 4-second line at density 0.5 becomes four pieces', () => {
		expect(secondsPerSegment(0.5)).toBeCloseTo(0.95);
		// Eight 500-ms words with small gaps, each gap scoring above the floor.
		const words = run(8, 480, 20);
		expect(cutWords(words, secondsPerSegment(0.5))).toHaveLength(4);
	});

	it('prefers the boundary after weak punctuation among equal gaps', () => {
		const words = [w('alors', 0, 400), w('voilà,', 450, 850), w('bon', 900, 1300), w('fin', 1350, 1750)];
		expect(cutWords(words, 1.0).map((p) => p.length)).toEqual([2, 2]);
	});

	it('splits a 9-word line without gaps at its first best boundary because it has more than 7 words', () => {
		// Equal scores: the first allowed boundary (both sides at least 250 ms) is after the second word.
		expect(cutWords(run(9, 200), 100).map((p) => p.length)).toEqual([2, 7]);
	});

	it('never leaves a piece under 250 ms', () => {
		const pieces = cutWords(run(12, 100, 30), 0.5);
		for (const p of pieces) expect(p[p.length - 1].endMs - p[0].startMs).toBeGreaterThanOrEqual(250);
	});

	it('offsets the segments and keeps a trailing space except on the last, but not for Japanese', () => {
		const pieces = [[w('un', 0, 500)], [w('deux', 600, 1000)]];
		expect(piecesToSegments(pieces, 10, 'fr')).toEqual([
			{ text: 'un ', startTime: 10, endTime: 10.5 },
			{ text: 'deux', startTime: 10.6, endTime: 11 }
		]);
		expect(piecesToSegments(pieces, 0, 'ja').map((s) => s.text)).toEqual(['un', 'deux']);
	});
});
