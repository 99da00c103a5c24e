import { describe, expect, it } from 'vitest';
import { grammarVersion, listVersionHash, normalizeWord, roleNameWords, spellVersion, wordsToCheck } from './words';

describe('word rules', () => {
	it('normalises to NFC, trimmed, lower case', () => {
		expect(normalizeWord('  E\u0301clair ')).toBe('éclair');
		expect(normalizeWord('NANTUA')).toBe('nantua');
	});

	it.each([
		[[], 'ztntfp'],
		[['nantua'], 'agy4ys'],
		[['b', 'a'], '4m7u2a'],
		[['a', 'b'], '4m7u2a'],
		[['z', 'é'], 'fj27ga']
	])('hashes %j as %s whatever its order', (list, hash) => {
		expect(listVersionHash(list)).toBe(hash);
	});

	it('tags the versions with the lists they were made with', () => {
		expect(spellVersion([])).toBe('fr-dict-3:ztntfp');
		expect(grammarVersion(['nantua'])).toBe('lt6.6-jre17-fr1:agy4ys');
	});

	it.each([
		["l'orthographe", [{ start: 2, end: 13, word: 'orthographe' }]],
		["aujourd'hui", [{ start: 0, end: 11, word: "aujourd'hui" }]],
		["Jusqu'ici, qu'il", [{ start: 6, end: 9, word: 'ici' }, { start: 14, end: 16, word: 'il' }]],
		['l’orthographe', [{ start: 2, end: 13, word: 'orthographe' }]],
		['ONU et TGV à Paris', [{ start: 4, end: 6, word: 'et' }, { start: 11, end: 12, word: 'à' }, { start: 13, end: 18, word: 'Paris' }]],
		["-bon- 'jour' A", [{ start: 1, end: 4, word: 'bon' }, { start: 7, end: 11, word: 'jour' }, { start: 13, end: 14, word: 'A' }]],
		['R2D2 peut-être', [{ start: 0, end: 1, word: 'R' }, { start: 2, end: 3, word: 'D' }, { start: 5, end: 14, word: 'peut-être' }]]
	])('cuts %j into the words it checks', (text, words) => {
		expect(wordsToCheck(text)).toEqual(words);
	});

	it('accepts the parts of role names longer than one character', () => {
		expect([...roleNameWords(['Jean-Baptiste O’Neil', "D'Artagnan", 'ʼAli'])].sort()).toEqual(['ali', 'artagnan', 'baptiste', 'jean', 'neil']);
	});
});
