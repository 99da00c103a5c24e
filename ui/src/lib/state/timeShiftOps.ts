// The start timecode and the time shift of the whole band.
import { withDocumentTimecodes, withTimecodes } from '../document/phrase';
import { projectFps, roundHalfUp, timecodeWriter } from '../document/timecode';
import type { Cue, ProjectDocument } from '../document/types';
import { ports, type RealtimeShiftHandler } from './ports';
import { edit, flushCoalescedHistory, getProject, isDirty, snapshotOf, stamp, currentProject, setTimeShiftOpen, setTimeShiftDiscarder, type HistorySnapshot } from './project';
import { pushHistory } from './history';
import { get } from 'svelte/store';

export function setStartTimecodeOffset(seconds: number): boolean {
	if (!Number.isFinite(seconds)) return false;
	return edit('TC de début modifié', (doc) => {
		const fps = projectFps(doc);
		const offset = Math.max(0, roundHalfUp(seconds * fps) / fps);
		if (Math.abs(offset - (doc.timeline.startTimecodeOffset ?? 0)) < 1e-9) return null;
		return withDocumentTimecodes({ ...doc, timeline: { ...doc.timeline, startTimecodeOffset: offset } });
	});
}

interface ShiftState {
	projectId: string;
	realtime: RealtimeShiftHandler | null;
	phrases: Map<string, { start: number; end: number; segments: Array<[number, number]> }>;
	loops: Map<string, [number, number]>;
	bookmarks: Map<string, number>;
	adaptation: ProjectDocument['adaptation'];
	minOffset: number;
	maxOffset: number;
	fps: number;
	snapshotBefore: HistorySnapshot;
	lastOffset: number;
	dirtyBefore: boolean;
}

let shift: ShiftState | null = null;

function closeShift(): void {
	shift = null;
	setTimeShiftOpen(false);
}

export interface ShiftBounds {
	minOffset: number;
	maxOffset: number;
	fps: number;
}

export function beginRezeruShift(onUpdate?: (bounds: ShiftBounds & { offset: number }) => void): ShiftBounds | null {
	if (shift) cancelRezeruShift();
	const doc = getProject();
	if (!doc) return null;
	flushCoalescedHistory();
	const times: number[] = [];
	const phrases = new Map<string, { start: number; end: number; segments: Array<[number, number]> }>();
	for (const p of doc.phrases) {
		phrases.set(p.id, { start: p.startTime, end: p.endTime, segments: (p.segments ?? []).map((s) => [s.startTime, s.endTime]) });
		times.push(p.startTime, p.endTime);
	}
	for (const v of doc.adaptation?.versions ?? []) for (const p of v.phrases) times.push(p.startTime, p.endTime);
	const loops = new Map<string, [number, number]>();
	for (const l of doc.loops) {
		loops.set(l.id, [l.startTime, l.endTime]);
		times.push(l.startTime, l.endTime);
	}
	const bookmarks = new Map<string, number>();
	for (const b of doc.bookmarks) {
		bookmarks.set(b.id, b.timecode);
		times.push(b.timecode);
	}
	if (times.length === 0) return null;
	let a = Infinity;
	let o = -Infinity;
	for (const t of times) {
		if (t < a) a = t;
		if (t > o) o = t;
	}
	const total = doc.timeline?.totalDuration;
	const minOffset = 0 - a; // +0, not -0, when the earliest time is 0
	const maxOffset = typeof total === 'number' && Number.isFinite(total) ? Math.max(0, total - o) : Infinity;
	const fps = projectFps(doc);
	const state: ShiftState = {
		projectId: doc.metadata.id,
		realtime: null,
		phrases,
		loops,
		bookmarks,
		adaptation: doc.adaptation,
		minOffset,
		maxOffset,
		fps,
		snapshotBefore: snapshotOf(doc),
		lastOffset: 0,
		dirtyBefore: get(isDirty)
	};
	const handler = ports.collaboration.realtimeShiftHandler(doc.metadata.id, fps, (update) => {
		if (shift !== state) return;
		state.lastOffset = update.offset;
		if (typeof update.minOffset === 'number') state.minOffset = update.minOffset;
		if (typeof update.maxOffset === 'number') state.maxOffset = update.maxOffset;
		onUpdate?.({ offset: state.lastOffset, minOffset: state.minOffset, maxOffset: state.maxOffset, fps });
	});
	if (handler === false) return null;
	state.realtime = handler ?? null;
	shift = state;
	setTimeShiftOpen(true);
	return { minOffset, maxOffset, fps };
}

function shiftedAdaptation(adaptation: ProjectDocument['adaptation'], d: number, tc: (s: number) => string): ProjectDocument['adaptation'] {
	if (!adaptation) return adaptation;
	const shiftFingerprint = (fp: string): string => {
		try {
			const arr = JSON.parse(fp);
			if (!Array.isArray(arr) || arr.length < 5) return fp;
			arr[2] += d;
			arr[3] += d;
			if (Array.isArray(arr[4])) for (const s of arr[4]) if (Array.isArray(s)) (s[1] += d), (s[2] += d);
			return JSON.stringify(arr);
		} catch {
			return fp;
		}
	};
	return {
		...adaptation,
		versions: adaptation.versions.map((v) => {
			const cues: Record<string, Cue> = {};
			for (const [k, cue] of Object.entries(v.cues ?? {})) {
				const fps: Record<string, string> = {};
				for (const [sid, fp] of Object.entries(cue.sourceFingerprints ?? {})) fps[sid] = shiftFingerprint(fp);
				cues[k] = { ...cue, sourceFingerprints: fps };
			}
			return {
				...v,
				cues,
				phrases: v.phrases.map((p) =>
					withTimecodes(
						{
							...p,
							startTime: p.startTime + d,
							endTime: p.endTime + d,
							segments: p.segments.map((s) => ({ ...s, startTime: s.startTime + d, endTime: s.endTime + d }))
						},
						tc
					)
				)
			};
		})
	};
}

export function setRezeruShiftOffset(seconds: number): void {
	const state = shift;
	if (!state) return;
	const doc = getProject();
	if (!doc || doc.metadata.id !== state.projectId) {
		closeShift();
		return;
	}
	if (!Number.isFinite(seconds)) return;
	const rounded = roundHalfUp(seconds * state.fps) / state.fps;
	const d = Math.min(state.maxOffset, Math.max(state.minOffset, rounded));
	if (d === state.lastOffset) return;
	state.lastOffset = d;
	if (state.realtime) {
		state.realtime.preview(d);
		isDirty.set(true);
		return;
	}
	const tc = timecodeWriter(doc);
	const next: ProjectDocument = {
		...doc,
		phrases: doc.phrases.map((p) => {
			const start = state.phrases.get(p.id);
			if (!start) return p;
			return withTimecodes(
				{
					...p,
					startTime: start.start + d,
					endTime: start.end + d,
					segments: (p.segments ?? []).map((s, i) =>
						start.segments[i] ? { ...s, startTime: start.segments[i][0] + d, endTime: start.segments[i][1] + d } : s
					)
				},
				tc
			);
		}),
		loops: doc.loops.map((l) => {
			const t = state.loops.get(l.id);
			return t ? withTimecodes({ ...l, startTime: t[0] + d, endTime: t[1] + d }, tc) : l;
		}),
		bookmarks: doc.bookmarks.map((b) => {
			const t = state.bookmarks.get(b.id);
			return t === undefined ? b : { ...b, timecode: t + d, timecodeString: tc(t + d) };
		})
	};
	if (state.adaptation) next.adaptation = shiftedAdaptation(state.adaptation, d, tc);
	currentProject.set(next);
	isDirty.set(true);
}

export function commitRezeruShift(): boolean {
	const state = shift;
	if (!state) return false;
	try {
		state.realtime?.finish(true);
	} catch (err) {
		console.error('[rezeru-shift] finish failed:', err);
	}
	closeShift();
	const doc = getProject();
	if (Math.abs(state.lastOffset) > 1e-9 && doc && doc.metadata.id === state.projectId) {
		pushHistory(state.snapshotBefore, 'Décalage temporel appliqué');
		currentProject.set(stamp(doc));
		isDirty.set(true);
		return true;
	}
	return false;
}

export function cancelRezeruShift(): void {
	const state = shift;
	if (!state) return;
	if (state.realtime) {
		try {
			state.realtime.finish(false);
		} catch (err) {
			console.error('[rezeru-shift] finish failed:', err);
		}
	} else if (state.lastOffset !== 0) {
		setRezeruShiftOffset(0);
	}
	closeShift();
	isDirty.set(state.dirtyBefore);
}

export function discardRezeruShift(): void {
	closeShift();
}

/** Drops a shift in progress without touching the document (another one is being installed). */
function abandonRezeruShift(): void {
	const state = shift;
	if (!state) return;
	closeShift();
	try {
		state.realtime?.finish(false);
	} catch (err) {
		console.error('[rezeru-shift] finish failed:', err);
	}
}

setTimeShiftDiscarder(abandonRezeruShift);

export function rezeruShiftOpen(): boolean {
	return shift !== null;
}
