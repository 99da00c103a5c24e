// What the "Correction" preferences show of the personal dictionary: the search-or-add field's
// candidate, the matching words and their groups by initial.
import { normalizeWord } from './words';

export interface WordGroup {
	initial: string;
	words: string[];
}

/** The first character upper-cased when it is a letter A-Z, À-Ö or Ø-Þ (once upper-cased), else "#". */
export function initialOf(word: string): string {
	const first = [...word][0];
	if (!first) return '#';
	const up = first.toUpperCase();
	return /^[A-ZÀ-ÖØ-Þ]$/u.test(up) ? up : '#';
}

/** Runs of consecutive words sharing an initial, in dictionary order. */
export function wordGroups(words: readonly string[]): WordGroup[] {
	const groups: WordGroup[] = [];
	for (const w of words) {
		const initial = initialOf(w);
		const last = groups[groups.length - 1];
		if (last && last.initial === initial) last.words.push(w);
		else groups.push({ initial, words: [w] });
	}
	return groups;
}

export interface DictionaryFieldView {
	query: string;
	candidate: string;
	addable: boolean;
	shown: string[];
}

export function dictionaryField(text: string, words: readonly string[]): DictionaryFieldView {
	const query = text.trim().toLowerCase();
	const candidate = normalizeWord(text);
	return {
		query,
		candidate,
		addable: candidate !== '' && !words.includes(candidate),
		shown: query ? words.filter((w) => w.includes(query)) : [...words]
	};
}

/** "0 mot", "1 mot", "2 mots". */
export const wordCount = (n: number): string => `${n} mot${n > 1 ? 's' : ''}`;
