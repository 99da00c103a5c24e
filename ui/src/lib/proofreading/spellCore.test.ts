import nspell from 'nspell';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { spellingIssues, type Speller } from './spellCore';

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

// The French dictionary the worker loads, on everyday lines of a script: [line, the words found
// with their first suggestion]. Compounds and elisions pass as the dictionary's own rules read
// them; a suggestion that only puts the accents back comes first.
describe('the French dictionary on everyday lines', () => {
	let french: Speller;
	beforeAll(() => {
		const folder = dirname(createRequire(import.meta.url).resolve('dictionary-fr'));
		french = nspell(readFileSync(join(folder, 'index.aff'), 'utf8'), readFileSync(join(folder, 'index.dic'), 'utf8'));
	}, 240_000);

	it.each<[string, [string, string][]]>([
		["Qu'est-ce qui se passe ?", []],
		['Qu’est-ce que tu racontes ?', []],
		['Est-ce que tu viens ce soir ?', []],
		["Peut-être qu'il viendra demain.", []],
		['« Non », dit-il en souriant.', []],
		["Y a-t-il quelqu'un ici ?", []],
		['A-t-elle compris ?', []],
		["Aujourd'hui, on part à la plage.", []],
		['Laisse-moi tranquille !', []],
		['Vas-y, dépêche-toi !', []],
		['Où est-ce que tu as mis les clés ?', []],
		["Je n'en peux plus, c'est fini.", []],
		["C'est tres gentil de ta part.", [['tres', 'très']]],
		['Tres bien, merci.', [['Tres', 'Très']]],
		['On se voit à la soire ?', [['soire', 'soirée']]],
		['Je suis deja en retard.', [['deja', 'déjà']]],
		["Il faut que j'aille a l'ecole.", [['ecole', 'école']]],
		['Tu as vu ca ?', [['ca', 'ça']]],
		['Quelle belle journee !', [['journee', 'journée']]],
		['Il est peut-etre parti.', [['peut-etre', 'peut-être']]],
		["Merci pour le cadeau, c'est genial !", [['genial', 'génial']]],
		['On se retrouve apres le film.', [['apres', 'après']]]
	])('%s', (line, expected) => {
		const found = spellingIssues(line, new Set(), french).map((i) => [i.word, i.suggestions[0]]);
		expect(found).toEqual(expected);
	});
});
