import nspell from 'nspell';
import { describe, expect, it } from 'vitest';
import { spellingIssues } from './spellCore';

// A small Hunspell dictionary: enough to see the checker's verdicts and suggestions.
const AFF = 'SET UTF-8\nTRY esaitnrulodcpmévqfgbhàxèjyêzçôîâùûœ\nKEY azertyuiop|qsdfghjklm|wxcvbn\n';
const DIC = "6\nbonjour\northographe\nParis\naujourd'hui\nNantes\nrépliques\n";

describe('the spelling check of a text', () => {
	const speller = nspell(AFF, DIC);

	it('reports the words the dictionary refuses, with its suggestions, offsets in the text', () => {
		expect(spellingIssues("Bonjur, l'orthographe d'aujourd'hui à Nantua", new Set(['à']), speller)).toEqual([
			{ id: '0-6', start: 0, end: 6, word: 'Bonjur', type: 'spelling', suggestions: ['Bonjour'] },
			{ id: '38-44', start: 38, end: 44, word: 'Nantua', type: 'spelling', suggestions: ['Nantes'] }
		]);
	});

	it('accepts the words of the personal dictionary, whatever their case', () => {
		expect(spellingIssues('Nantua NANTUA nantua', new Set(['nantua']), speller)).toEqual([]);
	});

	it('reads a typographic apostrophe as the straight one', () => {
		expect(spellingIssues('aujourd’hui', new Set(), speller)).toEqual([]);
	});
});
