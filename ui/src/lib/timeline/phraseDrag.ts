// The arithmetic of dragging phrase blocks: moving one or several, resizing an edge, the Shift
// return to the origin and the track under the pointer. The block layer feeds it pointer deltas
// and commits its result.
import { MIN_SPAN_SEC, ORIGIN_SNAP_PX } from './constants';
import { snapTime, type SnapKind, type SnapOptions } from './snap';

export type PhraseDragType = 'move' | 'resize-left' | 'resize-right';

export interface DragPhrase {
	id: string;
	startTime: number;
	endTime: number;
	trackId: number;
	roleId?: string;
}

export interface PhraseDragInput {
	type: PhraseDragType;
	phrase: DragPhrase;
	/** The other selected phrases moved along, at their initial places. */
	others: readonly DragPhrase[];
	delta: number;
	/** Track index under the pointer (already clamped to the existing tracks). */
	pointerTrack: number;
	shiftKey: boolean;
	total: number;
	snap: Omit<SnapOptions, 'excludeIds'>;
	/** Role bound to each track index (undefined where none). */
	trackRoles: readonly (string | undefined)[];
}

export interface PhrasePlace {
	id: string;
	startTime: number;
	endTime: number;
	trackId: number;
	roleId?: string;
}

export interface PhraseDragResult {
	main: PhrasePlace;
	others: PhrasePlace[];
	snap: { time: number; type: SnapKind } | null;
}

/** A selection spread over several tracks may only move along time. */
export function allowsVertical(phrases: readonly DragPhrase[]): boolean {
	return phrases.every((p) => p.trackId === phrases[0]?.trackId);
}

/** The last track whose top is at or above y (tracks-area pixels), clamped to the tracks. */
export function trackAtY(y: number, trackTops: readonly number[]): number {
	if (trackTops.length === 0) return -1;
	let idx = 0;
	for (let i = 0; i < trackTops.length; i++) if (trackTops[i] <= y) idx = i;
	return idx;
}

export function computePhraseDrag(i: PhraseDragInput): PhraseDragResult {
	const p = i.phrase;
	const len = p.endTime - p.startTime;
	const exclude = new Set([p.id, ...i.others.map((o) => o.id)]);
	const snapOpts: SnapOptions = { ...i.snap, excludeIds: exclude };
	const bound = (t: number, lo: number, hi: number) => Math.max(lo, Math.min(Math.max(lo, hi), t));

	if (i.type === 'resize-left') {
		const s = snapTime(p.startTime + i.delta, snapOpts);
		const start = bound(s.time, 0, p.endTime - MIN_SPAN_SEC);
		return { main: { ...p, startTime: start }, others: [], snap: s.type ? { time: start, type: s.type } : null };
	}
	if (i.type === 'resize-right') {
		const s = snapTime(p.endTime + i.delta, snapOpts);
		const end = bound(s.time, p.startTime + MIN_SPAN_SEC, i.total);
		return { main: { ...p, endTime: end }, others: [], snap: s.type ? { time: end, type: s.type } : null };
	}

	let start: number;
	let snap: PhraseDragResult['snap'] = null;
	if (i.shiftKey && Math.abs(i.delta) * i.snap.pps <= ORIGIN_SNAP_PX) {
		start = p.startTime;
		snap = { time: p.startTime, type: 'origin' };
	} else {
		const s = snapTime(p.startTime + i.delta, snapOpts);
		start = s.time;
		if (s.type) snap = { time: s.time, type: s.type };
	}
	start = bound(start, 0, i.total - len);
	const vertical = allowsVertical([p, ...i.others]);
	const track = vertical && i.pointerTrack >= 0 ? i.pointerTrack : p.trackId;
	const roleFor = (trackId: number, role: string | undefined) => (trackId !== p.trackId || vertical ? (i.trackRoles[trackId] ?? role) : role);
	const moved = start - p.startTime;
	const main: PhrasePlace = { id: p.id, startTime: start, endTime: start + len, trackId: track, roleId: track !== p.trackId ? roleFor(track, p.roleId) : p.roleId };
	const others = i.others.map((o) => {
		const olen = o.endTime - o.startTime;
		const os = bound(o.startTime + moved, 0, i.total - olen);
		const ot = vertical ? track : o.trackId;
		return { id: o.id, startTime: os, endTime: os + olen, trackId: ot, roleId: ot !== o.trackId ? roleFor(ot, o.roleId) : o.roleId };
	});
	return { main, others, snap };
}

/** Colour of a snap line by what it snapped to. */
export const SNAP_LINE_COLORS: Record<SnapKind, string> = {
	playhead: 'oklch(0.88 0.12 80 / 0.9)',
	bookmark: 'oklch(0.78 0.12 320 / 0.9)',
	origin: 'oklch(0.82 0.12 150 / 0.9)',
	phrase: 'oklch(0.78 0.12 210 / 0.9)'
};

/** Times at which snap lines are drawn: both edges of the origin for a Shift return. */
export function snapLineTimes(r: PhraseDragResult, initial: DragPhrase): number[] {
	if (!r.snap) return [];
	if (r.snap.type === 'origin') return [initial.startTime, initial.endTime];
	return [r.snap.time];
}
