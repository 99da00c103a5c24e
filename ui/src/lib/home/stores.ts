// State of the home page that outlives one showing of it.
import { derived, writable } from 'svelte/store';
import { appPreferences } from '../state/preferences';
import { statusCatalogue, visibleStatuses } from '../state/statuses';
import type { GridFit } from './firstBatch';
import type { Series } from './seriesModel';

export const catalogueStore = derived(appPreferences, (p) => statusCatalogue(p.statusOverrides, p.customStatuses));
export const visibleCatalogue = derived(catalogueStore, (c) => visibleStatuses(c));

export type BrokenReason = 'missing' | 'unreadable';
/** Projects whose file is gone or could not be read; never persisted. */
export const brokenProjects = writable<Record<string, BrokenReason>>({});

export function markBroken(id: string, reason: BrokenReason | null): void {
	brokenProjects.update((m) => {
		if (reason === null) {
			if (!(id in m)) return m;
			const next = { ...m };
			delete next[id];
			return next;
		}
		return m[id] === reason ? m : { ...m, [id]: reason };
	});
}

/** Whether the showing's first frame is painted: cards and folders made after it draw their
 * thumbnails live at once, with no still first. */
export const homeFirstFrame = { painted: false };

/** The grid's fit as last measured, which sizes the first frame of the next showing. */
export const gridFitMemory: { fit: GridFit | null } = { fit: null };

export const seriesHome = writable<{ items: Series[]; loaded: boolean }>({ items: [], loaded: false });
