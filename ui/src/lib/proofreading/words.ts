// Word rules of the proofreading: normalisation, the list version hash, role-name words and the
// spelling worker's cutting of a text into the words it checks.

/** Unicode NFC, trimmed, lower-cased. */
export function normalizeWord(word: string): string {
	return word.normalize('NFC').trim().toLowerCase();
}

/** Sorted by UTF-16 code unit, as the stored lists are. */
export function byCodeUnit(a: string, b: string): number {
	return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * FNV-1a over the UTF-16 code units of the list sorted by code unit and joined by single spaces,
 * written in base 36: it tags cached results with the lists they were computed with.
 */
export function listVersionHash(list: readonly string[]): string {
	const text = [...list].sort(byCodeUnit).join(' ');
	let hash = 2166136261;
	for (let i = 0; i < text.length; i++) {
		hash = Math.imul(hash ^ text.charCodeAt(i), 16777619) >>> 0;
	}
	return hash.toString(36);
}

export const SPELL_VERSION_BASE = 'fr-dict-3';
export const GRAMMAR_VERSION_BASE = 'lt6.6-jre17-fr1';

export const spellVersion = (dictWords: readonly string[]): string => `${SPELL_VERSION_BASE}:${listVersionHash(dictWords)}`;
export const grammarVersion = (ruleIds: readonly string[]): string => `${GRAMMAR_VERSION_BASE}:${listVersionHash(ruleIds)}`;

/** The parts of role names accepted as words: split at spaces, hyphens and apostrophes, more than one character. */
export function roleNameWords(names: readonly string[]): Set<string> {
	const out = new Set<string>();
	for (const name of names) {
		for (const part of String(name ?? '').split(/[\s\-'\u2018\u2019\u02BC]+/u)) {
			const w = normalizeWord(part);
			if ([...w].length > 1) out.add(w);
		}
	}
	return out;
}

// Apostrophes inside a word: the straight one and the typographic one (French text uses both;
// the dictionary reads the typographic one as the straight one).
const WORD = /\p{L}[\p{L}\p{M}'\u2019-]*/gu;
const ELIDED = new Set(['l', 'd', 'j', 'n', 'm', 't', 's', 'c', 'qu', 'lorsqu', 'puisqu', 'quoiqu', 'jusqu', 'presqu']);
const EDGES = /^['\u2019-]+|['\u2019-]+$/gu;

export interface CutWord {
	start: number;
	end: number;
	word: string;
}

/** The words of a text the dictionary is asked about, with their offsets. */
export function wordsToCheck(text: string): CutWord[] {
	const out: CutWord[] = [];
	for (const m of text.matchAll(WORD)) {
		let word = m[0];
		let start = m.index ?? 0;
		const apostrophe = word.search(/['\u2019]/u);
		if (apostrophe > 0 && ELIDED.has(word.slice(0, apostrophe).toLowerCase())) {
			start += apostrophe + 1;
			word = word.slice(apostrophe + 1);
		}
		const lead = word.length - word.replace(/^['\u2019-]+/u, '').length;
		start += lead;
		word = word.replace(EDGES, '');
		if (!word || /\d/.test(word)) continue;
		if (word.length > 1 && word === word.toUpperCase() && word !== word.toLowerCase()) continue;
		out.push({ start, end: start + word.length, word });
	}
	return out;
}

/** The spelling a dictionary lookup uses: typographic apostrophes as straight ones. */
export const lookupForm = (word: string): string => word.replace(/\u2019/gu, "'");

/** Lower case without accents: "Très" and "tres" read alike. */
export const foldAccents = (word: string): string => word.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

/**
 * Forms the dictionary accepts only as rare words (a verb "soirer") that a script nearly always
 * means as an everyday one: they are findings, with the everyday word as the first suggestion.
 */
export const RARELY_MEANT: ReadonlyMap<string, string> = new Map([
	['soire', 'soirée'],
	['soires', 'soirées']
]);
