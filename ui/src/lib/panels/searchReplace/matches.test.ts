import { describe, expect, it } from 'vitest';
import { phrase, seg } from '../../document/fixtures/builders';
import type { Phrase } from '../../document/types';
import { clampMatchIndex, findMatches, indexAfterReplace, nextMatchIndex, previousMatchIndex } from './matches';

const one = (id: string, start: number, ...texts: string[]) =>
	phrase({ id, startTime: start, endTime: start + 2, segments: texts.map((t, i) => seg(t, start + i * 0.5, start + i * 0.5 + 0.4)) });

describe('the matches of a search', () => {
	it.each([
		['"aa" in "aaaa" does not overlap', [one('p', 0, 'aaaa')], 'aa', [['p', 0, 0], ['p', 0, 2]]],
		['case is ignored', [one('p', 0, 'Le chat, le chien')], 'LE', [['p', 0, 0], ['p', 0, 9]]],
		['a text across two segments is not found', [one('p', 0, 'Bonjour ', 'Marie')], 'jour Ma', []],
		['segments in order, phrases by start', [one('late', 9, 'le'), one('early', 1, 'x', 'le le')], 'le', [['early', 1, 0], ['early', 1, 3], ['late', 0, 0]]],
		// "İ" lower-cases to two letters: offsets stay those of the original text.
		['a letter whose lower case is longer shifts nothing', [one('p', 0, 'İle le')], 'le', [['p', 0, 1], ['p', 0, 4]]],
		['an empty search finds nothing', [one('p', 0, 'abc')], '', []]
	])('%s', (_name, phrases, search, want) => {
		expect(findMatches(phrases, search).map((m) => [m.phraseId, m.segmentIndex, m.offset])).toEqual(want);
	});
});

describe('typing a search letter by letter', () => {
	it('finds what a search from scratch finds at every keystroke, and again once the phrases change', () => {
		const phrases = [one('a', 0, 'Répliquer', ' répète'), one('b', 3, 'RÉPLIQUE réplique'), one('c', 6, 'rien')];
		const fresh = (list: Phrase[], q: string) => findMatches([...list], q);
		for (const q of ['r', 'ré', 'rép', 'répl', 'réplique', 'répliquer', 'ré', 'rép']) expect(findMatches(phrases, q)).toEqual(fresh(phrases, q));
		const edited = [...phrases.slice(0, 2), one('c', 6, 'réplique')];
		expect(findMatches(edited, 'répl').map((m) => m.phraseId)).toEqual(['a', 'b', 'b', 'c']);
	});
});

describe('the current match', () => {
	it('is kept within the list and steps round both ways', () => {
		expect([clampMatchIndex(4, 0), clampMatchIndex(4, 3), clampMatchIndex(1, 3)]).toEqual([0, 2, 1]);
		expect([nextMatchIndex(2, 3), nextMatchIndex(0, 3), previousMatchIndex(0, 3), previousMatchIndex(2, 3)]).toEqual([0, 1, 2, 1]);
	});

	it('after a replacement moves past the matches the inserted text covers, and wraps past the last', () => {
		const at = (phraseId: string, offset: number) => ({ phraseId, segmentIndex: 0, offset });
		// "a" by "aa" in "a a": the new list holds 0, 1 (the inserted text) and 3.
		expect(indexAfterReplace([at('p', 0), at('p', 1), at('p', 3)], 0, at('p', 0), 2)).toBe(2);
		// "le" by "la" in "le le": the second "le" is now the first match.
		expect(indexAfterReplace([at('p', 3)], 0, at('p', 0), 2)).toBe(0);
		// The last match replaced: back to the first.
		expect(indexAfterReplace([at('p', 0)], 1, at('p', 3), 2)).toBe(0);
	});
});
