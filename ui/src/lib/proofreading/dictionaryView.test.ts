import { describe, expect, it } from 'vitest';
import { dictionaryField, initialOf, wordCount, wordGroups } from './dictionaryView';

describe('the personal dictionary view', () => {
	it('groups 3d, avion and œuvre as "#", A and "#"', () => {
		expect(wordGroups(['3d', 'avion', 'œuvre'])).toEqual([
			{ initial: '#', words: ['3d'] },
			{ initial: 'A', words: ['avion'] },
			{ initial: '#', words: ['œuvre'] }
		]);
	});

	it.each([
		['éclair', 'É'],
		['zèbre', 'Z'],
		['øre', 'Ø'],
		['×', '#'],
		['', '#']
	])('the initial of %j is %s', (word, initial) => {
		expect(initialOf(word)).toBe(initial);
	});

	it('"Éclair " is addable and lands after the z words', () => {
		const words = ['avion', 'zèbre'];
		const field = dictionaryField('Éclair ', words);
		expect(field).toMatchObject({ candidate: 'éclair', addable: true, shown: [] });
		expect(wordGroups([...words, field.candidate].sort()).map((g) => g.initial)).toEqual(['A', 'Z', 'É']);
	});

	it('a word already present is not addable and lists the words containing it', () => {
		expect(dictionaryField('Avion', ['avion', 'avions', 'bateau'])).toMatchObject({ addable: false, shown: ['avion', 'avions'] });
		expect(dictionaryField('  ', ['avion'])).toMatchObject({ addable: false, shown: ['avion'] });
	});

	it('counts words in the singular up to one', () => {
		expect([0, 1, 2].map(wordCount)).toEqual(['0 mot', '1 mot', '2 mots']);
	});
});
