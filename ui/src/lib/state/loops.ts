import type { Loop } from '../document/types';

/**
 * Every loop's number is its rank from 1 in the order of start times, ties
 * kept in the order of the previous numbers. The list order is kept.
 */
export function renumberLoops(loops: readonly Loop[]): Loop[] {
	const ranked = loops
		.map((l, i) => ({ l, i }))
		.sort((a, b) => a.l.startTime - b.l.startTime || (a.l.autoNumber ?? 0) - (b.l.autoNumber ?? 0) || a.i - b.i);
	const rank = new Map<Loop, number>();
	ranked.forEach((r, k) => rank.set(r.l, k + 1));
	let changed = false;
	const out = loops.map((l) => {
		const n = rank.get(l)!;
		if (l.autoNumber === n) return l;
		changed = true;
		return { ...l, autoNumber: n };
	});
	return changed ? out : (loops as Loop[]);
}
