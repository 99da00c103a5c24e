// Reading the proofreading files: the personal dictionary, the ignored rules and a project's cache.
// Whatever cannot be read counts as empty.
import type { CacheEntry, IgnoredRule, StoredIssue } from './types';

function parsed(text: string | null): unknown {
	if (text === null) return null;
	try {
		return JSON.parse(text);
	} catch {
		return null;
	}
}

/** `settings/custom-dictionary.json`: only the strings of the array. */
export function readWordList(text: string | null): string[] {
	const value = parsed(text);
	return Array.isArray(value) ? value.filter((w): w is string => typeof w === 'string') : [];
}

/** `settings/ignored-grammar-rules.json`: entries need a string `ruleId`; a missing label is the id. */
export function readIgnoredRules(text: string | null): IgnoredRule[] {
	const value = parsed(text);
	if (!Array.isArray(value)) return [];
	const out: IgnoredRule[] = [];
	const seen = new Set<string>();
	for (const e of value) {
		if (!e || typeof e.ruleId !== 'string' || !e.ruleId || seen.has(e.ruleId)) continue;
		seen.add(e.ruleId);
		out.push({ ruleId: e.ruleId, label: typeof e.label === 'string' ? e.label : e.ruleId });
	}
	return out;
}

export interface CacheFile {
	spellVersion: string;
	grammarVersion: string;
	entries: Record<string, CacheEntry>;
}

function readIssues(value: unknown): StoredIssue[] | undefined {
	if (!Array.isArray(value)) return undefined;
	const out: StoredIssue[] = [];
	for (const i of value) {
		if (!i || !Number.isInteger(i.start) || !Number.isInteger(i.end) || typeof i.word !== 'string') continue;
		const issue: StoredIssue = {
			start: i.start,
			end: i.end,
			word: i.word,
			suggestions: Array.isArray(i.suggestions) ? i.suggestions.filter((s: unknown): s is string => typeof s === 'string') : []
		};
		if (typeof i.message === 'string') issue.message = i.message;
		if (typeof i.ruleId === 'string') issue.ruleId = i.ruleId;
		out.push(issue);
	}
	return out;
}

/** A project's cache file; `entries` that is not an object counts as empty, a missing version as "". */
export function readCacheFile(text: string | null): CacheFile {
	const value = parsed(text) as Record<string, unknown> | null;
	const file: CacheFile = {
		spellVersion: typeof value?.spellVersion === 'string' ? value.spellVersion : '',
		grammarVersion: typeof value?.grammarVersion === 'string' ? value.grammarVersion : '',
		// No prototype: a phrase text may be any key, "__proto__" included.
		entries: Object.create(null) as Record<string, CacheEntry>
	};
	const entries = value?.entries;
	if (!entries || typeof entries !== 'object' || Array.isArray(entries)) return file;
	for (const [phraseText, raw] of Object.entries(entries as Record<string, unknown>)) {
		if (!raw || typeof raw !== 'object') continue;
		const entry: CacheEntry = {};
		const s = readIssues((raw as CacheEntry).s);
		const g = readIssues((raw as CacheEntry).g);
		if (s) entry.s = s;
		if (g) entry.g = g;
		if (entry.s || entry.g) file.entries[phraseText] = entry;
	}
	return file;
}
