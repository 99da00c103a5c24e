// The range picker's arithmetic: moving a range or one of its edges on frames, reading typed
// times, the zoomed view of the film, its ruler ticks and the snapping to phrases and loops.
import { effectiveMinimum, type ExportRange } from './range';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const rateOf = (fps: number) => (finite(fps) && fps > 0 ? fps : 25);
const EPS = 1e-8;

/** The range moved by `delta`, keeping its length inside the film. */
export function shiftRange(range: ExportRange, delta: number, durationSec: number): ExportRange {
	const length = range.endSec - range.startSec;
	const start = clamp(range.startSec + (finite(delta) ? delta : 0), 0, Math.max(0, durationSec - length));
	return { startSec: start, endSec: start + length };
}

/** One edge moved to `value`, on a frame, never closer to the other edge than the minimum. */
export function adjustRangeEdge(range: ExportRange, edge: 'start' | 'end', value: number, durationSec: number, fps: number, minSec?: number): ExportRange {
	const d = finite(durationSec) && durationSec > 0 ? durationSec : 0;
	if (d === 0) return { startSec: 0, endSec: 0 };
	const rate = rateOf(fps);
	const min = effectiveMinimum(d, rate, minSec);
	let v = clamp(finite(value) ? value : 0, 0, d);
	if (v !== 0 && v !== d) v = Math.round(v * rate) / rate;
	if (edge === 'start') {
		const limit = Math.floor((range.endSec - min) * rate + EPS) / rate;
		return { startSec: Math.max(0, Math.min(v, limit)), endSec: range.endSec };
	}
	const floor = Math.min(Math.ceil((range.startSec + min) * rate - EPS) / rate, d);
	return { startSec: range.startSec, endSec: Math.max(v, floor) };
}

/**
 * Seconds from "00:01:30:12", "1:30", "1:02:03" or "90,5"; null when the text is not a time. A bare
 * whole number ("90") is refused: it could mean seconds, frames or a timecode typed short.
 */
export function parseTimecode(text: string, fps: number): number | null {
	const t = (text ?? '').trim();
	if (/^(\d+[.,]\d*|[.,]\d+)$/.test(t)) return Number(t.replace(',', '.'));
	const parts = t.split(':');
	if (parts.length < 2 || parts.length > 4 || parts.some((p) => !/^\d+$/.test(p))) return null;
	const rate = rateOf(fps);
	const r = Math.max(1, Math.round(rate));
	const n = parts.map(Number);
	const wideOk = (i: number) => (parts.length >= 3 && i === 0) || (parts.length === 4 && i === 3);
	if (parts.some((p, i) => p.length > 2 && !wideOk(i))) return null;
	if (parts.length === 2) {
		const [m, s] = n;
		return m < 60 && s < 60 ? m * 60 + s : null;
	}
	const [h, m, s] = n;
	if (m > 59 || s > 59) return null;
	const seconds = h * 3600 + m * 60 + s;
	if (parts.length === 3) return seconds;
	const f = n[3];
	if (f >= r || parts[3].length > Math.max(2, String(r - 1).length)) return null;
	return (seconds * r + f) / rate;
}

/**
 * Whether stepping an edge by one frame (`dir` −1 back, +1 on) would move it: false at the film's
 * ends and where the minimum length stops it, which is when the step buttons are disabled.
 */
export function canStepEdge(range: ExportRange, edge: 'start' | 'end', dir: 1 | -1, durationSec: number, fps: number, minSec?: number): boolean {
	const from = edge === 'start' ? range.startSec : range.endSec;
	const next = adjustRangeEdge(range, edge, from + dir / rateOf(fps), durationSec, fps, minSec);
	return Math.abs((edge === 'start' ? next.startSec : next.endSec) - from) > EPS;
}

function placeView(start: number, length: number, d: number): ExportRange {
	const s = clamp(start, 0, Math.max(0, d - length));
	return { startSec: s, endSec: s + length };
}

/** The view zoomed by `factor` around the anchor, which keeps its place in the view. */
export function zoomView(view: ExportRange | null, factor: number, anchor: number | null, durationSec: number, minView?: number): ExportRange {
	const d = Math.max(0, finite(durationSec) ? durationSec : 0);
	const minLen = finite(minView) ? minView : Math.min(d, 0.04);
	const start = clamp(finite(view?.startSec) ? view!.startSec : 0, 0, d);
	const end = clamp(finite(view?.endSec) ? view!.endSec : d, start, d);
	const length = end - start;
	const a = finite(anchor) ? clamp(anchor, start, end) : (start + end) / 2;
	const f = finite(factor) && factor > 0 ? factor : 1;
	const next = clamp(length / f, minLen, d);
	const rel = length > 0 ? (a - start) / length : 0.5;
	return placeView(a - rel * next, next, d);
}

/** A view one and a half times the range, centred on it. */
export function fitView(range: ExportRange, durationSec: number, minView: number): ExportRange {
	const d = Math.max(0, durationSec);
	const length = clamp(1.5 * (range.endSec - range.startSec), minView, d);
	return placeView((range.startSec + range.endSec) / 2 - length / 2, length, d);
}

const SECOND_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 18000, 36000, 43200, 86400];

function tickStep(target: number, fps: number): number {
	const rate = rateOf(fps);
	for (const frames of [1, 2, 5, 10]) {
		const s = frames / rate;
		if (s < 1 && s >= target) return s;
	}
	for (const s of SECOND_STEPS) if (s >= target) return s;
	for (let p = 1; ; p *= 10) for (const k of [1, 2, 5, 10]) if (86400 * p * k >= target) return 86400 * p * k;
}

/** Ruler ticks of the view for a track `widthPx` wide: whole multiples of a round step. */
export function rangeTicks(view: ExportRange | null, widthPx: number, fps: number): number[] {
	if (!view || !finite(view.startSec) || !finite(view.endSec) || view.endSec <= view.startSec) return [];
	if (!finite(widthPx) || widthPx <= 0) return [];
	const length = view.endSec - view.startSec;
	const step = tickStep(length / Math.min(100, Math.max(1, widthPx / 70)), fps);
	const ticks: number[] = [];
	for (let k = Math.ceil(view.startSec / step - EPS); ticks.length < 101; k++) {
		const t = k * step || 0;
		if (t > view.endSec + EPS * step) break;
		ticks.push(t);
	}
	return ticks;
}

interface Span {
	startSec: number;
	endSec: number;
}

/** The distinct finite edges of the cues and loops, sorted. */
export function snapTargets(cues: readonly Span[], loops: readonly Span[]): number[] {
	const set = new Set<number>();
	for (const s of [...cues, ...loops]) for (const t of [s.startSec, s.endSec]) if (finite(t)) set.add(t);
	return [...set].sort((a, b) => a - b);
}

/** The closest target within `maxDistance` (the later one on a tie), else the value itself. */
export function snapTime(value: number, targets: readonly number[], maxDistance: number): number {
	let best: number | null = null;
	let bestDist = Infinity;
	for (const t of targets) {
		const dist = Math.abs(t - value);
		if (dist <= maxDistance && dist <= bestDist) {
			best = t;
			bestDist = dist;
		}
	}
	return best ?? value;
}

export function countCuesInRange(cues: readonly Span[], range: ExportRange): number {
	return cues.filter((c) => finite(c.startSec) && finite(c.endSec) && c.endSec > c.startSec && c.endSec > range.startSec && c.startSec < range.endSec)
		.length;
}

/** True when the range leaves out more than a frame at either end of the film. */
export function isPartialRange(range: ExportRange, durationSec: number, fps: number): boolean {
	const frame = 1 / rateOf(fps);
	return range.startSec > frame || range.endSec < durationSec - frame;
}
