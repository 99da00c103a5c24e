// The views derived from the open document. Each one re-runs only when what it reads changes.
import { derived, type Readable } from 'svelte/store';
import { DEFAULT_TIMELINE_BG } from '../document/template';
import type { AudioMix, Phrase, ProjectDocument, Role, Segment, Track } from '../document/types';
import { roleLineCounts } from '../document/lineCounts';
import { currentProject, editorMode, selectedSegmentBoundaryState, copiedPhrases } from './projectStores';

const EMPTY: readonly never[] = Object.freeze([]);

/** A view of the document that notifies only when the value is another object. */
function select<T>(fn: (doc: ProjectDocument | null) => T): Readable<T> {
	return {
		subscribe(run) {
			let first = true;
			let last: T;
			return currentProject.subscribe((doc) => {
				const v = fn(doc);
				if (first || v !== last) {
					first = false;
					last = v;
					run(v);
				}
			});
		}
	};
}

/**
 * A view computed from a few parts of the document, recomputed only when one
 * of them is another value than last time: a write elsewhere (the playhead,
 * scrolling) costs a few property reads and notifies nobody. One source, so
 * subscribers never see a mix of old and new parts.
 */
function view<I extends readonly unknown[], T>(inputs: (doc: ProjectDocument | null) => I, compute: (...args: [...I]) => T): Readable<T> {
	let lastInputs: I | null = null;
	let lastValue: T;
	return select((doc) => {
		const next = inputs(doc);
		const before = lastInputs;
		if (before && next.length === before.length && next.every((v, i) => v === before[i])) return lastValue;
		lastInputs = next;
		lastValue = compute(...(next as unknown as [...I]));
		return lastValue;
	});
}

export function list<T>(v: T[] | undefined | null): T[] {
	return Array.isArray(v) ? v : (EMPTY as unknown as T[]);
}

export const projectMetadata = select((d) => d?.metadata ?? null);
export const videoSettings = select((d) => d?.video ?? null);
export const timelineSettings = select((d) => d?.timeline ?? null);
export const uiSettings = select((d) => d?.ui ?? null);
export const phrases = select((d) => list(d?.phrases));
export const roles = select((d) => list(d?.roles));
export const bookmarks = select((d) => list(d?.bookmarks));
export const loops = select((d) => list(d?.loops));
export const customSigns = select((d) => list(d?.customSigns));
export const roleCategories = select((d) => list(d?.roleCategories));
export const audioSources = select((d) => list(d?.audio?.sources));
export const audioStems = select((d) => list(d?.audio?.stems));
export const audioJobs = select((d) => list(d?.audio?.jobs));
export const hiddenRoleIds = select((d) => list(d?.ui?.hiddenRoleIds));
export const tracks = select((d) => list(d?.timeline?.tracks));

export const isPreviewMode = derived(editorMode, (m) => m === 'preview');
export const copiedPhrase = derived(copiedPhrases, (c) => c?.[0] ?? null);
// Views of single values: `select` notifies only when the value changes, so
// view-state writes (the playhead, scrolling) reach none of them.
export const timelineBgColor = select((d) => d?.export?.previewTimelineBgColor ?? DEFAULT_TIMELINE_BG);
export const forceBoldAll = select((d) => d?.export?.forceBoldAll ?? false);
export const defaultLineRate = select((d) => d?.billing?.defaultLineRate);
export const startTimecodeOffset = select((d) => d?.timeline?.startTimecodeOffset ?? 0);
const EMPTY_MIX: AudioMix = Object.freeze({ entries: [] }) as unknown as AudioMix;
export const audioActiveMix = select((d) => d?.audio?.activeMix ?? EMPTY_MIX);
export const audioMaster = view(
	(d) => [d?.audio?.masterGain ?? 1, d?.audio?.masterMuted ?? false] as const,
	(gain, muted) => ({ gain, muted })
);
export const activeSidePanelTab = select((d) => d?.ui?.panels?.sidePanel?.activeTab ?? 'dialogues');

export function sortRoles(list: readonly Role[]): Role[] {
	return [...list].sort((a, b) => (a.sortOrder ?? 0) - (b.sortOrder ?? 0));
}

export function computeSelectableRoles(d: ProjectDocument | null): Role[] {
	const sorted = sortRoles(list(d?.roles));
	if (!d?.metadata?.seriesId) return sorted;
	const hidden = new Set(list(d.ui?.hiddenRoleIds));
	return sorted.filter((r) => !hidden.has(r.id));
}

export const sortedRoles = derived(roles, (r) => sortRoles(r));
function selectableOf(roleList: readonly Role[], hidden: readonly string[], seriesId: string | null | undefined): Role[] {
	const sorted = sortRoles(roleList);
	if (!seriesId) return sorted;
	const h = new Set(hidden);
	return sorted.filter((x) => !h.has(x.id));
}

export const selectableRoles = view(
	(d) => [list(d?.roles), list(d?.ui?.hiddenRoleIds), d?.metadata?.seriesId] as const,
	(r, hidden, series) => selectableOf(r, hidden, series)
);

export const rolePhraseCounts = derived([roles, phrases], ([r, p]) => {
	const out: Record<string, number> = {};
	for (const role of r) out[role.id] = 0;
	for (const ph of p) if (ph.roleId && ph.roleId in out) out[ph.roleId]++;
	return out;
});

export const roleLineStats = derived(phrases, (p) => roleLineCounts(p));

export interface ProjectStats {
	cues: number;
	roles: number;
	tracks: number;
	bookmarks: number;
	loops: number;
	words: number;
	chars: number;
	dialogueDuration: number;
	videoDuration: number;
	coverage: number;
}

export function computeProjectStats(d: ProjectDocument | null): ProjectStats {
	return statsOf({
		phrases: list(d?.phrases),
		roles: list(d?.roles).length,
		tracks: list(d?.timeline?.tracks).length,
		bookmarks: list(d?.bookmarks).length,
		loops: list(d?.loops).length,
		sourceDuration: d?.video?.source?.duration,
		totalDuration: d?.timeline?.totalDuration
	});
}

interface StatsInput {
	phrases: readonly Phrase[];
	roles: number;
	tracks: number;
	bookmarks: number;
	loops: number;
	sourceDuration: number | null | undefined;
	totalDuration: number | null | undefined;
}

function statsOf(input: StatsInput): ProjectStats {
	let words = 0;
	let chars = 0;
	let dialogue = 0;
	for (const p of input.phrases) {
		const text = (typeof p.text === 'string' ? p.text : '').trim();
		if (text) words += text.split(/\s+/).length;
		chars += text.replace(/\s/g, '').length;
		const len = p.endTime - p.startTime;
		if (len > 0) dialogue += len;
	}
	const source = input.sourceDuration;
	const total = input.totalDuration;
	const videoDuration = source && source > 0 ? source : total && total > 0 ? total : 0;
	return {
		cues: input.phrases.length,
		roles: input.roles,
		tracks: input.tracks,
		bookmarks: input.bookmarks,
		loops: input.loops,
		words,
		chars,
		dialogueDuration: dialogue,
		videoDuration,
		coverage: videoDuration > 0 ? Math.min(1, dialogue / videoDuration) : 0
	};
}

export const projectStats = view(
	(d) =>
		[
			list(d?.phrases),
			list(d?.roles),
			list(d?.timeline?.tracks),
			list(d?.bookmarks),
			list(d?.loops),
			d?.video?.source?.duration,
			d?.timeline?.totalDuration
		] as const,
	(p, r, t, b, l, source, total) =>
		statsOf({ phrases: p, roles: r.length, tracks: t.length, bookmarks: b.length, loops: l.length, sourceDuration: source, totalDuration: total })
);

export const loopDetectedRoleIds = derived([loops, phrases], ([l, p]) => {
	const out = new Map<string, string[]>();
	for (const loop of l) {
		const ids: string[] = [];
		for (const ph of p) {
			if (ph.endTime > loop.startTime && ph.startTime < loop.endTime && ph.roleId && !ids.includes(ph.roleId))
				ids.push(ph.roleId);
		}
		out.set(loop.id, ids);
	}
	return out;
});

export const selectedPhrase = view(
	(d) => [list(d?.phrases), d?.timeline?.selectedPhraseId] as const,
	(p, id) => (id && p.find((x) => x.id === id)) || null
);

export interface SegmentBoundarySelection {
	phraseId: string;
	index: number;
	phrase: Phrase;
	leftSegment: Segment;
	rightSegment: Segment;
	boundaryTime: number;
}

export const selectedSegmentBoundary = derived(
	[phrases, selectedSegmentBoundaryState],
	([list, sel]): SegmentBoundarySelection | null => {
		if (!sel) return null;
		const phrase = list.find((p) => p.id === sel.phraseId);
		if (!phrase || !Array.isArray(phrase.segments) || phrase.segments.length < 2) return null;
		if (!(sel.index >= 0 && sel.index <= phrase.segments.length - 2)) return null;
		const leftSegment = phrase.segments[sel.index];
		return {
			phraseId: sel.phraseId,
			index: sel.index,
			phrase,
			leftSegment,
			rightSegment: phrase.segments[sel.index + 1],
			boundaryTime: leftSegment.endTime
		};
	}
);

function activeRoleOf(roleList: readonly Role[], id: string | null | undefined, selectable: readonly Role[]): Role | null {
	const stored = id ? roleList.find((r) => r.id === id) : undefined;
	if (stored && stored.isVisible !== false) return stored;
	return selectable.find((r) => r.isVisible !== false) ?? null;
}

export function computeActiveRole(d: ProjectDocument | null): Role | null {
	if (!d) return null;
	return activeRoleOf(list(d.roles), d.timeline?.activeRoleId, computeSelectableRoles(d));
}

/** The track the band shows as active: the chosen one, else the selected phrase's, else the first shown. */
export function activeTrackOf(
	t: readonly Track[],
	id: number | null | undefined,
	phraseList: readonly Phrase[],
	sel: string | null | undefined
): Track | null {
	if (t.length === 0) return null;
	const byId = id !== undefined && id !== null ? t.find((x) => x.id === id) : undefined;
	if (byId) return byId;
	const phrase = sel ? phraseList.find((p) => p.id === sel) : undefined;
	const ofPhrase = phrase ? t.find((x) => x.id === phrase.trackId) : undefined;
	if (ofPhrase) return ofPhrase;
	return t.find((x) => x.isVisible !== false) ?? t[0];
}

export function computeActiveTrack(d: ProjectDocument | null): Track | null {
	if (!d) return null;
	return activeTrackOf(list(d.timeline?.tracks), d.timeline?.activeTrackId, list(d.phrases), d.timeline?.selectedPhraseId);
}

export const activeRole = view(
	(d) => [d !== null, list(d?.roles), d?.timeline?.activeRoleId, list(d?.ui?.hiddenRoleIds), d?.metadata?.seriesId] as const,
	(open, r, id, hidden, series) => (open ? activeRoleOf(r, id, selectableOf(r, hidden, series)) : null)
);
export const activeTrack = view(
	(d) => [d !== null, list(d?.timeline?.tracks), d?.timeline?.activeTrackId, list(d?.phrases), d?.timeline?.selectedPhraseId] as const,
	(open, t, id, p, sel) => (open ? activeTrackOf(t, id, p, sel) : null)
);
