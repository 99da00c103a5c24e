// The band's coordinate system: x on screen = t × pixelsPerSecond − scrollOffset.

export const MIN_SHARED_PPS = 10;
export const MAX_SHARED_PPS = 4000;

export class BandViewport {
	scrollOffset = 0;
	pixelsPerSecond: number;
	vpWidth: number;
	vpHeight: number;
	visStart = 0;
	visEnd = 0;
	visibilityChanged = false;
	totalDuration: number;
	playheadAnchor: number | null = null;
	private stored = false;

	constructor(o: { pixelsPerSecond?: number; width?: number; height?: number; totalDuration?: number; scrollOffset?: number } = {}) {
		this.pixelsPerSecond = o.pixelsPerSecond ?? 200;
		this.vpWidth = o.width ?? 0;
		this.vpHeight = o.height ?? 0;
		this.totalDuration = o.totalDuration ?? 0;
		if (o.scrollOffset !== undefined) this.scrollTo(o.scrollOffset);
	}

	timeToX(t: number): number {
		return t * this.pixelsPerSecond - this.scrollOffset;
	}

	xToTime(x: number): number {
		return this.pixelsPerSecond > 0 ? (x + this.scrollOffset) / this.pixelsPerSecond : 0;
	}

	minScroll(): number {
		return this.playheadAnchor !== null ? -this.playheadAnchor : 0;
	}

	maxScroll(): number {
		// A band length or zoom that is not a number gives no content rather than a scroll of NaN.
		const content = this.totalDuration * this.pixelsPerSecond;
		if (!Number.isFinite(content)) return this.playheadAnchor !== null ? -this.playheadAnchor : 0;
		return this.playheadAnchor !== null ? content - this.playheadAnchor : Math.max(0, content - this.vpWidth);
	}

	scrollTo(offset: number): void {
		const o = Number.isFinite(offset) ? offset : 0;
		const lo = this.minScroll();
		this.scrollOffset = Math.max(lo, Math.min(Math.max(lo, this.maxScroll()), o));
	}

	setPlayheadAnchor(anchor: number | null): void {
		this.playheadAnchor = anchor === null || !Number.isFinite(anchor) ? null : Math.max(0, Math.min(this.vpWidth, anchor));
	}

	setSize(width: number, height: number): void {
		this.vpWidth = Math.max(0, width);
		this.vpHeight = Math.max(0, height);
	}

	/** Stores the visible window only when a bound moved by more than one pixel of time. */
	recomputeVisibility(margin = 0): void {
		const pps = this.pixelsPerSecond;
		let start = 0;
		let end = 0;
		if (pps > 0) {
			start = this.scrollOffset / pps - margin;
			end = (this.scrollOffset + this.vpWidth) / pps + margin;
		}
		const tol = pps > 0 ? 1 / pps : 0;
		if (!this.stored || Math.abs(start - this.visStart) > tol || Math.abs(end - this.visEnd) > tol) {
			this.visStart = start;
			this.visEnd = end;
			this.visibilityChanged = true;
			this.stored = true;
		}
	}

	acknowledgeVisibility(): void {
		this.visibilityChanged = false;
	}
}

/** One viewport several bands keep in step. */
export interface SharedViewport {
	scrollOffset: number;
	pixelsPerSecond: number;
	sidebarWidth: number;
}

/** Zoom around x: the time under x stays put. */
export function zoomSharedViewport(v: SharedViewport, newPps: number, x: number): SharedViewport {
	const pps = Math.min(MAX_SHARED_PPS, Math.max(MIN_SHARED_PPS, Number.isFinite(newPps) ? newPps : v.pixelsPerSecond));
	const old = v.pixelsPerSecond > 0 ? v.pixelsPerSecond : pps;
	return { ...v, pixelsPerSecond: pps, scrollOffset: Math.max(0, ((v.scrollOffset + x) / old) * pps - x) };
}

export function sameSharedViewport(a: SharedViewport, b: SharedViewport): boolean {
	return Math.abs(a.scrollOffset - b.scrollOffset) < 0.01 && a.pixelsPerSecond === b.pixelsPerSecond && a.sidebarWidth === b.sidebarWidth;
}

/** Anchor of a locked playhead at `position` percent of the band including its sidebar. */
export function lockedPlayheadAnchor(viewportWidth: number, sidebarWidth: number, position: number): number {
	return Math.max(0, ((viewportWidth + sidebarWidth) * position) / 100 - sidebarWidth);
}

export const BASE_PIXELS_PER_SECOND = 200;

/** The editor's pixels per second: the project's zoom times the resolution scale. */
export function effectivePixelsPerSecond(timeline: { pixelsPerSecond?: number } | null | undefined, resolutionScale: number): number {
	const pps = timeline && typeof timeline.pixelsPerSecond === 'number' && timeline.pixelsPerSecond > 0 ? timeline.pixelsPerSecond : BASE_PIXELS_PER_SECOND;
	return pps * (Number.isFinite(resolutionScale) && resolutionScale > 0 ? resolutionScale : 1);
}
