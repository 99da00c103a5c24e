// The spelling check of one text against a Hunspell checker: what the worker runs for a "check".
import type { WorkerIssue } from './types';
import { foldAccents, lookupForm, normalizeWord, RARELY_MEANT, wordsToCheck } from './words';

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
		if (accepted(form, known, speller)) continue;
		issues.push({ id: `${start}-${end}`, start, end, word, type: 'spelling', suggestions: suggestions(form, speller) });
	}
	return issues;
}

function accepted(form: string, known: ReadonlySet<string>, speller: Speller): boolean {
	if (RARELY_MEANT.has(form.toLowerCase())) return false;
	if (speller.correct(form)) return true;
	// The French dictionary breaks a word at its hyphens when the whole is not listed (its BREAK
	// rule, which Hunspell applies and nspell does not): "est-ce", "dit-il", "a-t-il" pass part by part.
	const parts = form.split('-');
	return parts.length > 1 && parts.every((p) => p !== '' && (known.has(normalizeWord(p)) || speller.correct(p)));
}

/**
 * The checker's suggestions, with the words that differ from the typed one only by accents first
 * ("tres" → "très"): the checker ranks those behind others, or leaves them out ("deja").
 */
function suggestions(form: string, speller: Speller): string[] {
	const everyday = RARELY_MEANT.get(form.toLowerCase());
	const fromChecker = speller.suggest(form);
	const folded = foldAccents(form);
	// Among those, the checker's own ranking first, then the fewest changed letters.
	const rank = (s: string) => (fromChecker.includes(s) ? fromChecker.indexOf(s) : fromChecker.length);
	const accentOnly = [...new Set([...fromChecker.filter((s) => foldAccents(s) === folded && s.toLowerCase() !== form.toLowerCase()), ...accentVariants(form, speller)])].sort((a, b) => rank(a) - rank(b));
	const ordered = [...(everyday ? [matchCase(everyday, form)] : []), ...accentOnly, ...fromChecker];
	return [...new Set(ordered)].filter((s) => s !== form).slice(0, MAX_SUGGESTIONS);
}

const ACCENTED: Record<string, string> = { a: 'àâä', e: 'éèêë', i: 'îï', o: 'ôö', u: 'ùûü', c: 'ç', y: 'ÿ' };
const MAX_CHANGES = 2;
const MAX_TRIES = 2000;

/** The spellings the checker accepts that change at most two letters' accents, fewest changes first. */
function accentVariants(form: string, speller: Speller): string[] {
	const letters = [...form];
	const options = letters.map((ch) => {
		const base = foldAccents(ch);
		const group = ACCENTED[base];
		if (!group) return [];
		const upper = ch !== ch.toLowerCase();
		return [...new Set([base, ...group])].map((c) => (upper ? c.toUpperCase() : c)).filter((c) => c !== ch);
	});
	const found: string[] = [];
	let tries = 0;
	let level: { letters: string[]; from: number }[] = [{ letters, from: 0 }];
	for (let changes = 1; changes <= MAX_CHANGES && tries < MAX_TRIES; changes++) {
		const next: typeof level = [];
		for (const { letters: current, from } of level) {
			for (let i = from; i < current.length; i++) {
				for (const c of options[i]) {
					if (++tries > MAX_TRIES) break;
					const candidate = [...current];
					candidate[i] = c;
					const text = candidate.join('');
					if (speller.correct(text)) found.push(text);
					next.push({ letters: candidate, from: i + 1 });
				}
			}
		}
		level = next;
	}
	return found;
}

const matchCase = (word: string, like: string): string => (like[0] && like[0] !== like[0].toLowerCase() ? word[0].toUpperCase() + word.slice(1) : word);
