// Pure functions on a phrase's timed segments: pauses, re-timing, merging
// and styling. They never touch the project store.
import { joinRuns, piecesFromRuns, runsFromPieces, segmentRuns } from './runs';
import type { Phrase, PhraseFormatting, Run, Segment, StyleName } from './types';

/** Shortest segment, and shortest phrase that trimming leaves. */
export const MIN_SEGMENT_DURATION = 0.05;
/** Two times closer than this touch (no pause between them). */
export const TOUCH_EPSILON = 1e-6;
/** Tolerance of the segment-inside-phrase rule. */
export const SEGMENT_TOLERANCE = 1e-7;

/** Width of a new pause: two frames, or 0.08 s without a usable frame rate. */
export function defaultPauseWidth(fps: number | null | undefined): number {
	return typeof fps === 'number' && Number.isFinite(fps) && fps > 0 ? 2 / fps : 0.08;
}

export function joinSegmentTexts(segments: readonly Segment[]): string {
	return segments.map((s) => (typeof s.text === 'string' ? s.text : '')).join('');
}

/** A segment with its runs in normal form and the old flags turned into runs. */
export function canonicalSegment(seg: Segment): Segment {
	const { bold: _b, italic: _i, underline: _u, runs: _r, ...rest } = seg;
	const runs = segmentRuns(seg);
	const out: Segment = { ...rest, text: seg.text ?? '', startTime: seg.startTime, endTime: seg.endTime };
	if (runs.length > 0) out.runs = runs;
	return out;
}

function segmentsOrWhole(p: Phrase): Segment[] {
	if (Array.isArray(p.segments) && p.segments.length > 0) return p.segments;
	return [{ text: p.text ?? '', startTime: p.startTime, endTime: p.endTime }];
}

// ---------------------------------------------------------------- merging

export type MergeCheck = { ok: true } | { ok: false; reason: string };

export function mergeCheck(selected: readonly Phrase[], all: readonly Phrase[]): MergeCheck {
	if (selected.length < 2) return { ok: false, reason: 'Sélectionnez au moins deux répliques à fusionner' };
	const first = selected[0];
	if (!selected.every((p) => p.trackId === first.trackId))
		return { ok: false, reason: 'Les répliques doivent être sur la même piste' };
	const role = first.roleId || '';
	if (!selected.every((p) => (p.roleId || '') === role))
		return { ok: false, reason: 'Les répliques doivent avoir le même rôle' };
	let S = Infinity;
	let E = -Infinity;
	for (const p of selected) {
		if (p.startTime < S) S = p.startTime;
		if (p.endTime > E) E = p.endTime;
	}
	const ids = new Set(selected.map((p) => p.id));
	const between = all.some(
		(p) => !ids.has(p.id) && p.trackId === first.trackId && p.startTime < E && p.endTime > S
	);
	if (between) return { ok: false, reason: 'Une autre réplique se trouve entre les répliques sélectionnées' };
	return { ok: true };
}

function bySegmentTime(a: { startTime: number; endTime: number }, b: { startTime: number; endTime: number }) {
	return a.startTime - b.startTime || a.endTime - b.endTime;
}

/**
 * One phrase from two or more: the earliest one's identity, every segment
 * with a space between texts that would otherwise run together. The caller
 * recomputes timecodes and the formatting summary.
 */
export function mergePhrases(phrases: readonly Phrase[]): Phrase {
	const sorted = [...phrases].sort(bySegmentTime);
	const base = sorted[0];
	const segs: Segment[] = segmentsOrWhole(base).map(canonicalSegment);
	for (const next of sorted.slice(1)) {
		const nextSegs = segmentsOrWhole(next).map(canonicalSegment);
		const soFar = joinSegmentTexts(segs);
		const nextText = joinSegmentTexts(nextSegs);
		if (
			segs.length > 0 &&
			nextSegs.length > 0 &&
			soFar.length > 0 &&
			!/\s$/.test(soFar) &&
			nextText.length > 0 &&
			!/^\s/.test(nextText)
		) {
			const last = segs[segs.length - 1];
			const gapStart = last.endTime;
			const gapEnd = nextSegs[0].startTime;
			if (gapEnd - gapStart >= MIN_SEGMENT_DURATION - 1e-12) {
				segs.push({ text: ' ', startTime: gapStart, endTime: gapEnd });
			} else {
				segs[segs.length - 1] = { ...last, text: last.text + ' ' };
			}
		}
		segs.push(...nextSegs);
	}
	segs.sort(bySegmentTime);
	return {
		...base,
		startTime: base.startTime,
		endTime: sorted.reduce((m, p) => Math.max(m, p.endTime), -Infinity),
		segments: segs,
		text: joinSegmentTexts(segs)
	};
}

// ---------------------------------------------------------------- pauses

export interface Pause {
	start: number;
	end: number;
	width: number;
}

export function pauseAfter(segments: readonly Segment[], i: number): Pause | null {
	if (!(i >= 0 && i < segments.length - 1)) return null;
	const start = segments[i].endTime;
	const end = segments[i + 1].startTime;
	if (end - start > TOUCH_EPSILON) return { start, end, width: end - start };
	return null;
}

/** Index i whose boundary or pause (between i and i + 1) holds the time. */
export function pauseAtTime(segments: readonly Segment[], t: number): number | null {
	for (let i = 0; i < segments.length - 1; i++) {
		if (segments[i].endTime - TOUCH_EPSILON <= t && t <= segments[i + 1].startTime + TOUCH_EPSILON) return i;
	}
	return null;
}

export function splitAtBoundary(
	segments: readonly Segment[],
	i: number
): { left: Segment[]; right: Segment[] } | null {
	if (!(i >= 0 && i < segments.length - 1)) return null;
	return { left: segments.slice(0, i + 1), right: segments.slice(i + 1) };
}

function withTimes(segments: readonly Segment[], changes: Record<number, Partial<Segment>>): Segment[] {
	return segments.map((s, k) => (changes[k] ? { ...s, ...changes[k] } : s));
}

export function movePauseEdge(
	segments: readonly Segment[],
	i: number,
	side: 'left' | 'right',
	t: number
): Segment[] | null {
	if (!(i >= 0 && i < segments.length - 1) || !Number.isFinite(t)) return null;
	const a = segments[i];
	const b = segments[i + 1];
	if (side === 'left') {
		const low = a.startTime + MIN_SEGMENT_DURATION;
		const high = b.startTime;
		if (high < low) return null;
		const v = Math.min(high, Math.max(low, t));
		if (v === a.endTime) return null;
		return withTimes(segments, { [i]: { endTime: v } });
	}
	const low = a.endTime;
	const high = b.endTime - MIN_SEGMENT_DURATION;
	if (high < low) return null;
	const v = Math.min(high, Math.max(low, t));
	if (v === b.startTime) return null;
	return withTimes(segments, { [i + 1]: { startTime: v } });
}

export function movePause(segments: readonly Segment[], i: number, shift: number): Segment[] | null {
	const pause = pauseAfter(segments, i);
	if (!pause || !Number.isFinite(shift)) return null;
	const lo = segments[i].startTime + MIN_SEGMENT_DURATION - pause.start;
	const hi = segments[i + 1].endTime - MIN_SEGMENT_DURATION - pause.end;
	if (hi < lo) return null;
	const d = Math.min(hi, Math.max(lo, shift));
	if (d === 0) return null;
	return withTimes(segments, {
		[i]: { endTime: segments[i].endTime + d },
		[i + 1]: { startTime: segments[i + 1].startTime + d }
	});
}

export function openPause(segments: readonly Segment[], i: number, width: number): Segment[] | null {
	if (!(i >= 0 && i < segments.length - 1) || pauseAfter(segments, i)) return null;
	const left = segments[i];
	const right = segments[i + 1];
	const a = left.endTime - left.startTime - MIN_SEGMENT_DURATION;
	const b = right.endTime - right.startTime - MIN_SEGMENT_DURATION;
	const w = Math.min(width, a + b);
	if (!(w > TOUCH_EPSILON)) return null;
	const c = Math.min(w - Math.min(w / 2, a), b);
	return withTimes(segments, {
		[i]: { endTime: left.endTime - (w - c) },
		[i + 1]: { startTime: right.startTime + c }
	});
}

export function closePause(segments: readonly Segment[], i: number): Segment[] | null {
	if (!pauseAfter(segments, i)) return null;
	return withTimes(segments, { [i + 1]: { startTime: segments[i].endTime } });
}

/** Edges whose outer white space the band trims. */
export function edgeExposure(segments: readonly Segment[], i: number): { trimStart: boolean; trimEnd: boolean } {
	return {
		trimStart: i === 0 || pauseAfter(segments, i - 1) !== null,
		trimEnd: i === segments.length - 1 || pauseAfter(segments, i) !== null
	};
}

// ---------------------------------------------------------------- re-timing

/**
 * Segments for new phrase times. Inner boundaries keep their absolute times
 * where they can, so a resize only moves the segments near the moved end.
 */
export function retimeSegments(
	segments: readonly Segment[],
	oldStart: number,
	oldEnd: number,
	newStart: number,
	newEnd: number
): Segment[] {
	const n = segments.length;
	if (n === 0) return segments as Segment[];
	const oldLen = oldEnd - oldStart;
	const newLen = newEnd - newStart;
	if (Math.abs(newLen - oldLen) < 1e-9) {
		const d = newStart - oldStart;
		if (Math.abs(d) < 1e-9) return segments as Segment[];
		return segments.map((s) => ({ ...s, startTime: s.startTime + d, endTime: s.endTime + d }));
	}
	if (oldLen <= 0 || newLen <= 0) {
		const clamp = (t: number) => Math.min(newEnd, Math.max(newStart, t));
		return segments.map((s) => ({ ...s, startTime: clamp(s.startTime), endTime: clamp(s.endTime) }));
	}
	const m = MIN_SEGMENT_DURATION;
	if (newLen < n * m) {
		const map = (t: number) => newStart + ((t - oldStart) / oldLen) * newLen;
		return segments.map((s) => ({ ...s, startTime: map(s.startTime), endTime: map(s.endTime) }));
	}
	const starts = segments.map((s) => s.startTime);
	const ends = segments.map((s) => s.endTime);
	starts[0] = newStart;
	for (let k = 0; k < n; k++) {
		if (k > 0 && starts[k] < ends[k - 1]) starts[k] = ends[k - 1];
		if (ends[k] < starts[k] + m) ends[k] = starts[k] + m;
	}
	ends[n - 1] = newEnd;
	for (let k = n - 1; k >= 0; k--) {
		if (k < n - 1 && ends[k] > starts[k + 1]) ends[k] = starts[k + 1];
		if (starts[k] > ends[k] - m) starts[k] = ends[k] - m;
	}
	return segments.map((s, k) => ({ ...s, startTime: starts[k], endTime: ends[k] }));
}

/**
 * The phrase itself when its segments lie inside its times, else the phrase with its segments
 * carried from their own span onto the phrase's (an edit that moved the phrase without them).
 * Segments whose times are not numbers are left for the document check to refuse.
 */
export function withSegmentsInside<P extends { startTime: number; endTime: number; segments?: Segment[] }>(p: P): P {
	const segs = p.segments;
	if (!Array.isArray(segs) || segs.length === 0 || !(p.endTime > p.startTime)) return p;
	if (!segs.every((s) => typeof s === 'object' && s !== null && Number.isFinite(s.startTime) && Number.isFinite(s.endTime))) return p;
	const first = segs[0].startTime;
	const last = segs[segs.length - 1].endTime;
	if (first >= p.startTime - SEGMENT_TOLERANCE && last <= p.endTime + SEGMENT_TOLERANCE) return p;
	if (!(last > first)) return p;
	const scale = (p.endTime - p.startTime) / (last - first);
	const at = (t: number) => Math.min(p.endTime, Math.max(p.startTime, p.startTime + (t - first) * scale));
	return { ...p, segments: segs.map((s) => ({ ...s, startTime: at(s.startTime), endTime: at(s.endTime) })) };
}

// ---------------------------------------------------------------- styles

/** Sets or clears one style on every character; the old flags disappear. */
export function applyStyle(segments: readonly Segment[], style: StyleName, value: boolean): Segment[] {
	return segments.map((seg) => {
		const pieces = piecesFromRuns(seg.text ?? '', segmentRuns(seg)).map((p) => ({ ...p, [style]: value }));
		const runs = runsFromPieces(pieces);
		const out: Segment = { text: seg.text ?? '', startTime: seg.startTime, endTime: seg.endTime };
		if (runs.length > 0) out.runs = runs;
		return out;
	});
}

export function formattingSummary(segments: readonly Segment[], formatting?: Partial<PhraseFormatting> | null): PhraseFormatting {
	let isBold = false;
	let isItalic = false;
	let hasUnderline = false;
	for (const seg of segments) {
		for (const r of segmentRuns(seg)) {
			isBold ||= r.bold === true;
			isItalic ||= r.italic === true;
			hasUnderline ||= r.underline === true;
		}
	}
	return { ...(formatting ?? {}), isBold, isItalic, hasUnderline } as PhraseFormatting;
}

function coveredBy(runs: readonly Run[], style: StyleName, length: number): boolean {
	let at = 0;
	for (const r of runs) {
		if (r[style] !== true) continue;
		if (r.start > at) return false;
		at = Math.max(at, r.end);
	}
	return at >= length;
}

/** The phrase has a non-empty segment and every character of every one carries the style. */
export function isFullyStyled(phrase: Pick<Phrase, 'segments'>, style: StyleName): boolean {
	const segs = Array.isArray(phrase.segments) ? phrase.segments : [];
	const nonEmpty = segs.filter((s) => typeof s.text === 'string' && s.text.length > 0);
	if (nonEmpty.length === 0) return false;
	return nonEmpty.every((s) => coveredBy(segmentRuns(s), style, s.text.length));
}

/** Whether any run of the phrase carries the style. */
export function carriesStyle(phrase: Pick<Phrase, 'segments'>, style: StyleName): boolean {
	const segs = Array.isArray(phrase.segments) ? phrase.segments : [];
	return segs.some((s) => segmentRuns(s).some((r) => r[style] === true));
}

/** Joins segments i and i + 1 into one (a pause between them disappears). */
export function mergeAdjacentSegments(segments: readonly Segment[], i: number): Segment[] | null {
	if (!(i >= 0 && i < segments.length - 1)) return null;
	const a = segments[i];
	const b = segments[i + 1];
	const at = a.text ?? '';
	const bt = b.text ?? '';
	const runs = joinRuns(segmentRuns(a), at.length, segmentRuns(b), bt.length);
	const { bold: _b, italic: _i, underline: _u, runs: _r, ...rest } = a;
	const merged: Segment = { ...rest, text: at + bt, startTime: a.startTime, endTime: b.endTime };
	if (runs.length > 0) merged.runs = runs;
	return [...segments.slice(0, i), merged, ...segments.slice(i + 2)];
}
