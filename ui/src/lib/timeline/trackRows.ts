// The sidebar's track rows: their look, deleting a track (with or without the confirmation
// dialog) and the role list of the track role picker.
import type { Role, Track } from '$lib/document/types';
import { showNotice } from '$lib/shell/notices';
import { removeTrack } from '$lib/state/projectStore';

export function rowBackground(active: boolean, visibleIndex: number, lightBand: boolean): string {
	if (active) return 'var(--vm-accent-soft)';
	if (visibleIndex % 2 === 0) return lightBand ? 'rgba(0,0,0,0.025)' : 'rgba(255,255,255,0.022)';
	return 'transparent';
}

export function rowBorder(active: boolean, lightBand: boolean, chromeScale: number): string {
	const width = Math.max(1, Math.round(3 * chromeScale));
	const colour = active ? 'var(--vm-accent)' : lightBand ? 'rgba(0,0,0,0.10)' : 'rgba(255,255,255,0.15)';
	return `${width}px solid ${colour}`;
}

/** How many lines a track name may take in a row of that height. */
export function nameLines(rowHeight: number, chromeScale: number): number {
	return Math.max(1, Math.min(3, Math.floor((rowHeight - 4 * chromeScale) / (14 * chromeScale))));
}

/**
 * Deletes the track at `index`: at once when it is empty, refused with a notice when it is the
 * last one; a track holding phrases returns what the confirmation dialog needs.
 */
export function deleteTrackAt(index: number, tracks: readonly Track[]): { track: Track; count: number } | null {
	const r = removeTrack(index);
	if (r.ok) return null;
	if (r.reason === 'minimum') {
		showNotice('Impossible : le projet doit conserver au moins 1 piste.', 'warn');
		return null;
	}
	const track = tracks[index];
	return track ? { track, count: r.count } : null;
}

/** Roles whose name holds the query, ignoring case. */
export function filterTrackRoles(roles: readonly Role[], query: string): Role[] {
	const q = query.trim().toLowerCase();
	return q ? roles.filter((r) => r.name.toLowerCase().includes(q)) : [...roles];
}
