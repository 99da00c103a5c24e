// The rows of the "Repères" tab: bookmarks and loops sorted, filtered by the panel's search and
// filter, and the texts their rows show. The filters are memoised on the identity of their inputs,
// so a playhead tick or a selection change does not filter the lists again.
import type { Bookmark, Loop } from '../../document/types';

export type BookmarkFilter = 'all' | 'auto' | 'manual';

export const BOOKMARK_ROW_HEIGHT = 28;
export const LOOP_ROW_HEIGHT = 68;

export const isAutoBookmark = (b: Bookmark): boolean => b.source === 'auto';

/** "B" and the loop's number on three digits (more when it needs them). */
export function loopNumberText(n: number): string {
	return `B${String(Math.max(0, Math.trunc(Number.isFinite(n) ? n : 0))).padStart(3, '0')}`;
}

export function filterBookmarks(bookmarks: readonly Bookmark[], filter: BookmarkFilter, search: string): Bookmark[] {
	const q = search.trim().toLowerCase();
	return bookmarks
		.filter((b) => {
			if (filter === 'auto' && !isAutoBookmark(b)) return false;
			if (filter === 'manual' && isAutoBookmark(b)) return false;
			if (!q) return true;
			return (b.label ?? '').toLowerCase().includes(q) || (b.timecodeString ?? '').includes(q);
		})
		.sort((a, b) => a.timecode - b.timecode);
}

/** Loops by start; a search keeps those whose label or "b" + three-digit number holds it. */
export function filterLoops(loops: readonly Loop[], search: string): Loop[] {
	const q = (search ?? '').trim().toLowerCase();
	return loops
		.filter((l) => !q || (l.label ?? '').toLowerCase().includes(q) || loopNumberText(l.autoNumber).toLowerCase().includes(q))
		.sort((a, b) => a.startTime - b.startTime);
}

/** The counts of the filter pills: every bookmark, the automatic ones, the others. */
export function bookmarkCounts(bookmarks: readonly Bookmark[]): Record<BookmarkFilter, number> {
	const auto = bookmarks.filter(isAutoBookmark).length;
	return { all: bookmarks.length, auto, manual: bookmarks.length - auto };
}

/** "{s}s" with one decimal under a minute, else "{m}m{ss}s". */
export function loopDurationText(seconds: number): string {
	const d = Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
	if (d < 60) return `${d.toFixed(1)}s`;
	const whole = Math.floor(d);
	return `${Math.floor(whole / 60)}m${String(whole % 60).padStart(2, '0')}s`;
}

/** A function answering its last result while called again with the same arguments. */
export function memoByIdentity<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
	let last: { args: A; result: R } | null = null;
	return (...args: A) => {
		if (last && last.args.length === args.length && last.args.every((a, i) => a === args[i])) return last.result;
		const result = fn(...args);
		last = { args, result };
		return result;
	};
}
