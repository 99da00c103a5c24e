// Edits of a version's tracks from "Pistes de la version": each answers the new track list, or
// the same list when nothing changes.
import type { AdaptationVersion, Track } from '../../document/types';

export function addVersionTrack(tracks: readonly Track[]): Track[] {
	const id = tracks.reduce((max, t) => Math.max(max, t.id), -1) + 1;
	const height = tracks[0]?.height ?? 56;
	return [...tracks, { id, name: `Piste ${tracks.length + 1}`, isVisible: true, isLocked: false, height }];
}

function changed(tracks: readonly Track[], id: number, patch: (t: Track) => Track): Track[] {
	return tracks.map((t) => (t.id === id ? patch(t) : t));
}

export function renameVersionTrack(tracks: readonly Track[], id: number, name: string): Track[] {
	return changed(tracks, id, (t) => (t.name === name ? t : { ...t, name, nameIsCustom: true }));
}

export const toggleTrackVisible = (tracks: readonly Track[], id: number) => changed(tracks, id, (t) => ({ ...t, isVisible: !t.isVisible }));
export const toggleTrackLocked = (tracks: readonly Track[], id: number) => changed(tracks, id, (t) => ({ ...t, isLocked: !t.isLocked }));

/** Whether "Supprimer {name}" is offered: never the last track, nor one holding phrases. */
export function canDeleteTrack(version: AdaptationVersion, id: number, readOnly: boolean): boolean {
	if (readOnly || version.tracks.length < 2) return false;
	return !version.phrases.some((p) => p.trackId === id);
}

export const deleteVersionTrack = (tracks: readonly Track[], id: number) => tracks.filter((t) => t.id !== id);
