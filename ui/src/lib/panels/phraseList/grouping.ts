// Rows of the "Dialogues" tab: the filtered phrases grouped under the loops that hold them.
// Memoised on the identity of its four inputs, so a playhead tick or a selection change does not
// regroup thousands of phrases.
import type { Loop, Phrase } from '../../document/types';

export type PhraseRow =
	| { kind: 'loop'; key: string; loop: Loop; count: number }
	| { kind: 'loop-phrase'; key: string; phrase: Phrase; index: number; first: boolean; last: boolean }
	| { kind: 'phrase'; key: string; phrase: Phrase };

export interface PhraseGrouping {
	rows: PhraseRow[];
	/** The kept phrases in start order. */
	filtered: Phrase[];
	/** Phrase id → row index (loop headers have none). */
	rowOfPhrase: Map<string, number>;
}

const LOOP_HEADER_HEIGHT = 30;
const PHRASE_ROW_HEIGHT = 62;
export const rowHeight = (row: PhraseRow): number => (row.kind === 'loop' ? LOOP_HEADER_HEIGHT : PHRASE_ROW_HEIGHT);

function filterPhrases(phrases: readonly Phrase[], roleFilter: string, search: string): Phrase[] {
	const q = search.trim().toLowerCase();
	const kept = phrases.filter((p) => {
		if (roleFilter !== 'all' && p.roleId !== roleFilter) return false;
		if (!q) return true;
		return (p.text ?? '').toLowerCase().includes(q) || (p.startTC ?? '').includes(q) || (p.endTC ?? '').includes(q);
	});
	return kept.sort((a, b) => a.startTime - b.startTime);
}

export function groupPhrases(phrases: readonly Phrase[], loops: readonly Loop[], roleFilter: string, search: string): PhraseGrouping {
	const filtered = filterPhrases(phrases, roleFilter, search);
	const sortedLoops = [...loops].sort((a, b) => a.startTime - b.startTime);
	const members = new Map<string, Phrase[]>();
	type Group = { start: number; order: number; loopFirst: number; rows: PhraseRow[] };
	const groups: Group[] = [];
	const standalone: Phrase[] = [];
	// The phrases come in start order, so the loops that began before a phrase only grow and
	// the ones that ended before it never hold a later phrase: one sweep over both lists.
	let begun = 0;
	let firstLive = 0;
	for (const p of filtered) {
		while (begun < sortedLoops.length && sortedLoops[begun].startTime <= p.startTime) begun++;
		while (firstLive < begun && sortedLoops[firstLive].endTime <= p.startTime) firstLive++;
		let loop: Loop | null = null;
		for (let i = firstLive; i < begun; i++) {
			if (p.startTime < sortedLoops[i].endTime) {
				loop = sortedLoops[i];
				break;
			}
		}
		if (!loop) {
			standalone.push(p);
			continue;
		}
		const list = members.get(loop.id);
		if (list) list.push(p);
		else members.set(loop.id, [p]);
	}
	let order = 0;
	for (const loop of sortedLoops) {
		const list = members.get(loop.id);
		if (!list) continue;
		const rows: PhraseRow[] = [{ kind: 'loop', key: `lh:${loop.id}`, loop, count: list.length }];
		list.forEach((phrase, index) =>
			rows.push({ kind: 'loop-phrase', key: `lp:${phrase.id}`, phrase, index, first: index === 0, last: index === list.length - 1 })
		);
		groups.push({ start: loop.startTime, order: order++, loopFirst: 0, rows });
	}
	for (const phrase of standalone) {
		groups.push({ start: phrase.startTime, order: order++, loopFirst: 1, rows: [{ kind: 'phrase', key: `sp:${phrase.id}`, phrase }] });
	}
	groups.sort((a, b) => a.start - b.start || a.loopFirst - b.loopFirst || a.order - b.order);
	const rows: PhraseRow[] = [];
	const rowOfPhrase = new Map<string, number>();
	for (const g of groups) {
		for (const r of g.rows) {
			if (r.kind !== 'loop') rowOfPhrase.set(r.phrase.id, rows.length);
			rows.push(r);
		}
	}
	return { rows, filtered, rowOfPhrase };
}

/** `groupPhrases` remembering its last inputs by identity. */
export function memoGrouping(): typeof groupPhrases {
	let last: { args: [readonly Phrase[], readonly Loop[], string, string]; out: PhraseGrouping } | null = null;
	return (phrases, loops, roleFilter, search) => {
		if (last && last.args[0] === phrases && last.args[1] === loops && last.args[2] === roleFilter && last.args[3] === search) return last.out;
		const out = groupPhrases(phrases, loops, roleFilter, search);
		last = { args: [phrases, loops, roleFilter, search], out };
		return out;
	};
}

/** The role filter's options: the selectable roles, plus the current filter's role while it is no longer selectable. */
export function filterRoleOptions<R extends { id: string }>(selectable: readonly R[], sorted: readonly R[], current: string): R[] {
	if (current === 'all' || selectable.some((r) => r.id === current)) return [...selectable];
	const kept = sorted.find((r) => r.id === current);
	return kept ? [...selectable, kept] : [...selectable];
}

/** The phrases under the playhead, and the one to follow: the latest start, the first on a tie. */
export function playingPhrases(filtered: readonly Phrase[], time: number): { ids: Set<string>; target: Phrase | null } {
	const ids = new Set<string>();
	let target: Phrase | null = null;
	for (const p of filtered) {
		if (p.startTime > time) break;
		if (time < p.endTime) {
			ids.add(p.id);
			if (!target || p.startTime > target.startTime) target = p;
		}
	}
	return { ids, target };
}

/** Phrases between the anchor and the clicked one, inclusive, in list order; null when the anchor left the list. */
export function rangeBetween(filtered: readonly Phrase[], anchorId: string, id: string): string[] | null {
	const a = filtered.findIndex((p) => p.id === anchorId);
	const b = filtered.findIndex((p) => p.id === id);
	if (a < 0 || b < 0) return null;
	const [lo, hi] = a < b ? [a, b] : [b, a];
	return filtered.slice(lo, hi + 1).map((p) => p.id);
}
