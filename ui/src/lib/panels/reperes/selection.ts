// The bookmarks and loops picked in the "Repères" tab: the band's multi-selection, whose other
// sets are kept as they are.
import { get } from 'svelte/store';
import { bandSelection } from '../../band/selection';

export type PickKind = 'bookmarkIds' | 'loopIds';

export function setPicked(kind: PickKind, ids: Iterable<string>): void {
	const s = get(bandSelection);
	bandSelection.set({ phraseIds: s.phraseIds, bookmarkIds: s.bookmarkIds, loopIds: s.loopIds, [kind]: ids });
}

export function togglePicked(kind: PickKind, id: string): void {
	const next = new Set(get(bandSelection)[kind]);
	if (next.has(id)) next.delete(id);
	else next.add(id);
	setPicked(kind, next);
}

/** Every id of the shown rows is picked. */
export function allPicked(picked: ReadonlySet<string>, shownIds: readonly string[]): boolean {
	return shownIds.length > 0 && shownIds.every((id) => picked.has(id));
}

/** "Tout sélectionner" adds the shown rows; "Désélectionner tout" takes them out. */
export function toggleAllPicked(kind: PickKind, shownIds: readonly string[]): void {
	const picked = get(bandSelection)[kind];
	const next = new Set(picked);
	if (allPicked(picked, shownIds)) for (const id of shownIds) next.delete(id);
	else for (const id of shownIds) next.add(id);
	setPicked(kind, next);
}
