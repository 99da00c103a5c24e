// The spelling check of one text against a Hunspell checker: what the worker runs for a "check".
import type { WorkerIssue } from './types';
import { lookupForm, normalizeWord, wordsToCheck } from './words';

export interface Speller {
	correct(word: string): boolean;
	suggest(word: string): string[];
}

export const MAX_SUGGESTIONS = 5;

/** Forms remembered by `memoSpeller`; past it the memo starts again (a script has far fewer). */
const MEMO_LIMIT = 100_000;

/**
 * The checker behind a memo of its answers. A script says the same words again and again, and
 * Hunspell's suggestions are its slow part: each form is looked up and suggested for once.
 */
export function memoSpeller(speller: Speller): Speller {
	const correct = new Map<string, boolean>();
	const suggestions = new Map<string, string[]>();
	const remember = <T>(memo: Map<string, T>, word: string, value: T): T => {
		if (memo.size >= MEMO_LIMIT) memo.clear();
		memo.set(word, value);
		return value;
	};
	return {
		correct: (word) => correct.get(word) ?? remember(correct, word, speller.correct(word)),
		suggest: (word) => [...(suggestions.get(word) ?? remember(suggestions, word, speller.suggest(word)))]
	};
}

/** Words neither in `known` (normalised) nor accepted by the checker, with its first suggestions. */
export function spellingIssues(text: string, known: ReadonlySet<string>, speller: Speller): WorkerIssue[] {
	const issues: WorkerIssue[] = [];
	for (const { start, end, word } of wordsToCheck(text)) {
		if (known.has(normalizeWord(word))) continue;
		const form = lookupForm(word);
		if (speller.correct(form)) continue;
		issues.push({ id: `${start}-${end}`, start, end, word, type: 'spelling', suggestions: speller.suggest(form).slice(0, MAX_SUGGESTIONS) });
	}
	return issues;
}
