// The matches of the search panel: every occurrence of the search text in the segments of the
// phrases, phrases by start time. Offsets are those of the original texts, found by the same
// matcher as "Remplacer tout", so one replacement and all of them touch the same letters.
import type { Phrase } from '../../document/types';
import { findOccurrences } from '../../state/phraseTextOps';

export interface SearchMatch {
	phraseId: string;
	segmentIndex: number;
	offset: number;
}

// Each keystroke searches the same phrase list again: its order by start is kept per list.
const byStart = new WeakMap<readonly Phrase[], Phrase[]>();

function inStartOrder(phrases: readonly Phrase[]): Phrase[] {
	let ordered = byStart.get(phrases);
	if (!ordered) {
		ordered = [...phrases].sort((a, b) => a.startTime - b.startTime);
		byStart.set(phrases, ordered);
	}
	return ordered;
}

// Typing goes letter by letter: a segment without the search text holds no longer text that
// starts with it, so a search that extends the previous one over the same phrases reads only the
// segments where that one matched.
let last: { phrases: readonly Phrase[]; search: string; candidates: Candidates } | null = null;

/** The segments where a search matched, in list order: their phrases and indices side by side. */
interface Candidates {
	phrases: Phrase[];
	segments: number[];
}

export function findMatches(phrases: readonly Phrase[], search: string): SearchMatch[] {
	if (!search) return [];
	const out: SearchMatch[] = [];
	const found: Candidates = { phrases: [], segments: [] };
	if (last !== null && last.phrases === phrases && last.search !== '' && search.startsWith(last.search)) {
		const c = last.candidates;
		for (let i = 0; i < c.phrases.length; i++) scanSegment(c.phrases[i], c.segments[i], search, out, found);
	} else {
		for (const p of inStartOrder(phrases)) {
			if (!Array.isArray(p.segments)) continue;
			for (let s = 0; s < p.segments.length; s++) scanSegment(p, s, search, out, found);
		}
	}
	last = { phrases, search, candidates: found };
	return out;
}

function scanSegment(p: Phrase, segmentIndex: number, search: string, out: SearchMatch[], found: Candidates): void {
	const hits = findOccurrences(p.segments[segmentIndex].text ?? '', search);
	if (hits.length === 0) return;
	found.phrases.push(p);
	found.segments.push(segmentIndex);
	for (let k = 0; k < hits.length; k++) out.push({ phraseId: p.id, segmentIndex, offset: hits[k] });
}

/** The current index kept within the list: 0 when it is empty, the last one when it shrank below. */
export function clampMatchIndex(index: number, count: number): number {
	if (count <= 0) return 0;
	return Math.min(Math.max(0, index), count - 1);
}

export const nextMatchIndex = (index: number, count: number): number => (count <= 0 ? 0 : (index + 1) % count);
export const previousMatchIndex = (index: number, count: number): number => (count <= 0 ? 0 : (index - 1 + count) % count);

/**
 * The index after one replacement, in the new list: past every match of the same segment that
 * starts before the end of the inserted text, back to 0 past the end of the list.
 */
export function indexAfterReplace(matches: readonly SearchMatch[], index: number, replaced: SearchMatch, insertedLength: number): number {
	const end = replaced.offset + insertedLength;
	let i = Math.max(0, index);
	while (
		i < matches.length &&
		matches[i].phraseId === replaced.phraseId &&
		matches[i].segmentIndex === replaced.segmentIndex &&
		matches[i].offset < end
	)
		i++;
	return i >= matches.length ? 0 : i;
}
