// Edits of the source text's phrases and their segments.
import { checkText } from '../document/checks';
import { deepCopy } from '../document/clone';
import { sameContent } from '../document/equal';
import { AdaptationError } from '../document/errors';
import { get } from 'svelte/store';
import { newId } from '../document/ids';
import { cutIntoTwo, cutSegment, sliceSegments, withTimecodes, type TimecodeWriter } from '../document/phrase';
import { piecesFromRuns, replaceInPieces, runsFromPieces, segmentRuns } from '../document/runs';
import {
	applyStyle,
	carriesStyle,
	closePause,
	defaultPauseWidth,
	formattingSummary,
	isFullyStyled,
	joinSegmentTexts,
	mergeAdjacentSegments,
	mergeCheck,
	mergePhrases as mergePhraseList,
	MIN_SEGMENT_DURATION,
	movePause,
	movePauseEdge,
	openPause,
	pauseAfter,
	retimeSegments,
	type MergeCheck
} from '../document/segments';
import { DEFAULT_TOTAL_DURATION } from '../document/template';
import { bandLength, fitsBand, growBandFor, shiftWithinBand } from '../document/bandSpan';
import { timecodeWriter, roundHalfUp } from '../document/timecode';
import type { Phrase, PhraseDraft, ProjectDocument, Segment, StyleName } from '../document/types';
import { selectPhrase } from './navigation';
import { ports } from './ports';
import {
	computeActiveRole,
	computeActiveTrack,
	computeSelectableRoles,
	copiedPhrases,
	edit,
	editorMode,
	flushCoalescedHistory,
	getProject,
	inlineEditTrigger,
	playheadTime,
	refreshActiveLoop,
	rolePromptOpen,
	selectedSegmentBoundaryState,
	sortRoles,
	track,
	type EditOptions
} from './project';
import { renumberLoops } from './loops';

export interface CoalesceOption {
	coalesce?: boolean;
}

const TIME_EPS = 1e-9;

function totalDuration(doc: ProjectDocument): number {
	return bandLength(doc, DEFAULT_TOTAL_DURATION);
}

/** Why a merge is refused when the phrases it joins reach past the band's end. */
export const PAST_BAND_END = 'Une réplique dépasse la fin de la bande : ramenez-la d’abord dans la bande.';

function findPhrase(doc: ProjectDocument, id: string): Phrase | undefined {
	return doc.phrases.find((p) => p.id === id);
}

/** The document with the first phrase of that id (the one `findPhrase` gives) replaced. */
function replacePhrase(doc: ProjectDocument, id: string, next: Phrase): ProjectDocument {
	const at = doc.phrases.findIndex((p) => p.id === id);
	if (at < 0) return doc;
	const phrases = doc.phrases.slice();
	phrases[at] = next;
	return { ...doc, phrases };
}

/** Times a phrase may have: finite numbers, from 0, the end after the start. */
export function validPhraseTimes(start: unknown, end: unknown): boolean {
	return (
		typeof start === 'number' && typeof end === 'number' && Number.isFinite(start) && Number.isFinite(end) && start >= 0 && end > start
	);
}

/** Smallest and largest of many numbers (a spread into Math.min fails on very long lists). */
function extent(values: readonly number[]): { min: number; max: number } {
	let min = Infinity;
	let max = -Infinity;
	for (const v of values) {
		if (v < min) min = v;
		if (v > max) max = v;
	}
	return { min, max };
}

function boundRoleOf(doc: ProjectDocument, trackId: number): string | undefined {
	const t = doc.timeline.tracks.find((x) => x.id === trackId);
	return t?.roleId && doc.roles.some((r) => r.id === t.roleId) ? t.roleId : undefined;
}

function clearBoundaryOn(id: string): void {
	const sel = get(selectedSegmentBoundaryState);
	if (sel && sel.phraseId === id) selectedSegmentBoundaryState.set(null);
}

/** A phrase moved to new times: segments re-timed, timecodes rewritten. */
function retimed(p: Phrase, start: number, end: number, tc: TimecodeWriter): Phrase {
	const segments = Array.isArray(p.segments) ? retimeSegments(p.segments, p.startTime, p.endTime, start, end) : p.segments;
	return withTimecodes({ ...p, startTime: start, endTime: end, segments }, tc);
}

function shifted(p: Phrase, d: number, tc: TimecodeWriter): Phrase {
	return withTimecodes(
		{
			...p,
			startTime: p.startTime + d,
			endTime: p.endTime + d,
			segments: (p.segments ?? []).map((s) => ({ ...s, startTime: s.startTime + d, endTime: s.endTime + d }))
		},
		tc
	);
}

function copyWithoutId(p: Phrase): Omit<Phrase, 'id'> {
	const { id: _id, isSelected: _sel, ...rest } = deepCopy(p);
	return rest;
}

// ---------------------------------------------------------------- creating and deleting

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

// ---------------------------------------------------------------- clipboard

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

// ---------------------------------------------------------------- times and position

function sameValue(a: unknown, b: unknown): boolean {
	return sameContent(a, b);
}

/** Fields every phrase has: a change naming one of them without a value leaves it as it is. */
const REQUIRED_PHRASE_FIELDS: ReadonlySet<string> = new Set([
	'id',
	'trackId',
	'startTime',
	'endTime',
	'startTC',
	'endTC',
	'text',
	'formatting',
	'segments'
]);

/**
 * Merges changes into a phrase. Segments follow moved ends, a new track
 * brings its bound role, and the timecodes always follow the times. An
 * optional field given as undefined or null is removed; times that are not
 * finite, or an end not after the start, are refused.
 */
export function updatePhrase(id: string, changes: Partial<Phrase>, skipHistory = false): boolean {
	return edit(
		'Réplique modifiée',
		(doc) => {
			const p = findPhrase(doc, id);
			if (!p || !changes) return null;
			const cleared = Object.keys(changes).filter(
				(k) => (changes as Record<string, unknown>)[k] == null && !REQUIRED_PHRASE_FIELDS.has(k)
			);
			const c = deepCopy(changes) as Partial<Phrase> & Record<string, unknown>;
			for (const k of Object.keys(c)) if (c[k] === null) delete c[k];
			const start = c.startTime ?? p.startTime;
			const end = c.endTime ?? p.endTime;
			if (!validPhraseTimes(start, end)) return null;
			let next: Phrase = { ...p };
			if ((start !== p.startTime || end !== p.endTime) && c.segments === undefined && Array.isArray(p.segments) && p.segments.length > 0) {
				next.segments = retimeSegments(p.segments, p.startTime, p.endTime, start, end);
			}
			if (c.trackId !== undefined && c.trackId !== p.trackId && c.roleId === undefined && !cleared.includes('roleId')) {
				const bound = boundRoleOf(doc, c.trackId);
				if (bound) next.roleId = bound;
			}
			next = { ...next, ...c };
			for (const k of cleared) delete (next as unknown as Record<string, unknown>)[k];
			if (Array.isArray(next.segments)) next.text = joinSegmentTexts(next.segments);
			next = withTimecodes(next, timecodeWriter(doc));
			// A change that leaves the phrase as it was (a text the segments override) records nothing.
			if (sameContent(next, p)) return null;
			return replacePhrase(doc, id, next);
		},
		{ skipHistory }
	);
}

export interface PhraseTimesUpdate {
	id: string;
	startTime: number;
	endTime: number;
	trackId?: number;
	roleId?: string;
}

export function updateMultiplePhrases(updates: readonly PhraseTimesUpdate[]): boolean {
	if (!updates || updates.length === 0) return false;
	if (updates.some((u) => !u || !validPhraseTimes(u.startTime, u.endTime))) return false;
	return edit('Plusieurs répliques modifiées', (doc) => {
		const byId = new Map(updates.map((u) => [u.id, u]));
		const tc = timecodeWriter(doc);
		let changed = false;
		const phrases = doc.phrases.map((p) => {
			const u = byId.get(p.id);
			if (!u) return p;
			let next = retimed(p, u.startTime, u.endTime, tc);
			if (next.segments !== p.segments) next.text = joinSegmentTexts(next.segments);
			if (u.trackId !== undefined && u.trackId !== p.trackId) {
				next = { ...next, trackId: u.trackId };
				const role = u.roleId ?? boundRoleOf(doc, u.trackId);
				if (role) next.roleId = role;
			} else if (u.roleId !== undefined) next = { ...next, roleId: u.roleId };
			if (!sameValue(next, p)) changed = true;
			return sameValue(next, p) ? p : next;
		});
		return changed ? { ...doc, phrases } : null;
	});
}

export function movePhrase(id: string, shift: number, options: CoalesceOption = {}): boolean {
	return edit(
		'Déplacement de réplique',
		(doc) => {
			const p = findPhrase(doc, id);
			if (!p || !Number.isFinite(shift)) return null;
			const d = shiftWithinBand(shift, p.startTime, p.endTime, totalDuration(doc));
			if (Math.abs(d) < TIME_EPS) return null;
			return replacePhrase(doc, id, shifted(p, d, timecodeWriter(doc)));
		},
		{ coalesce: options.coalesce, coalesceKey: `move-phrase-${id}` }
	);
}

export interface SelectionIds {
	phraseIds?: readonly string[];
	bookmarkIds?: readonly string[];
	loopIds?: readonly string[];
}

export function nudgeSelection(shift: number, selection: SelectionIds, options: CoalesceOption = {}): boolean {
	const pIds = [...(selection.phraseIds ?? [])].sort();
	const bIds = [...(selection.bookmarkIds ?? [])].sort();
	const lIds = [...(selection.loopIds ?? [])].sort();
	const key = `nudge-selection:${pIds.join(',')}|${lIds.join(',')}|${bIds.join(',')}`;
	let movedLoops: ProjectDocument['loops'] | null = null;
	const done = edit(
		'Déplacement de la sélection',
		(doc) => {
			if (!Number.isFinite(shift)) return null;
			const ps = new Set(pIds);
			const bs = new Set(bIds);
			const ls = new Set(lIds);
			const times: number[] = [];
			for (const p of doc.phrases) if (ps.has(p.id)) times.push(p.startTime, p.endTime);
			for (const l of doc.loops) if (ls.has(l.id)) times.push(l.startTime, l.endTime);
			for (const b of doc.bookmarks) if (bs.has(b.id)) times.push(b.timecode);
			if (times.length === 0) return null;
			const { min, max } = extent(times);
			const d = shiftWithinBand(shift, min, max, totalDuration(doc));
			if (Math.abs(d) < TIME_EPS) return null;
			const tc = timecodeWriter(doc);
			const anyLoop = doc.loops.some((l) => ls.has(l.id));
			const loops = anyLoop
				? renumberLoops(
						doc.loops.map((l) =>
							ls.has(l.id)
								? { ...l, startTime: l.startTime + d, endTime: l.endTime + d, startTC: tc(l.startTime + d), endTC: tc(l.endTime + d) }
								: l
						)
					)
				: doc.loops;
			if (anyLoop) movedLoops = loops;
			return {
				...doc,
				phrases: doc.phrases.map((p) => (ps.has(p.id) ? shifted(p, d, tc) : p)),
				bookmarks: doc.bookmarks.map((b) =>
					bs.has(b.id) ? { ...b, timecode: b.timecode + d, timecodeString: tc(b.timecode + d) } : b
				),
				loops
			};
		},
		{ coalesce: options.coalesce, coalesceKey: key }
	);
	if (done && movedLoops) refreshActiveLoop(movedLoops);
	return done;
}

export function resizePhraseStart(id: string, shift: number, options: CoalesceOption = {}): boolean {
	return edit(
		'Début de réplique ajusté',
		(doc) => {
			const p = findPhrase(doc, id);
			if (!p || !Number.isFinite(shift)) return null;
			const start = Math.max(0, Math.min(p.startTime + shift, p.endTime - MIN_SEGMENT_DURATION));
			if (Math.abs(start - p.startTime) < TIME_EPS || (start - p.startTime) * shift < 0) return null;
			if (!fitsBand(start, p.endTime, totalDuration(doc))) return null;
			const next = retimed(p, start, p.endTime, timecodeWriter(doc));
			return replacePhrase(doc, id, { ...next, text: joinSegmentTexts(next.segments ?? []) });
		},
		{ coalesce: options.coalesce, coalesceKey: `resize-start-${id}` }
	);
}

export function resizePhraseEnd(id: string, shift: number, options: CoalesceOption = {}): boolean {
	return edit(
		'Fin de réplique ajustée',
		(doc) => {
			const p = findPhrase(doc, id);
			if (!p || !Number.isFinite(shift)) return null;
			const end = Math.min(totalDuration(doc), Math.max(p.endTime + shift, p.startTime + MIN_SEGMENT_DURATION));
			if (Math.abs(end - p.endTime) < TIME_EPS || (end - p.endTime) * shift < 0) return null;
			if (!fitsBand(p.startTime, end, totalDuration(doc))) return null;
			const next = retimed(p, p.startTime, end, timecodeWriter(doc));
			return replacePhrase(doc, id, { ...next, text: joinSegmentTexts(next.segments ?? []) });
		},
		{ coalesce: options.coalesce, coalesceKey: `resize-end-${id}` }
	);
}

// ---------------------------------------------------------------- roles of phrases

function setRoles(label: string, ids: readonly string[], roleFor: (doc: ProjectDocument, p: Phrase) => string | undefined): boolean {
	const set = new Set(ids);
	return edit(label, (doc) => {
		let changed = false;
		const phrases = doc.phrases.map((p) => {
			if (!set.has(p.id)) return p;
			const role = roleFor(doc, p);
			if (role === undefined || role === p.roleId) return p;
			changed = true;
			return { ...p, roleId: role };
		});
		return changed ? { ...doc, phrases } : null;
	});
}

export function setPhraseRole(id: string, roleId: string): boolean {
	return setRoles('Rôle de réplique changé', [id], (doc) => (doc.roles.some((r) => r.id === roleId) ? roleId : undefined));
}

export function setPhraseRoleByIndex(id: string, index: number): boolean {
	const doc = getProject();
	const role = doc ? sortRoles(doc.roles)[index] : undefined;
	return role ? setPhraseRole(id, role.id) : false;
}

function neighbourRole(doc: ProjectDocument, p: Phrase, direction: 'next' | 'prev'): string | undefined {
	const sorted = sortRoles(doc.roles);
	if (sorted.length < 2) return undefined;
	const i = sorted.findIndex((r) => r.id === p.roleId);
	const step = direction === 'prev' ? -1 : 1;
	const from = i < 0 ? (step > 0 ? -1 : 0) : i;
	return sorted[(((from + step) % sorted.length) + sorted.length) % sorted.length].id;
}

export function cyclePhraseRole(id: string, direction: 'next' | 'prev'): boolean {
	return setRoles('Rôle de réplique changé', [id], (doc, p) => neighbourRole(doc, p, direction));
}

export function cyclePhrasesRole(ids: readonly string[], direction: 'next' | 'prev'): boolean {
	return setRoles('Rôle de plusieurs répliques changé', ids, (doc, p) => neighbourRole(doc, p, direction));
}

export function setPhrasesRole(ids: readonly string[], roleId: string): boolean {
	return setRoles('Rôle de plusieurs répliques changé', ids, (doc) => (doc.roles.some((r) => r.id === roleId) ? roleId : undefined));
}

// ---------------------------------------------------------------- text and style

/** Lower case unit by unit, so offsets in the result are offsets in the original. */
function foldCase(text: string): string {
	let out = '';
	for (let i = 0; i < text.length; i++) {
		const c = text[i];
		const l = c.toLowerCase();
		out += l.length === 1 ? l : c;
	}
	return out;
}

/** Offsets of the non-overlapping occurrences of `search`, compared without regard to case. */
export function findOccurrences(text: string, search: string): number[] {
	if (!search) return [];
	const hay = foldCase(text);
	const needle = foldCase(search);
	const out: number[] = [];
	let at = hay.indexOf(needle);
	while (at >= 0) {
		out.push(at);
		at = hay.indexOf(needle, at + needle.length);
	}
	return out;
}

/**
 * One segment with every occurrence replaced. Each replacement takes the
 * styles of the first piece it touches, so the runs stay inside the new text.
 */
export function replaceInSegment(seg: Segment, search: string, replacement: string): { segment: Segment; count: number } {
	const text = seg.text ?? '';
	const hits = findOccurrences(text, search);
	if (hits.length === 0) return { segment: seg, count: 0 };
	let pieces = piecesFromRuns(text, segmentRuns(seg));
	for (let k = hits.length - 1; k >= 0; k--) pieces = replaceInPieces(pieces, hits[k], search.length, replacement);
	const { runs: _r, bold: _b, italic: _i, underline: _u, ...rest } = seg;
	const next: Segment = { ...rest, text: pieces.map((p) => p.text).join('') };
	const runs = runsFromPieces(pieces);
	if (runs.length > 0) next.runs = runs;
	return { segment: next, count: hits.length };
}

export function replaceAllPhrasesText(search: string, replacement: string): number {
	if (typeof search !== 'string' || search === '') return 0;
	const rep = typeof replacement === 'string' ? replacement : '';
	let count = 0;
	edit('Texte remplacé', (doc) => {
		let changed = false;
		const phrases = doc.phrases.map((p) => {
			if (!Array.isArray(p.segments)) return p;
			let n = 0;
			const segments = p.segments.map((s) => {
				const r = replaceInSegment(s, search, rep);
				n += r.count;
				return r.segment;
			});
			if (n === 0) return p;
			count += n;
			const next = { ...p, segments, text: joinSegmentTexts(segments), formatting: formattingSummary(segments, p.formatting) };
			// "LA" replaced by "la" over "la" matches but changes nothing: no step for that.
			if (JSON.stringify(next) === JSON.stringify(p)) return p;
			changed = true;
			return next;
		});
		return changed ? { ...doc, phrases } : null;
	});
	return count;
}

export function setPhrasesFormat(ids: readonly string[], style: StyleName, value: boolean): boolean {
	const set = new Set(ids ?? []);
	return edit('Style de plusieurs répliques changé', (doc) => {
		const listed = doc.phrases.filter((p) => set.has(p.id));
		if (listed.length === 0) return null;
		if (value && listed.every((p) => isFullyStyled(p, style))) return null;
		if (!value && !listed.some((p) => carriesStyle(p, style))) return null;
		return {
			...doc,
			phrases: doc.phrases.map((p) => {
				if (!set.has(p.id)) return p;
				const segments = applyStyle(p.segments ?? [], style, value);
				return { ...p, segments, formatting: formattingSummary(segments, p.formatting) };
			})
		};
	});
}

export function phrasesAllFullyStyled(ids: readonly string[], style: StyleName): boolean {
	const doc = getProject();
	if (!doc) return false;
	const set = new Set(ids ?? []);
	const listed = doc.phrases.filter((p) => set.has(p.id));
	return listed.length > 0 && listed.every((p) => isFullyStyled(p, style));
}

const FORMAT_TO_STYLE: Record<'isBold' | 'isItalic' | 'hasUnderline', StyleName> = {
	isBold: 'bold',
	isItalic: 'italic',
	hasUnderline: 'underline'
};

export function togglePhraseStyle(id: string, key: 'isBold' | 'isItalic' | 'hasUnderline'): boolean {
	const doc = getProject();
	const p = doc ? findPhrase(doc, id) : undefined;
	const style = FORMAT_TO_STYLE[key];
	if (!p || !style) return false;
	const segments = applyStyle(p.segments ?? [], style, !isFullyStyled(p, style));
	return updatePhrase(id, { segments, formatting: formattingSummary(segments, p.formatting) });
}

// ---------------------------------------------------------------- splitting, cutting, merging

export function splitPhrase(id: string, time: number, textIndex: number): number | null {
	flushCoalescedHistory();
	let splitIndex: number | null = null;
	const done = edit('Réplique divisée', (doc) => {
		const p = findPhrase(doc, id);
		if (!p || !Array.isArray(p.segments)) return null;
		const i = p.segments.findIndex((s) => s.startTime < time && time < s.endTime);
		if (i < 0) return null;
		const seg = p.segments[i];
		if (time - seg.startTime < MIN_SEGMENT_DURATION || seg.endTime - time < MIN_SEGMENT_DURATION) return null;
		const before = p.segments.slice(0, i).reduce((n, s) => n + (s.text ?? '').length, 0);
		const offset = Math.max(0, Math.min((seg.text ?? '').length, textIndex - before));
		const [a, b] = cutSegment(seg, offset, time);
		const segments = [...p.segments.slice(0, i), a, b, ...p.segments.slice(i + 1)];
		splitIndex = i;
		return replacePhrase(doc, id, { ...p, segments, text: joinSegmentTexts(segments) });
	});
	if (done) {
		clearBoundaryOn(id);
		track('editor.cue_split');
	}
	return done ? splitIndex : null;
}

function applyCut(id: string, outcome: ReturnType<typeof sliceSegments>): boolean {
	if (outcome.kind === 'none') return false;
	let leftId: string | null = null;
	const done = edit('Réplique séparée', (doc) => {
		const p = findPhrase(doc, id);
		// Both halves lie inside the phrase: a phrase on the band gives halves on the band.
		if (!p || !fitsBand(p.startTime, p.endTime, totalDuration(doc))) return null;
		const [left, right] = cutIntoTwo(p, outcome.left, outcome.right, timecodeWriter(doc));
		leftId = left.id;
		const at = doc.phrases.indexOf(p);
		return { ...doc, phrases: [...doc.phrases.slice(0, at), left, right, ...doc.phrases.slice(at + 1)] };
	});
	if (done && leftId) {
		selectPhrase(leftId);
		selectedSegmentBoundaryState.set(null);
		track('editor.phrase_sliced');
	}
	return done;
}

export function slicePhraseAtBoundary(id: string, index: number): boolean {
	flushCoalescedHistory();
	const doc = getProject();
	const p = doc ? findPhrase(doc, id) : undefined;
	if (!p || !Array.isArray(p.segments) || !(index >= 0 && index < p.segments.length - 1)) return false;
	return applyCut(id, { kind: 'boundary', left: p.segments.slice(0, index + 1), right: p.segments.slice(index + 1) });
}

export function slicePhrase(id: string, time: number): boolean {
	flushCoalescedHistory();
	const doc = getProject();
	const p = doc ? findPhrase(doc, id) : undefined;
	if (!doc || !p || !Number.isFinite(time)) return false;
	const role = doc.roles.find((r) => r.id === p.roleId);
	const outcome = sliceSegments(p, time, (_i, seg) => {
		const style = {
			italic: isFullyStyled({ segments: [seg] }, 'italic'),
			bold: isFullyStyled({ segments: [seg] }, 'bold'),
			fontSize: 64,
			fontFamily: role?.font || 'sans-serif'
		};
		const len = seg.endTime - seg.startTime;
		return ports.textMeasure.indexAtFraction(seg.text ?? '', style, len > 0 ? (time - seg.startTime) / len : 0);
	});
	return applyCut(id, outcome);
}

export function mergeSegments(id: string, index: number): boolean {
	return edit('Segments fusionnés', (doc) => {
		const p = findPhrase(doc, id);
		const segments = p && Array.isArray(p.segments) ? mergeAdjacentSegments(p.segments, index) : null;
		if (!p || !segments) return null;
		return replacePhrase(doc, id, { ...p, segments, text: joinSegmentTexts(segments) });
	});
}

export function phraseMergeEligibility(ids: readonly string[]): MergeCheck {
	const doc = getProject();
	if (!doc) return { ok: false, reason: 'Aucun projet ouvert' };
	const set = new Set(ids ?? []);
	return mergeCheck(doc.phrases.filter((p) => set.has(p.id)), doc.phrases);
}

export function mergePhrases(ids: readonly string[]): { ok: true; phraseId: string } | { ok: false; reason: string } {
	flushCoalescedHistory();
	const doc = getProject();
	if (!doc) return { ok: false, reason: 'Aucun projet ouvert' };
	const check = phraseMergeEligibility(ids);
	if (!check.ok) return check;
	const set = new Set(ids);
	const chosen = doc.phrases.filter((p) => set.has(p.id));
	const merged0 = mergePhraseList(chosen);
	const merged = withTimecodes({ ...merged0, formatting: formattingSummary(merged0.segments, merged0.formatting) }, timecodeWriter(doc));
	if (!fitsBand(merged.startTime, merged.endTime, totalDuration(doc))) return { ok: false, reason: PAST_BAND_END };
	// The band's merge refuses a result that breaks the text rules (phrases that
	// overlap each other make overlapping segments); so does this one, in its words.
	try {
		checkText([merged], doc.timeline.tracks, new Set(doc.roles.map((r) => r.id)));
	} catch (err) {
		if (err instanceof AdaptationError) return { ok: false, reason: err.message };
		throw err;
	}
	edit('Répliques fusionnées', (d) => ({
		...d,
		phrases: d.phrases.filter((p) => !set.has(p.id) || p.id === merged.id).map((p) => (p.id === merged.id ? merged : p))
	}));
	selectPhrase(merged.id);
	track('editor.phrases_merged', { count: chosen.length });
	return { ok: true, phraseId: merged.id };
}

// ---------------------------------------------------------------- boundaries and pauses

function editSegments(
	label: string,
	id: string,
	fn: (segments: Segment[], doc: ProjectDocument) => Segment[] | null,
	options: EditOptions = {}
): boolean {
	return edit(
		label,
		(doc) => {
			const p = findPhrase(doc, id);
			if (!p || !Array.isArray(p.segments)) return null;
			const segments = fn(p.segments, doc);
			if (!segments) return null;
			return replacePhrase(doc, id, { ...p, segments });
		},
		options
	);
}

export function resizeSegmentBoundary(id: string, index: number, time: number, skipHistory = false): boolean {
	return editSegments(
		'Limite de segment déplacée',
		id,
		(segs) => {
			if (!(index >= 0 && index < segs.length - 1) || !Number.isFinite(time)) return null;
			const lo = segs[index].startTime + MIN_SEGMENT_DURATION;
			const hi = segs[index + 1].endTime - MIN_SEGMENT_DURATION;
			if (hi < lo) return null;
			const t = Math.min(hi, Math.max(lo, time));
			if (t === segs[index].endTime && t === segs[index + 1].startTime) return null;
			return segs.map((s, k) => (k === index ? { ...s, endTime: t } : k === index + 1 ? { ...s, startTime: t } : s));
		},
		{ skipHistory }
	);
}

export function moveSegmentBoundary(id: string, index: number, shift: number, options: CoalesceOption = {}): boolean {
	const doc = getProject();
	const p = doc ? findPhrase(doc, id) : undefined;
	if (!p || !Array.isArray(p.segments) || !(index >= 0 && index < p.segments.length - 1)) return false;
	if (pauseAfter(p.segments, index)) return moveSegmentGap(id, index, shift, options);
	return editSegments(
		'Limite de segment déplacée',
		id,
		(segs) => {
			const lo = segs[index].startTime + MIN_SEGMENT_DURATION;
			const hi = segs[index + 1].endTime - MIN_SEGMENT_DURATION;
			if (hi < lo || !Number.isFinite(shift)) return null;
			const t = Math.min(hi, Math.max(lo, segs[index].endTime + shift));
			if (t === segs[index].endTime && t === segs[index + 1].startTime) return null;
			return segs.map((s, k) => (k === index ? { ...s, endTime: t } : k === index + 1 ? { ...s, startTime: t } : s));
		},
		{ coalesce: options.coalesce, coalesceKey: `move-boundary-${id}-${index}` }
	);
}

export function resizeSegmentEdge(id: string, index: number, side: 'left' | 'right', time: number, skipHistory = false): boolean {
	return editSegments('Pause ajustée', id, (segs) => movePauseEdge(segs, index, side, time), { skipHistory });
}

export function nudgeSegmentGapEdge(
	id: string,
	index: number,
	side: 'left' | 'right',
	shift: number,
	options: CoalesceOption = {}
): boolean {
	return editSegments(
		'Pause ajustée',
		id,
		(segs) => {
			if (!(index >= 0 && index < segs.length - 1)) return null;
			const current = side === 'left' ? segs[index].endTime : segs[index + 1].startTime;
			return movePauseEdge(segs, index, side, current + shift);
		},
		{ coalesce: options.coalesce, coalesceKey: `gap-edge-${id}-${index}-${side}` }
	);
}

export function moveSegmentGap(
	id: string,
	index: number,
	shift: number,
	options: { coalesce?: boolean; skipHistory?: boolean } = {}
): boolean {
	return editSegments('Pause déplacée', id, (segs) => movePause(segs, index, shift), {
		coalesce: options.coalesce,
		coalesceKey: `move-gap-${id}-${index}`,
		skipHistory: options.skipHistory
	});
}

export function insertSegmentGap(id: string, index: number): boolean {
	const done = editSegments('Pause insérée', id, (segs, doc) =>
		openPause(segs, index, defaultPauseWidth(doc.video?.source?.fps))
	);
	if (done) track('editor.gap_inserted');
	return done;
}

export function closeSegmentGap(id: string, index: number): boolean {
	const done = editSegments('Pause fermée', id, (segs) => closePause(segs, index));
	if (done) track('editor.gap_closed');
	return done;
}

export function selectSegmentBoundary(id: string, index: number): boolean {
	const doc = getProject();
	const p = doc ? findPhrase(doc, id) : undefined;
	if (!p || !Array.isArray(p.segments) || !(index >= 0 && index <= p.segments.length - 2)) return false;
	selectedSegmentBoundaryState.set({ phraseId: id, index });
	return true;
}

function stepBoundary(direction: 1 | -1): boolean {
	const doc = getProject();
	const id = doc?.timeline.selectedPhraseId;
	const p = doc && id ? findPhrase(doc, id) : undefined;
	if (!p || !Array.isArray(p.segments) || p.segments.length < 2) return false;
	const count = p.segments.length - 1;
	const sel = get(selectedSegmentBoundaryState);
	let index: number;
	if (!sel || sel.phraseId !== p.id) index = direction > 0 ? 0 : count - 1;
	else index = (((sel.index + direction) % count) + count) % count;
	selectedSegmentBoundaryState.set({ phraseId: p.id, index });
	return true;
}

export function selectNextSegmentBoundary(): boolean {
	return stepBoundary(1);
}

export function selectPrevSegmentBoundary(): boolean {
	return stepBoundary(-1);
}

export function clearSegmentBoundarySelection(): void {
	selectedSegmentBoundaryState.set(null);
}

export function mergeSelectedSegmentBoundary(): boolean {
	const sel = get(selectedSegmentBoundaryState);
	if (!sel) return false;
	const done = mergeSegments(sel.phraseId, sel.index);
	selectedSegmentBoundaryState.set(null);
	return done;
}
