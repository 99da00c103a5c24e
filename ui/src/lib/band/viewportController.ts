// Where the band looks: scrolling, zoom and the wheel over one BandViewport.
// Owns the offset's moves (each one clamps, recomputes the visible window,
// reports and repaints), the zoom that keeps a time in place, and the Ctrl/Cmd
// wheel coalesced to one zoom change per frame. The component says which time
// to hold (the playhead, a shared offset, the pointer); this decides the offset.
import type { FrameClock } from './layers';
import type { BandViewport } from './viewport';

export interface WheelLike {
	deltaX: number;
	deltaY: number;
	deltaMode: number;
	shiftKey: boolean;
}

const DOM_DELTA_LINE = 1;

/** Pixels a plain wheel event scrolls the band by. */
export function wheelScrollDelta(e: WheelLike): number {
	let d: number;
	if (e.shiftKey) d = e.deltaY !== 0 ? e.deltaY : e.deltaX;
	else d = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
	if (e.deltaMode === DOM_DELTA_LINE) d *= 16;
	return Number.isFinite(d) ? d : 0;
}

/** Zoom steps one Ctrl/Cmd wheel event adds (coalesced per frame, applied as 1.01^steps). */
export function wheelZoomSteps(e: WheelLike, invert: boolean): number {
	const raw = e.deltaMode === 0 ? -e.deltaY * 0.4 : e.deltaY > 0 ? -3 : e.deltaY < 0 ? 3 : 0;
	const s = invert ? -raw : raw;
	return Number.isFinite(s) ? s : 0;
}

/** Factor a Ctrl/Cmd wheel event zooms a shared viewport by, at once. */
export function wheelZoomFactor(deltaY: number, invert: boolean): number {
	return Math.exp(-deltaY * 0.002 * (invert ? -1 : 1));
}

/** Offset keeping the time under x in place when the pixels per second change. */
export function anchoredZoomOffset(offset: number, x: number, oldPps: number, newPps: number): number {
	if (!(oldPps > 0) || !(newPps > 0)) return offset;
	return ((x + offset) / oldPps) * newPps - x;
}

/** Scroll bounds: a locked playhead lets any time reach the anchor. */
export function scrollRange(contentWidth: number, viewportWidth: number, anchor: number | null): { min: number; max: number } {
	if (anchor !== null) return { min: -anchor, max: contentWidth - anchor };
	return { min: 0, max: Math.max(0, contentWidth - viewportWidth) };
}

/** Which time a change of zoom keeps where it is on screen. */
export type ZoomHold =
	| { kind: 'playhead'; time: number }
	| { kind: 'shared'; offset: number }
	| { kind: 'pointer'; x: number }
	| { kind: 'offset' };

export interface ViewportControllerDeps {
	vp: BandViewport;
	frames: FrameClock;
	/** Where a followed time sits on screen (the playhead's anchor). */
	anchorX(): number;
	/** After every move: mirror the offset and tell whoever listens. */
	moved(): void;
	invalidate(): void;
}

export class BandViewportController {
	private lastPps: number | null = null;
	private zoomSteps = 0;
	private zoomFrame: number | null = null;

	constructor(private readonly d: ViewportControllerDeps) {}

	scrollTo(offset: number): void {
		this.d.vp.scrollTo(offset);
		this.d.vp.recomputeVisibility();
		this.d.moved();
		this.d.invalidate();
	}

	scrollBy(dx: number): void {
		this.scrollTo(this.d.vp.scrollOffset + dx);
	}

	/** Brings time t to the anchor; half a pixel off is close enough. */
	follow(t: number): void {
		const target = t * this.d.vp.pixelsPerSecond - this.d.anchorX();
		if (Math.abs(target - this.d.vp.scrollOffset) > 0.5) this.scrollTo(target);
	}

	/** Puts time t at the anchor, however close it already is. */
	centre(t: number): void {
		this.scrollTo(t * this.d.vp.pixelsPerSecond - this.d.anchorX());
	}

	/** A shared offset moved by another band, read at this band's zoom only. */
	followShared(offset: number, pps: number): void {
		if (this.d.vp.pixelsPerSecond !== pps) return;
		if (Math.abs(offset - this.d.vp.scrollOffset) > 0.01) this.scrollTo(offset);
	}

	/** A new zoom or band length; a change of zoom keeps `hold` in place. */
	setZoom(pps: number, totalDuration: number, hold: ZoomHold): void {
		const vp = this.d.vp;
		const old = this.lastPps ?? vp.pixelsPerSecond;
		vp.pixelsPerSecond = pps;
		vp.totalDuration = totalDuration;
		const zoomed = this.lastPps !== null && old !== pps;
		this.lastPps = pps;
		if (!zoomed || hold.kind === 'offset') this.scrollTo(vp.scrollOffset);
		else if (hold.kind === 'playhead') this.follow(hold.time);
		else if (hold.kind === 'shared') this.scrollTo(hold.offset);
		else this.scrollTo(anchoredZoomOffset(vp.scrollOffset, hold.x, old, pps));
	}

	/** Lock changes re-anchor the viewport; `followTime` is brought to the anchor when given. */
	anchorPlayhead(anchor: number | null, followTime: number | null): void {
		this.d.vp.setPlayheadAnchor(anchor);
		if (followTime !== null) this.follow(followTime);
		else this.scrollTo(this.d.vp.scrollOffset);
	}

	/** Adds wheel zoom steps; `apply` gets their sum once, on the next frame. */
	queueZoomSteps(steps: number, apply: (steps: number) => void): void {
		this.zoomSteps += steps;
		if (this.zoomFrame !== null) return;
		this.zoomFrame = this.d.frames.request(() => {
			this.zoomFrame = null;
			const sum = this.zoomSteps;
			this.zoomSteps = 0;
			if (sum !== 0) apply(sum);
		});
	}

	/** The element under the band never scrolls itself: its scroll moves the band instead. */
	absorbNativeScroll(el: { scrollLeft: number; scrollTop: number }): void {
		if (el.scrollLeft !== 0) {
			const dx = el.scrollLeft;
			el.scrollLeft = 0;
			this.scrollBy(dx);
		}
		if (el.scrollTop !== 0) el.scrollTop = 0;
	}

	destroy(): void {
		if (this.zoomFrame !== null) this.d.frames.cancel(this.zoomFrame);
		this.zoomFrame = null;
	}
}
