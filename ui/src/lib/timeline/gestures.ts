// Pointer gestures on the band canvas: seeking on the ruler, moving and resizing loops and
// bookmarks, and the rubber-band selection. Phrase blocks carry their own handlers.
import { get } from 'svelte/store';
import type { Bookmark, Loop, Phrase } from '$lib/document/types';
import { bandSelection } from '$lib/band/selection';
import { formatProjectTimecode, openEditGesture, readOnly, selectPhrase, selectedPhrase, updateBookmark, updateLoop } from '$lib/state/projectStore';
import type { BandLayout } from '../band/layout';
import { markerAt, markerHitRects, type MarkerHitRect, type MarkerTarget } from '../band/markers';
import type { BandView, MarkerDrag } from '../band/view';
import type { BandViewport } from '../band/viewport';
import type { FrameClock } from '../band/layers';
import { DRAG_THRESHOLD_PX, MIN_SPAN_SEC } from './constants';
import { autoScrollStep, dragTimeDelta, snapTime, type SnapOptions } from './snap';

export interface GestureLayout {
	markerHits: readonly MarkerHitRect[];
	tracksTop: number;
	trackYOffsets: readonly number[];
	phraseLane: ReadonlyMap<string, number>;
	laneHeight: number;
	phraseHeight: number;
	phraseTopPadding: number;
}

/** What the gestures hit-test against: the last painted frame and the band's layout. */
export function gestureLayout(vm: BandView | null, layout: BandLayout): GestureLayout | null {
	if (!vm) return null;
	const { trackYOffsets, phraseLane, laneHeight, phraseHeight, phraseTopPadding } = layout;
	return { markerHits: markerHitRects(vm), tracksTop: vm.tracksTop, trackYOffsets, phraseLane, laneHeight, phraseHeight, phraseTopPadding };
}

export interface GestureDeps {
	getVp(): BandViewport | null;
	getLayout(): GestureLayout | null;
	getPhrases(): readonly Phrase[];
	getLoops(): readonly Loop[];
	getBookmarks(): readonly Bookmark[];
	seekOnly: boolean;
	clearCueSelection(): void;
	isPlayheadLocked(): boolean;
	invalidate(): void;
	onScrollChange(offset: number): void;
	/** Seeks the video and the playhead (the caller marks it as the band's own seek). */
	seek(time: number): void;
	snapOptions(altKey: boolean): Omit<SnapOptions, 'altKey'>;
	frames: FrameClock;
	setCursor?(cursor: string): void;
}

export interface PointerLike {
	x: number;
	y: number;
	button: number;
	shiftKey: boolean;
	altKey: boolean;
	ctrlKey: boolean;
	metaKey: boolean;
}

/** A pointer event in the coordinates of the element it lands on. */
export function pointerIn(e: PointerEvent | MouseEvent, el: Element | undefined): PointerLike {
	const r = el?.getBoundingClientRect();
	const { button, shiftKey, altKey, ctrlKey, metaKey } = e;
	return { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0), button, shiftKey, altKey, ctrlKey, metaKey };
}

export type CanvasHit = { kind: 'marker'; target: MarkerTarget } | { kind: 'ruler' } | { kind: 'empty' };

export interface GestureVisuals {
	loopDrag: MarkerDrag | null;
	bookmarkDrag: MarkerDrag | null;
	marquee: { x: number; y: number; w: number; h: number } | null;
	hover: { loopId: string | null; bookmarkId: string | null };
}

type Drag =
	| { tag: 'loop'; mode: 'move' | 'start' | 'end'; loop: Loop; startX: number; startScroll: number; dragging: boolean; place: { startTime: number; endTime: number } }
	| { tag: 'bookmark'; bookmark: Bookmark; startX: number; startScroll: number; dragging: boolean; time: number }
	| {
			tag: 'marquee';
			startX: number;
			startY: number;
			startScroll: number;
			dragging: boolean;
			x: number;
			y: number;
			prior: { phraseIds: string[]; bookmarkIds: string[]; loopIds: string[]; selected: string | null };
	  }
	| { tag: 'ruler-seek'; pps: number; scroll: number };

export class BandGestureController {
	private drag: Drag | null = null;
	private closeGesture: (() => void) | null = null;
	private hover: { loopId: string | null; bookmarkId: string | null } = { loopId: null, bookmarkId: null };
	private scrollFrame: number | null = null;
	private lastFrameAt: number | null = null;
	private lastPointer: PointerLike | null = null;
	private escape: ((e: KeyboardEvent) => void) | null = null;

	constructor(private readonly d: GestureDeps) {}

	hitTest(x: number, y: number): CanvasHit | null {
		const layout = this.d.getLayout();
		if (!this.d.getVp() || !layout) return null;
		if (this.d.seekOnly) return y < layout.tracksTop ? { kind: 'ruler' } : { kind: 'empty' };
		const target = markerAt(layout.markerHits, x, y);
		if (target) return { kind: 'marker', target };
		return y < layout.tracksTop ? { kind: 'ruler' } : { kind: 'empty' };
	}

	getVisuals(): GestureVisuals {
		const g = this.drag;
		return {
			loopDrag: g?.tag === 'loop' && g.dragging ? { id: g.loop.id, startTime: g.place.startTime, endTime: g.place.endTime } : null,
			bookmarkDrag: g?.tag === 'bookmark' && g.dragging ? { id: g.bookmark.id, time: g.time } : null,
			marquee: g?.tag === 'marquee' && g.dragging ? this.marqueeRect(g) : null,
			hover: this.hover
		};
	}

	isActive(): boolean {
		return this.drag !== null;
	}

	/** The track under y: the last one whose top is at or above it (0 above the first, −1 without tracks). */
	trackIndexAt(y: number): number {
		const layout = this.d.getLayout();
		if (!layout || layout.trackYOffsets.length === 0) return -1;
		const ty = y - layout.tracksTop;
		let idx = 0;
		layout.trackYOffsets.forEach((top, i) => {
			if (top <= ty) idx = i;
		});
		return idx;
	}

	contextTarget(x: number, y: number): { hit: CanvasHit | null; time: number; inTrackArea: boolean; trackIndex: number } {
		const vp = this.d.getVp();
		const layout = this.d.getLayout();
		const total = vp?.totalDuration ?? 0;
		const t = vp ? Math.min(total, Math.max(0, vp.xToTime(x))) : 0;
		return { hit: this.hitTest(x, y), time: t, inTrackArea: !!layout && y >= layout.tracksTop, trackIndex: this.trackIndexAt(y) };
	}

	pointerDown(p: PointerLike): boolean {
		if (p.button !== 0) return false;
		const vp = this.d.getVp();
		const hit = this.hitTest(p.x, p.y);
		if (!vp || !hit) return false;
		this.lastPointer = p;
		if (this.d.seekOnly) {
			if (hit.kind === 'empty') this.d.clearCueSelection();
			else this.beginRulerSeek(p, vp);
			return true;
		}
		if (hit.kind === 'marker') {
			if (hit.target.kind === 'bookmark') {
				const bookmark = this.d.getBookmarks().find((b) => b.id === hit.target.id);
				if (!bookmark) return false;
				this.drag = { tag: 'bookmark', bookmark, startX: p.x, startScroll: vp.scrollOffset, dragging: false, time: bookmark.timecode };
				this.installEscape();
			} else {
				const loop = this.d.getLoops().find((l) => l.id === hit.target.id);
				if (!loop) return false;
				const mode = hit.target.edge === 'start' ? 'start' : hit.target.edge === 'end' ? 'end' : 'move';
				this.drag = { tag: 'loop', mode, loop, startX: p.x, startScroll: vp.scrollOffset, dragging: false, place: { startTime: loop.startTime, endTime: loop.endTime } };
				this.d.setCursor?.(mode === 'move' ? 'grabbing' : 'ew-resize');
			}
			this.closeGesture = openEditGesture();
			return true;
		}
		if (hit.kind === 'ruler') {
			this.beginRulerSeek(p, vp);
			return true;
		}
		const s = get(bandSelection);
		const prior = { phraseIds: [...s.phraseIds], bookmarkIds: [...s.bookmarkIds], loopIds: [...s.loopIds], selected: get(selectedPhrase)?.id ?? null };
		if (!(p.ctrlKey || p.metaKey || p.shiftKey)) {
			bandSelection.clear();
			selectPhrase(null);
		}
		this.drag = { tag: 'marquee', startX: p.x, startY: p.y, startScroll: vp.scrollOffset, dragging: false, x: p.x, y: p.y, prior };
		this.installEscape();
		return true;
	}

	pointerMove(p: PointerLike): void {
		this.lastPointer = p;
		const g = this.drag;
		const vp = this.d.getVp();
		if (!g || !vp) {
			this.updateHover(p);
			return;
		}
		if (g.tag === 'ruler-seek') {
			this.seekAt(p.x, g);
			return;
		}
		if (g.tag === 'marquee') {
			g.x = p.x;
			g.y = p.y;
			if (!g.dragging && Math.abs(p.x - g.startX) < DRAG_THRESHOLD_PX && Math.abs(p.y - g.startY) < DRAG_THRESHOLD_PX) return;
			if (!g.dragging) {
				g.dragging = true;
				this.startAutoScroll();
			}
			this.selectInMarquee(g, vp);
			this.d.invalidate();
			return;
		}
		if (readOnly()) return;
		if (!g.dragging) {
			if (Math.abs(p.x - g.startX) < DRAG_THRESHOLD_PX) return;
			g.dragging = true;
			this.startAutoScroll();
		}
		const delta = dragTimeDelta(p.x, g.startX, vp.scrollOffset, g.startScroll, vp.pixelsPerSecond);
		const snap = (t: number) => snapTime(t, { ...this.d.snapOptions(p.altKey), altKey: p.altKey }).time;
		const total = vp.totalDuration;
		if (g.tag === 'bookmark') {
			g.time = Math.min(total, Math.max(0, snap(g.bookmark.timecode + delta)));
		} else {
			const { startTime: s0, endTime: e0 } = g.loop;
			const len = e0 - s0;
			if (g.mode === 'move') {
				const start = Math.min(Math.max(0, total - len), Math.max(0, snap(s0 + delta)));
				g.place = { startTime: start, endTime: start + len };
			} else if (g.mode === 'start') {
				g.place = { startTime: Math.min(e0 - MIN_SPAN_SEC, Math.max(0, snap(s0 + delta))), endTime: e0 };
			} else {
				g.place = { startTime: s0, endTime: Math.max(s0 + MIN_SPAN_SEC, Math.min(total, snap(e0 + delta))) };
			}
		}
		this.d.invalidate();
	}

	pointerUp(p: PointerLike): void {
		const g = this.drag;
		if (!g) return;
		const vp = this.d.getVp();
		if (g.tag === 'loop') {
			if (g.dragging && !readOnly()) updateLoop(g.loop.id, { startTime: g.place.startTime, endTime: g.place.endTime });
			else if (!g.dragging) this.toggle('loopIds', g.loop.id);
		} else if (g.tag === 'bookmark') {
			if (g.dragging && !readOnly()) updateBookmark(g.bookmark.id, { timecode: g.time, timecodeString: formatProjectTimecode(g.time) });
			else if (!g.dragging) this.toggle('bookmarkIds', g.bookmark.id);
		} else if (g.tag === 'marquee') {
			const r = this.marqueeRect(g);
			if (!g.dragging || (r.w < DRAG_THRESHOLD_PX && r.h < DRAG_THRESHOLD_PX)) {
				if (vp) this.d.seek(Math.min(vp.totalDuration, Math.max(0, vp.xToTime(p.x))));
				bandSelection.clear();
				selectPhrase(null);
			} else {
				const s = get(bandSelection);
				if (s.phraseIds.size === 1 && s.bookmarkIds.size === 0 && s.loopIds.size === 0) selectPhrase([...s.phraseIds][0]);
			}
		}
		this.end();
	}

	pointerCancel(): void {
		this.end();
	}

	pointerLeave(): void {
		if (!this.drag && (this.hover.loopId || this.hover.bookmarkId)) {
			this.hover = { loopId: null, bookmarkId: null };
			this.d.invalidate();
		}
	}

	destroy(): void {
		this.end();
	}

	private toggle(key: 'loopIds' | 'bookmarkIds', id: string): void {
		const s = get(bandSelection);
		const set = new Set(s[key]);
		if (set.has(id)) set.delete(id);
		else set.add(id);
		bandSelection.set({ phraseIds: s.phraseIds, bookmarkIds: s.bookmarkIds, loopIds: s.loopIds, [key]: set });
	}

	private beginRulerSeek(p: PointerLike, vp: BandViewport): void {
		const g: Drag = { tag: 'ruler-seek', pps: vp.pixelsPerSecond, scroll: vp.scrollOffset };
		this.drag = g;
		this.seekAt(p.x, g);
		if (!this.d.isPlayheadLocked()) this.startAutoScroll();
	}

	private seekAt(x: number, g: Extract<Drag, { tag: 'ruler-seek' }>): void {
		const vp = this.d.getVp();
		if (!vp) return;
		const t = this.d.isPlayheadLocked() && g.pps > 0 ? (x + g.scroll) / g.pps : vp.xToTime(x);
		this.d.seek(Math.min(vp.totalDuration, Math.max(0, t)));
	}

	private marqueeRect(g: Extract<Drag, { tag: 'marquee' }>): { x: number; y: number; w: number; h: number } {
		const vp = this.d.getVp();
		const ax = g.startX - ((vp?.scrollOffset ?? g.startScroll) - g.startScroll);
		return { x: Math.min(ax, g.x), y: Math.min(g.startY, g.y), w: Math.abs(g.x - ax), h: Math.abs(g.y - g.startY) };
	}

	private selectInMarquee(g: Extract<Drag, { tag: 'marquee' }>, vp: BandViewport): void {
		const layout = this.d.getLayout();
		if (!layout) return;
		const r = this.marqueeRect(g);
		const tol = vp.pixelsPerSecond > 0 ? 1 / vp.pixelsPerSecond : 0;
		const t0 = vp.xToTime(r.x) - tol;
		const t1 = vp.xToTime(r.x + r.w) + tol;
		const ids: string[] = [];
		for (const p of this.d.getPhrases()) {
			if (p.endTime < t0 || p.startTime > t1) continue;
			const top = layout.tracksTop + (layout.trackYOffsets[p.trackId] ?? -1e9) + (layout.phraseLane.get(p.id) ?? 0) * layout.laneHeight + layout.phraseTopPadding;
			if (top + layout.phraseHeight < r.y || top > r.y + r.h) continue;
			ids.push(p.id);
		}
		const s = get(bandSelection);
		bandSelection.set({ phraseIds: ids, bookmarkIds: s.bookmarkIds, loopIds: s.loopIds });
	}

	private updateHover(p: PointerLike): void {
		const hit = this.hitTest(p.x, p.y);
		let cursor = 'default';
		let next = { loopId: null as string | null, bookmarkId: null as string | null };
		if (hit?.kind === 'marker') {
			if (hit.target.kind === 'loop') {
				next = { loopId: hit.target.id, bookmarkId: null };
				cursor = hit.target.edge ? 'ew-resize' : 'grab';
			} else {
				next = { loopId: null, bookmarkId: hit.target.id };
				cursor = 'grab';
			}
		} else if (hit?.kind === 'ruler' && !this.d.seekOnly) cursor = 'col-resize';
		this.d.setCursor?.(cursor);
		if (next.loopId !== this.hover.loopId || next.bookmarkId !== this.hover.bookmarkId) {
			this.hover = next;
			this.d.invalidate();
		}
	}

	private installEscape(): void {
		if (typeof window === 'undefined') return;
		this.escape = (e: KeyboardEvent) => {
			if (e.key !== 'Escape') return;
			const g = this.drag;
			if (g?.tag === 'marquee') bandSelection.set(g.prior), selectPhrase(g.prior.selected);
			this.end();
		};
		window.addEventListener('keydown', this.escape, true);
	}

	private startAutoScroll(): void {
		if (this.scrollFrame !== null) return;
		this.lastFrameAt = null;
		const step = (now: number) => {
			this.scrollFrame = null;
			const vp = this.d.getVp();
			if (!this.drag || !vp || !this.lastPointer) return;
			const elapsed = this.lastFrameAt === null ? 0 : Math.max(0, (now - this.lastFrameAt) / 1000);
			this.lastFrameAt = now;
			const max = Math.max(0, vp.totalDuration * vp.pixelsPerSecond - vp.vpWidth);
			const next = autoScrollStep(this.lastPointer.x, vp.vpWidth, vp.scrollOffset, max, elapsed);
			if (next !== vp.scrollOffset) {
				vp.scrollTo(next);
				vp.recomputeVisibility();
				this.d.onScrollChange(vp.scrollOffset);
				this.pointerMove(this.lastPointer);
			}
			this.scrollFrame = this.d.frames.request(step);
		};
		this.scrollFrame = this.d.frames.request(step);
	}

	private end(): void {
		if (this.scrollFrame !== null) this.d.frames.cancel(this.scrollFrame);
		this.scrollFrame = null;
		if (this.escape && typeof window !== 'undefined') window.removeEventListener('keydown', this.escape, true);
		this.escape = null;
		this.closeGesture?.();
		this.closeGesture = null;
		const had = this.drag !== null;
		this.drag = null;
		this.hover = { loopId: null, bookmarkId: null };
		this.d.setCursor?.('default');
		if (had) this.d.invalidate();
	}
}
