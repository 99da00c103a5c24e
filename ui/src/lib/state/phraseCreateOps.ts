// Creating, duplicating and deleting phrases.
import { deepCopy } from '../document/clone';
import { get } from 'svelte/store';
import { newId } from '../document/ids';
import { withTimecodes } from '../document/phrase';
import { fitsBand } from '../document/bandSpan';
import { timecodeWriter, roundHalfUp } from '../document/timecode';
import type { Phrase, PhraseDraft, ProjectDocument } from '../document/types';
import { selectPhrase } from './navigation';
import { ports } from './ports';
import { computeActiveRole, computeActiveTrack, computeSelectableRoles, edit, editorMode, getProject, inlineEditTrigger, playheadTime, refreshActiveLoop, rolePromptOpen, selectedSegmentBoundaryState, track } from './project';
import { renumberLoops } from './loops';
import { totalDuration, findPhrase, validPhraseTimes, boundRoleOf, clearBoundaryOn } from './phraseOpsCommon';

export function addPhrase(draft: PhraseDraft): Phrase | null {
	let added: Phrase | null = null;
	edit('Réplique ajoutée', (doc) => {
		if (!draft || !validPhraseTimes(draft.startTime, draft.endTime)) return null;
		const { id: _ignored, ...rest } = deepCopy(draft);
		added = withTimecodes({ id: newId(), ...rest } as Phrase, timecodeWriter(doc));
		return { ...doc, phrases: [...doc.phrases, added] };
	});
	if (added) {
		const p = added as Phrase;
		track('editor.cue_created', { durationSeconds: roundHalfUp((p.endTime - p.startTime) * 100) / 100 });
	}
	return added;
}

interface Placement {
	start: number;
	end: number;
	trackId: number;
	roleId: string | undefined;
}

function placeNewPhrase(doc: ProjectDocument, start: number, duration: number, trackId?: number): Placement | null {
	const total = totalDuration(doc);
	const end = Math.min(start + duration, total);
	if (!(end > start)) return null;
	let tid: number;
	if (trackId !== undefined && doc.timeline.tracks.some((t) => t.id === trackId)) tid = trackId;
	else {
		const active = computeActiveTrack(doc);
		tid = active?.id ?? doc.timeline.tracks.find((t) => t.isVisible !== false)?.id ?? 0;
	}
	const roleId = boundRoleOf(doc, tid) ?? computeActiveRole(doc)?.id ?? computeSelectableRoles(doc)[0]?.id;
	return { start, end, trackId: tid, roleId };
}

function newPhraseDraft(doc: ProjectDocument, place: Placement, text: string): PhraseDraft {
	const tc = timecodeWriter(doc);
	const draft: PhraseDraft = {
		trackId: place.trackId,
		startTime: place.start,
		endTime: place.end,
		startTC: tc(place.start),
		endTC: tc(place.end),
		text,
		formatting: { isBold: false, isItalic: false, hasUnderline: false },
		segments: [{ text, startTime: place.start, endTime: place.end }]
	};
	if (place.roleId) return { trackId: draft.trackId, roleId: place.roleId, ...draft };
	return draft;
}

function addAt(start: number | null, trackId?: number): Phrase | null {
	const doc = getProject();
	if (!doc || get(editorMode) === 'preview') return null;
	if (doc.roles.length === 0) {
		rolePromptOpen.set(true);
		return null;
	}
	const total = totalDuration(doc);
	const s = start === null ? get(playheadTime) : Math.min(total, Math.max(0, start));
	const place = placeNewPhrase(doc, s, 2, start === null ? undefined : trackId);
	if (!place) return null;
	const added = addPhrase(newPhraseDraft(doc, place, ''));
	if (added) {
		selectPhrase(added.id);
		inlineEditTrigger.set(added.id);
	}
	return added;
}

export function addPhraseAtPlayhead(): Phrase | null {
	return addAt(null);
}

export function addPhraseAtTime(time: number, trackId?: number): Phrase | null {
	if (!Number.isFinite(time)) return null;
	return addAt(time, trackId);
}

export function addSignPhraseAtPlayhead(label: string): Phrase | null {
	const doc = getProject();
	const trimmed = typeof label === 'string' ? label.trim() : '';
	if (!doc || get(editorMode) === 'preview' || trimmed === '') return null;
	if (doc.roles.length === 0) {
		rolePromptOpen.set(true);
		return null;
	}
	const duration = ports.preferences.get().defaultSignDurationSec ?? 0.5;
	const place = placeNewPhrase(doc, get(playheadTime), duration);
	if (!place) return null;
	const added = addPhrase(newPhraseDraft(doc, place, `(${trimmed})`));
	if (added) selectPhrase(added.id);
	return added;
}

export function deletePhrase(id: string): boolean {
	const done = edit('Réplique supprimée', (doc) => {
		const target = findPhrase(doc, id);
		return target ? { ...doc, phrases: doc.phrases.filter((p) => p !== target) } : null;
	});
	if (done) {
		clearBoundaryOn(id);
		track('editor.cue_deleted');
	}
	return done;
}

export function deletePhrases(ids: readonly string[]): boolean {
	if (!ids || ids.length === 0) return false;
	const set = new Set(ids);
	const done = edit('Répliques supprimées', (doc) =>
		doc.phrases.some((p) => set.has(p.id)) ? { ...doc, phrases: doc.phrases.filter((p) => !set.has(p.id)) } : null
	);
	if (done) {
		const sel = get(selectedSegmentBoundaryState);
		if (sel && set.has(sel.phraseId)) selectedSegmentBoundaryState.set(null);
	}
	return done;
}

export function deletePhrasesBookmarksAndLoops(
	phraseIds: readonly string[],
	bookmarkIds: readonly string[],
	loopIds: readonly string[]
): boolean {
	const p = new Set(phraseIds ?? []);
	const b = new Set(bookmarkIds ?? []);
	const l = new Set(loopIds ?? []);
	if (p.size + b.size + l.size === 0) return false;
	let nextLoops: ProjectDocument['loops'] | null = null;
	const done = edit('Sélection supprimée', (doc) => {
		const hit =
			doc.phrases.some((x) => p.has(x.id)) || doc.bookmarks.some((x) => b.has(x.id)) || doc.loops.some((x) => l.has(x.id));
		if (!hit) return null;
		const loops = doc.loops.some((x) => l.has(x.id)) ? renumberLoops(doc.loops.filter((x) => !l.has(x.id))) : doc.loops;
		nextLoops = loops;
		return {
			...doc,
			phrases: doc.phrases.filter((x) => !p.has(x.id)),
			bookmarks: doc.bookmarks.filter((x) => !b.has(x.id)),
			loops
		};
	});
	if (done) {
		refreshActiveLoop(nextLoops);
		const sel = get(selectedSegmentBoundaryState);
		if (sel && p.has(sel.phraseId)) selectedSegmentBoundaryState.set(null);
	}
	return done;
}

export function duplicatePhrase(id: string): string | null {
	let newPhraseId: string | null = null;
	edit('Réplique ajoutée', (doc) => {
		const p = findPhrase(doc, id);
		if (!p) return null;
		const len = p.endTime - p.startTime;
		const start = p.endTime;
		const end = Math.min(p.endTime + len, totalDuration(doc));
		if (!fitsBand(start, end, totalDuration(doc))) return null;
		const factor = len > 0 ? (end - start) / len : 1;
		const map = (t: number) => start + (t - p.startTime) * factor;
		const copy = withTimecodes(
			{
				...deepCopy(p),
				id: newId(),
				startTime: start,
				endTime: end,
				segments: (p.segments ?? []).map((s) => ({ ...deepCopy(s), startTime: map(s.startTime), endTime: map(s.endTime) }))
			},
			timecodeWriter(doc)
		);
		delete copy.isSelected;
		newPhraseId = copy.id;
		return { ...doc, phrases: [...doc.phrases, copy] };
	});
	if (newPhraseId) selectPhrase(newPhraseId);
	return newPhraseId;
}
