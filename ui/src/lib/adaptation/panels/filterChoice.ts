// The filter control's choices: a role or track filter as a list of ids, or null for all of them.
import { plural } from '../../text';
import type { IdFilter } from '../workFilter';

/**
 * The filter after an item's box was ticked or cleared. Every item chosen stores no filter, so
 * items added later are shown too.
 */
export function toggleFilterItem<T>(filter: IdFilter<T>, all: readonly T[], id: T, on: boolean): IdFilter<T> {
	const chosen = new Set(filter ?? all);
	if (on) chosen.add(id);
	else chosen.delete(id);
	const next = all.filter((x) => chosen.has(x));
	return next.length === all.length ? null : next;
}

/** "Adapter uniquement {name}": that item alone (no filter when it is the only one). */
export function onlyItem<T>(all: readonly T[], id: T): IdFilter<T> {
	return all.length === 1 && all[0] === id ? null : [id];
}

export type FilterKind = 'role' | 'track';

const WORDS = {
	role: { all: 'Tous les rôles', one: 'rôle' },
	track: { all: 'Toutes les pistes', one: 'piste' }
} as const;

/** The control's button: every item, the single chosen name, or "{n} rôles" / "{n} pistes". */
export function filterButtonLabel<T>(kind: FilterKind, filter: IdFilter<T>, nameOf: (id: T) => string): string {
	if (filter === null) return WORDS[kind].all;
	if (filter.length === 1) return nameOf(filter[0]);
	return `${filter.length} ${plural(filter.length, WORDS[kind].one)}`;
}

/** The summary inside the control: every item, or "{n} rôles" / "{n} pistes". */
export function filterSummary<T>(kind: FilterKind, filter: IdFilter<T>): string {
	return filter === null ? WORDS[kind].all : `${filter.length} ${plural(filter.length, WORDS[kind].one)}`;
}
