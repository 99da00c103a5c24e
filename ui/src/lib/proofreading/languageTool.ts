// Reading LanguageTool's answer to a check: the grammar findings, without its spelling ones.
import type { StoredIssue } from './types';

const MAX_SUGGESTIONS = 5;

/** Findings of an answer (a JSON text, or already read); an unreadable answer gives none. */
export function grammarIssuesOf(text: string, answer: unknown): StoredIssue[] {
	let body: unknown = answer;
	if (typeof answer === 'string') {
		try {
			body = JSON.parse(answer);
		} catch {
			return [];
		}
	}
	const matches = (body as { matches?: unknown } | null)?.matches;
	if (!Array.isArray(matches)) return [];
	const out: StoredIssue[] = [];
	for (const m of matches) {
		if (!m || typeof m !== 'object') continue;
		const rule = (m.rule ?? {}) as { id?: unknown; issueType?: unknown };
		if (rule.issueType === 'misspelling') continue;
		const offset = Number(m.offset);
		const length = Number(m.length);
		if (!Number.isInteger(offset) || !Number.isInteger(length) || offset < 0 || length < 0) continue;
		const replacements = Array.isArray(m.replacements) ? m.replacements : [];
		const issue: StoredIssue = {
			start: offset,
			end: offset + length,
			word: text.slice(offset, offset + length),
			suggestions: replacements
				.slice(0, MAX_SUGGESTIONS)
				.map((r: { value?: unknown }) => r?.value)
				.filter((v: unknown): v is string => typeof v === 'string')
		};
		if (typeof m.message === 'string') issue.message = m.message;
		if (typeof rule.id === 'string') issue.ruleId = rule.id;
		out.push(issue);
	}
	return out;
}
