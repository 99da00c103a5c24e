// Where a dragged time lands: the nearest playhead, phrase edge or bookmark within 10 pixels,
// else the nearest frame.
import { SNAP_RADIUS_PX } from './constants';

export type SnapKind = 'playhead' | 'phrase' | 'bookmark' | 'origin';

export interface SnapOptions {
	pps: number;
	altKey: boolean;
	enabled: boolean;
	snapToCues: boolean;
	snapToBookmarks: boolean;
	snapToFrames: boolean;
	fps: number;
	playheadTime: number;
	phrases: readonly { id: string; startTime: number; endTime: number }[];
	bookmarks: readonly { timecode: number }[];
	/** Phrases that are dragged and so never candidates. */
	excludeIds?: ReadonlySet<string>;
}

export interface SnapResult {
	time: number;
	type: SnapKind | null;
}

export function roundToFrame(t: number, fps: number): number {
	const f = fps > 0 ? fps : 25;
	return Math.round(t * f) / f;
}

export function snapTime(t: number, o: SnapOptions): SnapResult {
	if (o.altKey || !o.enabled || !(o.pps > 0)) return { time: t, type: null };
	let best = SNAP_RADIUS_PX / o.pps;
	let hit: SnapResult | null = null;
	const consider = (c: number, type: SnapKind) => {
		const d = Math.abs(c - t);
		if (Number.isFinite(c) && d < best) {
			best = d;
			hit = { time: c, type };
		}
	};
	consider(o.playheadTime, 'playhead');
	if (o.snapToCues) {
		for (const p of o.phrases) {
			if (o.excludeIds?.has(p.id)) continue;
			consider(p.startTime, 'phrase');
			consider(p.endTime, 'phrase');
		}
	}
	if (o.snapToBookmarks) for (const b of o.bookmarks) consider(b.timecode, 'bookmark');
	if (hit) return hit;
	return { time: o.snapToFrames ? roundToFrame(t, o.fps) : t, type: null };
}

export const AUTO_SCROLL_ZONE = 96;
const MIN_SPEED = 90;
const MAX_SPEED = 2400;
const SPEED_CAP = 4500;
const MAX_DEPTH = 1.75;

/** Offset after one auto-scroll step of `elapsed` seconds with the pointer at x (viewport pixels). */
export function autoScrollStep(x: number, width: number, offset: number, maxOffset: number, elapsed: number): number {
	let dir = 0;
	let depth = 0;
	if (x < AUTO_SCROLL_ZONE) {
		dir = -1;
		depth = (AUTO_SCROLL_ZONE - x) / AUTO_SCROLL_ZONE;
	} else if (x > width - AUTO_SCROLL_ZONE) {
		dir = 1;
		depth = (x - (width - AUTO_SCROLL_ZONE)) / AUTO_SCROLL_ZONE;
	}
	if (dir === 0) return offset;
	const d = Math.min(MAX_DEPTH, Math.max(0, depth));
	const speed = Math.min(MIN_SPEED + (MAX_SPEED - MIN_SPEED) * d * d, SPEED_CAP);
	return Math.max(0, Math.min(Math.max(0, maxOffset), offset + dir * speed * elapsed));
}

/** Seconds a drag moved, counting the scroll since it began (auto-scroll carries the item). */
export function dragTimeDelta(x: number, startX: number, scroll: number, startScroll: number, pps: number): number {
	return pps > 0 ? (x - startX + (scroll - startScroll)) / pps : 0;
}
