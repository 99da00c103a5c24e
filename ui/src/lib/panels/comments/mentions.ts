// Mentions in comment bodies: the query typed after an "@", the members it suggests, the text a
// chosen suggestion leaves, the mentions a sent body carries and the pieces a body is shown in.
// Names are matched exactly in bodies; suggestions compare names without case or accents.

export interface Member {
	userId: string;
	name: string;
}

/** A piece of a shown body: plain text, or "@name" naming a member. */
export interface BodySegment {
	text: string;
	/** Set on a mention. */
	userId?: string;
	name?: string;
}

export const COMMENT_MAX_LENGTH = 4000;
/** The length from which the composer shows its counter. */
const COMMENT_COUNTER_FROM = 3500;

const WORD_CHAR = /[\p{L}\p{N}]/u;

/** Whether `name` stands at `at` in `text` as a whole word (no letter or digit right after it). */
function nameAt(text: string, at: number, name: string): boolean {
	if (!text.startsWith(name, at)) return false;
	const next = String.fromCodePoint(text.codePointAt(at + name.length) ?? 32);
	return at + name.length >= text.length || !WORD_CHAR.test(next);
}

const named = (members: readonly Member[]) => members.filter((m) => typeof m.name === 'string' && m.name.length > 0);
const longestFirst = (members: readonly Member[]) => named(members).sort((a, b) => b.name.length - a.name.length);

/** The member named right after an "@" at `i`: the longest name that stands there as a whole word. */
function mentionAt(body: string, i: number, candidates: readonly Member[]): Member | undefined {
	return body[i] === '@' ? candidates.find((c) => nameAt(body, i + 1, c.name)) : undefined;
}

/** The body cut into plain text and mentions; the longest name that fits wins at each "@". */
export function splitMentions(body: string, members: readonly Member[]): BodySegment[] {
	if (!body) return [];
	const candidates = longestFirst(members);
	if (candidates.length === 0) return [{ text: body }];
	const out: BodySegment[] = [];
	let plain = '';
	let i = 0;
	while (i < body.length) {
		const m = mentionAt(body, i, candidates);
		if (!m) {
			plain += body[i++];
			continue;
		}
		if (plain) out.push({ text: plain });
		plain = '';
		out.push({ text: `@${m.name}`, userId: m.userId, name: m.name });
		i += 1 + m.name.length;
	}
	if (plain) out.push({ text: plain });
	return out;
}

/**
 * The ids of the members other than `currentUserId` that a sent body mentions, each once, read as
 * the body is shown: at each "@" the longest name standing there as a whole word, so that
 * "@Jean-Paul" mentions Jean-Paul and not also Jean.
 */
export function mentionedIds(body: string, members: readonly Member[], currentUserId: string | null): string[] {
	const candidates = longestFirst(members);
	const ids: string[] = [];
	for (let at = body.indexOf('@'); at >= 0; at = body.indexOf('@', at + 1)) {
		const m = mentionAt(body, at, candidates);
		if (m && m.userId !== currentUserId && !ids.includes(m.userId)) ids.push(m.userId);
	}
	return ids;
}

/**
 * The mention being typed before the caret: its "@" (at the start or after white space) and the
 * query after it, which does not start with a space and holds no white space but at most one space.
 */
export function mentionQueryAt(text: string, caret: number): { start: number; query: string } | null {
	const before = text.slice(0, caret);
	const start = before.lastIndexOf('@');
	if (start < 0 || (start > 0 && !/\s/u.test(before[start - 1]))) return null;
	const query = before.slice(start + 1);
	if (query.startsWith(' ') || /[^\S ]/u.test(query) || query.split(' ').length > 2) return null;
	return { start, query };
}

/** The text with `start..end` replaced by "@name " and the caret after that space. */
export function insertMention(text: string, start: number, end: number, name: string): { text: string; caret: number } {
	const inserted = `@${name} `;
	return { text: text.slice(0, start) + inserted + text.slice(end), caret: start + inserted.length };
}

/** Trimmed, lower-cased, without accents. */
export function foldForSearch(s: string): string {
	return s.trim().toLowerCase().normalize('NFD').replace(/\p{M}/gu, '');
}

/** The members other than the current user whose name holds the query (an empty query keeps all). */
export function filterMentionCandidates(members: readonly Member[], query: string, selfId: string | null): Member[] {
	const q = foldForSearch(query);
	return members.filter((m) => m.userId !== selfId && foldForSearch(m.name ?? '').includes(q));
}

/** A body can be sent when, trimmed, it is not empty and not longer than 4,000 characters. */
export function validCommentBody(text: string): boolean {
	const t = text.trim();
	return t.length > 0 && t.length <= COMMENT_MAX_LENGTH;
}

const frNumber = new Intl.NumberFormat('fr-FR');

/** "{n} / 4 000" from 3,500 characters on, else null. */
export function commentLengthCounter(length: number): string | null {
	return length >= COMMENT_COUNTER_FROM ? `${frNumber.format(length)} / ${frNumber.format(COMMENT_MAX_LENGTH)}` : null;
}
