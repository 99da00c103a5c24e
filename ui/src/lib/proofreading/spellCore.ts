// The spelling check of one text against a Hunspell checker: what the worker runs for a "check".
import type { WorkerIssue } from './types';
import { lookupForm, normalizeWord, wordsToCheck } from './words';

export interface Speller {
	correct(word: string): boolean;
	suggest(word: string): string[];
}

export const MAX_SUGGESTIONS = 5;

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
