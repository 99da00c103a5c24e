// The project store: the open document, the views derived from it, and the
// edit history. Every edit replaces the document object (never changes it in
// place), so history snapshots share unchanged parts and identity tells
// whether a part changed.
import { derived, get, writable, type Readable } from 'svelte/store';
import { applyBandCommand, type BandCommand, type BandTarget } from '../document/bandCommand';
import { CheckMemo, checkDocument, checkText } from '../document/checks';
import { sameContent } from '../document/equal';
import { AdaptationError } from '../document/errors';
import { nowIso } from '../document/ids';
import { withDocumentTimecodes } from '../document/phrase';
import { canonicalLanguageTag, NON_LANGUAGE_TAGS } from '../document/language';
import { serialiseProject } from '../document/serialise';
import { DEFAULT_TIMELINE_BG } from '../document/template';
import { formatTimecode, parseTimecode, projectFps, projectOffset } from '../document/timecode';
import type {
	AudioMix,
	Loop,
	Phrase,
	ProjectDocument,
	Role,
	Segment,
	Track
} from '../document/types';
import { roleLineCounts } from '../document/lineCounts';
import {
	pushHistory,
	pushHistoryUngrouped,
	resetHistory,
	resetHistoryGroup,
	takeRedo,
	takeUndo,
	historyState,
	INITIAL_HISTORY_LABEL
} from './history';
import { ports } from './ports';

export type EditorMode = 'edit' | 'preview' | 'export';

// ---------------------------------------------------------------- writable stores

export const currentProject = writable<ProjectDocument | null>(null);
export const isDirty = writable(false);
export const projectFilePath = writable('');
export const appDataFilePath = writable('');
export const projectAutoPersist = writable(false);
export const editorMode = writable<EditorMode>('edit');
export const selectedSegmentBoundaryState = writable<{ phraseId: string; index: number } | null>(null);
export const copiedPhrases = writable<Phrase[] | null>(null);
/** A phrase to edit in place: its id alone (caret at the end of the first line), or with the caret's index in its text. */
export type InlineEditRequest = string | { id: string; caret: number };
export const inlineEditTrigger = writable<InlineEditRequest | null>(null);
export const focusPhraseSearchTrigger = writable(0);
export const focusNewRoleId = writable<string | null>(null);
export const rolePromptOpen = writable(false);
export const timelineViewportWidth = writable(0);
export const scrollTimelineCommand = writable<number | null>(null);
export const seekScrollSuppressedUntil = writable(0);
export const scrollToLoopId = writable<string | null>(null);
/** The loop being played in a loop (drawn at full ink, looped by the player). */
export const activeLoop = writable<Loop | null>(null);
/** The playhead's time: the band writes it while playing; the store's seeks write it too. */
export const playheadTime = writable(0);
/** Time at which the shared video pauses by itself (cue played with its rolls). */
export const scheduledStopTime = writable<number | null>(null);

// ---------------------------------------------------------------- derived stores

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

function list<T>(v: T[] | undefined | null): T[] {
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

function activeTrackOf(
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

// Collaboration and the adaptation workspace follow every change of the open project.
currentProject.subscribe((doc) => {
	try {
		ports.adaptationWorkspace.reconcile(doc);
	} catch (err) {
		console.error('[project-store] reconcile failed:', err);
	}
	try {
		ports.collaboration.setMultilingual(!!doc && doc.adaptation !== undefined);
	} catch (err) {
		console.error('[project-store] setMultilingual failed:', err);
	}
});

// ---------------------------------------------------------------- snapshots

/** The editable content one history step keeps. */
export interface HistorySnapshot {
	adaptation: ProjectDocument['adaptation'] | null;
	transcriptionLanguage: string | null;
	phrases: Phrase[];
	roles: Role[];
	bookmarks: ProjectDocument['bookmarks'];
	loops: Loop[];
	tracks: Track[];
	totalDuration: number;
	durationSource: string;
	/** The three optional parts are undefined when the document has none, so a restore gives none back. */
	startTimecodeOffset: number | undefined;
	roleCategories: ProjectDocument['roleCategories'] | undefined;
	customSigns: ProjectDocument['customSigns'] | undefined;
}

export function durationSourceOf(doc: ProjectDocument): string {
	const s = doc.video?.source;
	return JSON.stringify([
		s?.path ?? null,
		s?.duration ?? null,
		s?.fps ?? null,
		s?.clip ?? null,
		doc.video?.videoInfo?.durationSec ?? null
	]);
}

export function snapshotOf(doc: ProjectDocument): HistorySnapshot {
	return {
		adaptation: doc.adaptation ?? null,
		transcriptionLanguage: doc.metadata?.transcriptionLanguage ?? null,
		phrases: doc.phrases,
		roles: doc.roles,
		bookmarks: doc.bookmarks,
		loops: doc.loops,
		tracks: doc.timeline.tracks,
		totalDuration: doc.timeline.totalDuration,
		durationSource: durationSourceOf(doc),
		startTimecodeOffset: doc.timeline.startTimecodeOffset,
		roleCategories: doc.roleCategories,
		customSigns: doc.customSigns
	};
}

/** An optional key written back as the snapshot held it: absent stays absent. */
function setOrDrop<T extends object, K extends keyof T>(target: T, key: K, value: T[K] | undefined): void {
	if (value === undefined) delete target[key];
	else target[key] = value;
}

/** Writes a snapshot back into the current document. */
export function restoreSnapshot(doc: ProjectDocument, snap: HistorySnapshot): ProjectDocument {
	const timeline = { ...doc.timeline, tracks: snap.tracks };
	setOrDrop(timeline, 'startTimecodeOffset', snap.startTimecodeOffset);
	const sameVideo = snap.durationSource === durationSourceOf(doc);
	if (sameVideo) timeline.totalDuration = snap.totalDuration;
	const next: ProjectDocument = {
		...doc,
		phrases: snap.phrases,
		roles: snap.roles,
		bookmarks: snap.bookmarks,
		loops: snap.loops,
		timeline
	};
	setOrDrop(next, 'customSigns', snap.customSigns);
	setOrDrop(next, 'roleCategories', snap.roleCategories);
	if ('adaptation' in snap) {
		if (snap.adaptation) next.adaptation = snap.adaptation;
		else delete next.adaptation;
	}
	if ('transcriptionLanguage' in snap) {
		const metadata = { ...doc.metadata };
		if (snap.transcriptionLanguage) metadata.transcriptionLanguage = snap.transcriptionLanguage;
		else delete metadata.transcriptionLanguage;
		next.metadata = metadata;
	}
	// The snapshot's timecode texts were written at the frame rate of its time;
	// a video changed since (another rate) needs them written again.
	return sameVideo ? next : withDocumentTimecodes(next);
}


// ---------------------------------------------------------------- core edit path

export function getProject(): ProjectDocument | null {
	return get(currentProject);
}

export function stamp(doc: ProjectDocument): ProjectDocument {
	return { ...doc, metadata: { ...doc.metadata, updatedAt: nowIso() } };
}

export function readOnly(): boolean {
	try {
		return ports.collaboration.isReadOnly();
	} catch {
		return false;
	}
}

/** Replaces the document without history, dirty mark or stamp (view state). */
export function writeView(fn: (doc: ProjectDocument) => ProjectDocument | null | undefined): boolean {
	const doc = getProject();
	if (!doc) return false;
	const next = fn(doc);
	if (!next || next === doc) return false;
	currentProject.set(next);
	return true;
}

/** One undoable step: flush the pending burst, push the state before, write the new one. */
export function commitStep(before: ProjectDocument, next: ProjectDocument, label: string): void {
	flushCoalescedHistory();
	pushHistory(snapshotOf(before), label);
	currentProject.set(stamp(next));
	isDirty.set(true);
}

export interface EditOptions {
	coalesce?: boolean;
	coalesceKey?: string;
	skipHistory?: boolean;
}

/**
 * The common rules of an edit: nothing without a project or when the change
 * changes nothing; otherwise one history step (or a share of the pending
 * burst), `updatedAt` now and the project marked as modified.
 */
export function edit(
	label: string,
	fn: (doc: ProjectDocument) => ProjectDocument | null | undefined,
	options: EditOptions = {}
): boolean {
	const doc = getProject();
	if (!doc) return false;
	const next = fn(doc);
	if (!next || next === doc) return false;
	if (options.coalesce && options.coalesceKey) {
		coalesceHistoryEntry(options.coalesceKey, label);
		currentProject.set(stamp(next));
		isDirty.set(true);
	} else if (options.skipHistory) {
		currentProject.set(stamp(next));
		isDirty.set(true);
	} else {
		commitStep(doc, next, label);
	}
	return true;
}

// ---------------------------------------------------------------- coalesced steps

export const COALESCE_DELAY_MS = 500;

interface PendingStep {
	key: string;
	label: string;
	projectId: string;
	snapshotBefore: HistorySnapshot;
	timer: ReturnType<typeof setTimeout> | null;
}

let pending: PendingStep | null = null;

function armTimer(step: PendingStep): void {
	if (step.timer) clearTimeout(step.timer);
	step.timer = setTimeout(() => {
		if (pending === step) flushCoalescedHistory();
	}, COALESCE_DELAY_MS);
}

export function coalesceHistoryEntry(key: string, label: string): void {
	if (pending && pending.key === key) {
		armTimer(pending);
		return;
	}
	flushCoalescedHistory();
	const doc = getProject();
	if (!doc) return;
	pending = { key, label, projectId: doc.metadata.id, snapshotBefore: snapshotOf(doc), timer: null };
	armTimer(pending);
}

export function flushCoalescedHistory(): void {
	const step = pending;
	if (!step) return;
	pending = null;
	if (step.timer) clearTimeout(step.timer);
	const doc = getProject();
	if (!doc || doc.metadata.id !== step.projectId) return;
	pushHistoryUngrouped(step.snapshotBefore, step.label);
	if (step.key.startsWith('resize-start-') || step.key.startsWith('resize-end-')) {
		track('editor.cue_resized', { handle: step.key.startsWith('resize-start-') ? 'start' : 'end' });
	}
}

export function discardCoalescedHistory(): void {
	if (pending?.timer) clearTimeout(pending.timer);
	pending = null;
}

export function hasPendingCoalescedStep(): boolean {
	return pending !== null;
}

export function pushUndoSnapshot(label = 'Modification'): void {
	flushCoalescedHistory();
	const doc = getProject();
	if (!doc) return;
	pushHistory(snapshotOf(doc), label);
}

// ---------------------------------------------------------------- guards

let gestureDepth = 0;
// Gestures opened before a project was loaded close without effect on the new one.
let gestureGeneration = 0;

export function openEditGesture(): () => void {
	const generation = gestureGeneration;
	gestureDepth++;
	let open = true;
	return () => {
		if (!open) return;
		open = false;
		if (generation === gestureGeneration) gestureDepth = Math.max(0, gestureDepth - 1);
	};
}

function discardEditGestures(): void {
	gestureDepth = 0;
	gestureGeneration++;
}

export function editGestureOpen(): boolean {
	return gestureDepth > 0;
}

const flushers = new Set<() => void>();

export function registerPendingEditFlusher(fn: () => void): () => void {
	const entry = () => fn();
	flushers.add(entry);
	return () => {
		flushers.delete(entry);
	};
}

let timeShiftOpen = false;
let timeShiftDiscarder: (() => void) | null = null;

/** Set by the band time shift while it runs (undo and redo wait for it). */
export function setTimeShiftOpen(open: boolean): void {
	timeShiftOpen = open;
}

/** The band time shift's way to drop a shift in progress when another document is installed. */
export function setTimeShiftDiscarder(fn: (() => void) | null): void {
	timeShiftDiscarder = fn;
}

function discardTimeShift(): void {
	try {
		timeShiftDiscarder?.();
	} catch (err) {
		console.error('[project-store] time shift discard failed:', err);
	}
	timeShiftOpen = false;
}

function historyBlocked(): boolean {
	return gestureDepth > 0 || timeShiftOpen;
}

function runFlushers(): void {
	for (const fn of [...flushers]) {
		try {
			fn();
		} catch (err) {
			console.error('[history] validation différée échouée', err);
		}
	}
	flushCoalescedHistory();
}

export function track(name: string, properties?: Record<string, unknown>): void {
	try {
		ports.analytics.track(name, properties);
	} catch {
		// Analytics never stands in the way of an edit.
	}
}

function reportError(err: unknown): void {
	const message = err instanceof Error ? err.message : String(err);
	try {
		ports.notices.error(message);
	} catch {
		console.error('[history]', message);
	}
}

/** Keeps the active loop in step with a new loop list (stops it when its loop is gone). */
export function refreshActiveLoop(loopList: readonly Loop[] | null | undefined): void {
	const current = get(activeLoop);
	if (!current) return;
	const found = (loopList ?? []).find((l) => l.id === current.id) ?? null;
	if (found !== current) activeLoop.set(found);
}

// ---------------------------------------------------------------- undo and redo

function step(direction: 'undo' | 'redo'): boolean {
	if (historyBlocked()) return false;
	runFlushers();
	const doc = getProject();
	if (!doc) return false;
	const current = snapshotOf(doc);
	const take = direction === 'undo' ? takeUndo : takeRedo;
	const putBack = direction === 'undo' ? takeRedo : takeUndo;
	const snap = take<HistorySnapshot>(current);
	if (!snap) return false;
	if (!sameContent(snap.adaptation, current.adaptation)) {
		try {
			ports.collaboration.assertAdaptationAccess(doc);
		} catch (err) {
			putBack(snap);
			reportError(err);
			return false;
		}
	}
	const next = restoreSnapshot(doc, snap);
	currentProject.set(next);
	isDirty.set(true);
	track(direction === 'undo' ? 'editor.undo' : 'editor.redo');
	refreshActiveLoop(next.loops);
	return true;
}

export function undo(): boolean {
	return step('undo');
}

export function redo(): boolean {
	return step('redo');
}

export function jumpHistory(index: number): boolean {
	if (historyBlocked()) return false;
	runFlushers();
	const doc = getProject();
	if (!doc) return false;
	const start = snapshotOf(doc);
	const currentIndex = get(historyState).past.length;
	const d = Math.trunc(index) - currentIndex;
	if (d === 0) return false;
	let snap = start;
	const done: HistorySnapshot[] = [];
	for (let k = 0; k < Math.abs(d); k++) {
		const next = d < 0 ? takeUndo<HistorySnapshot>(snap) : takeRedo<HistorySnapshot>(snap);
		if (!next) break;
		done.push(snap);
		snap = next;
	}
	if (done.length === 0) return false;
	if (!sameContent(snap.adaptation, start.adaptation)) {
		try {
			ports.collaboration.assertAdaptationAccess(doc);
		} catch (err) {
			let back = snap;
			for (let k = done.length - 1; k >= 0; k--) {
				const prev = d < 0 ? takeRedo<HistorySnapshot>(back) : takeUndo<HistorySnapshot>(back);
				back = prev ?? done[k];
			}
			reportError(err);
			return false;
		}
	}
	const next = restoreSnapshot(doc, snap);
	currentProject.set(next);
	isDirty.set(true);
	track('editor.history_jump');
	refreshActiveLoop(next.loops);
	return true;
}

// ---------------------------------------------------------------- commit path of bands and adaptations

function lockedTrackGuard(base: ProjectDocument, next: ProjectDocument): void {
	const nextVersions = new Map((next.adaptation?.versions ?? []).map((v) => [v.id, v]));
	for (const vb of base.adaptation?.versions ?? []) {
		const vn = nextVersions.get(vb.id);
		if (!vn) continue;
		const locked = new Set((vb.tracks ?? []).filter((t) => t.isLocked).map((t) => t.id));
		if (locked.size === 0) continue;
		const nextPhrases = new Map((vn.phrases ?? []).map((p) => [p.id, p]));
		const basePhrases = new Set((vb.phrases ?? []).map((p) => p.id));
		for (const pb of vb.phrases ?? []) {
			const pn = nextPhrases.get(pb.id);
			const onLocked = locked.has(pb.trackId) || (pn !== undefined && locked.has(pn.trackId));
			if (!onLocked) continue;
			const differs = !pn || !sameContent(pb, pn) || !sameContent(vb.cues?.[pb.id], vn.cues?.[pb.id]);
			if (differs) throw new AdaptationError('TRACK_LOCKED', 'Une piste sélectionnée est verrouillée.');
		}
		for (const pn of vn.phrases ?? []) {
			if (!basePhrases.has(pn.id) && locked.has(pn.trackId))
				throw new AdaptationError('TRACK_LOCKED', 'Une piste sélectionnée est verrouillée.');
		}
	}
}

/**
 * Commits a document built from `base` by the band or the adaptation
 * workspace. Refuses a stale base, edits on locked version tracks and any
 * document that fails the checks; the open document is unchanged on refusal.
 */
// What passed the checks in the open project's documents; the store never
// changes its documents in place, so it stays true (see checks.ts).
const checked = new CheckMemo();

export function commitAdaptationDocument(next: ProjectDocument, base: ProjectDocument, label: string): boolean {
	return commitChecked(next, base, label, () => checkDocument(next, checked));
}

function commitChecked(next: ProjectDocument, base: ProjectDocument, label: string, check: () => void): boolean {
	ports.collaboration.assertAdaptationAccess(base);
	if (getProject() !== base || next?.metadata?.id !== base?.metadata?.id) {
		throw new AdaptationError('STALE_PROJECT', 'Le projet a changé. Vérifiez la modification avant de réessayer.');
	}
	lockedTrackGuard(base, next);
	check();
	// Content comparisons stop at shared references: two states of a large
	// project compare in the time of what differs between them.
	if (next === base || sameContent(next, base)) return false;
	commitStep(base, next, label);
	return true;
}

/**
 * Checks the text a band command produced. With an adaptation the document
 * check covers every text (the target's included) in one pass; without one,
 * the target (the source text) is checked alone.
 */
function checkBandResult(next: ProjectDocument, target: BandTarget): void {
	if (next.adaptation !== undefined) {
		checkDocument(next, checked);
		return;
	}
	const roleIds = new Set(next.roles.map((r) => r.id));
	if (target.kind === 'source') checkText(next.phrases, next.timeline.tracks, roleIds, new Set(), checked.objects);
}

export function commitBandCommand(target: BandTarget, command: BandCommand, label: string): boolean {
	const doc = getProject();
	if (!doc) throw new AdaptationError('NO_PROJECT', 'Aucun projet ouvert.');
	const next = applyBandCommand(doc, target, command);
	return commitChecked(next, doc, label, () => checkBandResult(next, target));
}

// ---------------------------------------------------------------- metadata helpers

export function rememberTranscriptionLanguage(tag: string): boolean {
	const canonical = canonicalLanguageTag(tag);
	if (!canonical || NON_LANGUAGE_TAGS.has(canonical.toLowerCase()) || NON_LANGUAGE_TAGS.has(String(tag).toLowerCase()))
		return false;
	if (readOnly()) return false;
	return edit('Langue de la transcription', (doc) => {
		if (doc.metadata.transcriptionLanguage === canonical) return null;
		return { ...doc, metadata: { ...doc.metadata, transcriptionLanguage: canonical } };
	});
}

export async function importDialogueDraft(draft: unknown, projectId: string): Promise<void> {
	const doc = getProject();
	if (!doc || doc.metadata.id !== projectId)
		throw new Error('Le projet ouvert a changé. Rouvrez l’import dans le projet souhaité.');
	if (readOnly()) throw new Error('Ce projet est en lecture seule.');
	if (get(editorMode) === 'preview' || ports.adaptationWorkspace.isActive())
		throw new Error('Ouvrez le mode Bande rythmo en édition pour importer la fiche PDF.');
	const isCloud = ports.collaboration.isCloudProject(projectId);
	const merged = await ports.imports.mergeDialogueDraft(doc, draft, { allowDurationExtension: !isCloud });
	if (getProject() !== doc) throw new Error('Le projet ouvert a changé. Rouvrez l’import dans le projet souhaité.');
	commitStep(doc, merged, 'Fiche de dialogue PDF importée');
}

// ---------------------------------------------------------------- timecodes and file text

export function formatProjectTimecode(seconds: number): string {
	const doc = getProject();
	if (!doc) return formatTimecode(seconds, 0, 25);
	return formatTimecode(seconds, projectOffset(doc), projectFps(doc));
}

export function parseProjectTimecode(text: string): number {
	const doc = getProject();
	if (!doc) return parseTimecode(text, 0, 25);
	return parseTimecode(text, projectOffset(doc), projectFps(doc));
}

/** The open document as the file's JSON text (two-space indentation), or null. */
export function saveProjectToFile(): string | null {
	const doc = getProject();
	return doc ? serialiseProject(doc) : null;
}

// ---------------------------------------------------------------- loading and unloading

export function scopeActiveLoop(doc: ProjectDocument | null): void {
	const current = get(activeLoop);
	if (!current) return;
	if (!doc || doc !== getProject() || !list(doc.loops).some((l) => l.id === current.id)) activeLoop.set(null);
}

export function releaseDisplayedProject(doc: ProjectDocument): void {
	const open = getProject();
	if (open && doc && open.metadata.id !== doc.metadata.id) {
		try {
			ports.sharedVideo.reset();
		} catch (err) {
			console.error('[project-store] video reset failed:', err);
		}
	}
	scopeActiveLoop(doc);
}

function resetStores(): void {
	// A gesture or time shift of the previous document would block undo for good.
	discardEditGestures();
	discardTimeShift();
	selectedSegmentBoundaryState.set(null);
	isDirty.set(false);
	projectAutoPersist.set(false);
	discardCoalescedHistory();
	try {
		ports.adaptationWorkspace.reset();
	} catch (err) {
		console.error('[project-store] adaptation reset failed:', err);
	}
}

/** Installs a read document as the open project and starts its history afresh. */
export function loadProject(
	doc: ProjectDocument,
	options: { presentLabel?: string; userPath?: string; workingCopyPath?: string } = {}
): void {
	resetStores();
	resetHistoryGroup();
	resetHistory(options.presentLabel ?? 'Ouverture du projet');
	editorMode.set('edit');
	try {
		ports.exportChoices.resetProjectChoices();
	} catch (err) {
		console.error('[project-store] export choices reset failed:', err);
	}
	const at = doc.timeline?.playheadPosition;
	playheadTime.set(typeof at === 'number' && Number.isFinite(at) ? at : 0);
	currentProject.set(doc);
	scopeActiveLoop(doc);
	// With a user path the working copy is the given one, else the document's, else the user file.
	if (options.userPath !== undefined) {
		appDataFilePath.set(options.workingCopyPath || doc.metadata?.appDataPath || options.userPath);
		projectFilePath.set(options.userPath);
	}
}

export function unloadProject(): void {
	resetStores();
	resetHistory(INITIAL_HISTORY_LABEL);
	currentProject.set(null);
	activeLoop.set(null);
	projectFilePath.set('');
	appDataFilePath.set('');
}

export type { ProjectDocument };
