// Copying, cutting and pasting phrases.
import { get } from 'svelte/store';
import { deepCopy } from '../document/clone';
import { newId } from '../document/ids';
import { growBandFor } from '../document/bandSpan';
import { timecodeWriter } from '../document/timecode';
import type { Phrase, ProjectDocument } from '../document/types';
import { computeActiveTrack, copiedPhrases, edit, getProject } from './project';
import { extent, shifted, copyWithoutId } from './phraseOpsCommon';
import { deletePhrase, deletePhrasesBookmarksAndLoops } from './phraseCreateOps';

export function copyPhrases(ids: readonly string[]): boolean {
	const doc = getProject();
	if (!doc) return false;
	const set = new Set(ids ?? []);
	const chosen = doc.phrases.filter((p) => set.has(p.id));
	if (chosen.length === 0) return false;
	copiedPhrases.set(
		chosen.sort((a, b) => a.startTime - b.startTime).map((p) => copyWithoutId(p) as Phrase)
	);
	return true;
}

export function copyPhrase(id: string): boolean {
	return copyPhrases([id]);
}

export function cutPhrases(ids: readonly string[]): boolean {
	if (!copyPhrases(ids)) return false;
	return deletePhrasesBookmarksAndLoops(ids, [], []);
}

export function cutPhrase(id: string): boolean {
	if (!copyPhrase(id)) return false;
	return deletePhrase(id);
}

/**
 * Fits a pasted copy into the project it lands in (the clipboard may come
 * from another one): a track that does not exist becomes the given track, or
 * the active one; a role the project does not know is dropped.
 */
function pasteFitter(doc: ProjectDocument, trackId: number | undefined): (p: Phrase) => void {
	const trackIds = new Set(doc.timeline.tracks.map((t) => t.id));
	const roleIds = new Set(doc.roles.map((r) => r.id));
	const fallback =
		trackId !== undefined && trackIds.has(trackId) ? trackId : (computeActiveTrack(doc)?.id ?? doc.timeline.tracks[0]?.id ?? 0);
	return (p) => {
		if (!trackIds.has(p.trackId)) p.trackId = fallback;
		if (p.roleId && !roleIds.has(p.roleId)) delete p.roleId;
	};
}

export function pastePhrases(time: number, trackId?: number): string[] {
	const clip = get(copiedPhrases);
	if (!clip || clip.length === 0 || !Number.isFinite(time)) return [];
	const ids: string[] = [];
	edit('Coller la sélection', (doc) => {
		const tc = timecodeWriter(doc);
		const earliest = extent(clip.map((p) => p.startTime)).min;
		const d = Math.max(0, time) - earliest;
		const oneTrack = clip.every((p) => p.trackId === clip[0].trackId);
		const target = trackId !== undefined && oneTrack && doc.timeline.tracks.some((t) => t.id === trackId) ? trackId : undefined;
		const fit = pasteFitter(doc, trackId);
		const added = clip.map((c) => {
			const p = shifted({ ...deepCopy(c), id: newId() } as Phrase, d, tc);
			if (target !== undefined) p.trackId = target;
			fit(p);
			ids.push(p.id);
			return p;
		});
		// A paste near the end grows the band to hold what it brought.
		return growBandFor({ ...doc, phrases: [...doc.phrases, ...added] }, added);
	});
	return ids;
}


export function pastePhrase(time: number, trackId?: number): string | string[] | null {
	const clip = get(copiedPhrases);
	if (!clip || clip.length === 0) return null;
	if (clip.length > 1) return pastePhrases(time, trackId);
	let id: string | null = null;
	edit('Réplique ajoutée', (doc) => {
		if (!Number.isFinite(time)) return null;
		const c = clip[0];
		const p = shifted({ ...deepCopy(c), id: newId() } as Phrase, Math.max(0, time) - c.startTime, timecodeWriter(doc));
		if (trackId !== undefined && doc.timeline.tracks.some((t) => t.id === trackId)) p.trackId = trackId;
		pasteFitter(doc, trackId)(p);
		id = p.id;
		return growBandFor({ ...doc, phrases: [...doc.phrases, p] }, [p]);
	});
	return id;
}
