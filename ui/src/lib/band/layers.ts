// Two stacked canvases: the content layer repaints only when invalidated,
// the playhead layer on every frame while the media plays.
import type { BandView } from './view';

export interface BandLayers {
	content: HTMLCanvasElement;
	contentCtx: CanvasRenderingContext2D;
	playhead: HTMLCanvasElement;
	playheadCtx: CanvasRenderingContext2D;
}

export interface RenderPerf {
	markRedraw(layer: 'content' | 'playhead'): void;
	markRender(): void;
}

export interface FrameClock {
	request(cb: (now: number) => void): number;
	cancel(id: number): void;
}

export const animationFrames: FrameClock = {
	request: (cb) => requestAnimationFrame(cb),
	cancel: (id) => cancelAnimationFrame(id)
};

export interface SchedulerOptions {
	layers: BandLayers;
	getVM: () => BandView | null;
	paintContent: (ctx: CanvasRenderingContext2D, vm: BandView) => void;
	paintPlayhead: (ctx: CanvasRenderingContext2D, vm: BandView) => void;
	perf?: RenderPerf;
	frames?: FrameClock;
}

export class BandLayerScheduler {
	contentDirty = true;
	rafId: number | null = null;
	playing = false;
	destroyed = false;
	private cssWidth = 0;
	private cssHeight = 0;
	private readonly frames: FrameClock;

	constructor(private readonly o: SchedulerOptions) {
		this.frames = o.frames ?? animationFrames;
		this.cssWidth = o.layers.content.width;
		this.cssHeight = o.layers.content.height;
	}

	invalidateContent(): void {
		this.contentDirty = true;
		this.ensureLoop();
	}

	setPlaying(playing: boolean): void {
		this.playing = playing;
		this.ensureLoop();
	}

	paintNow(): void {
		if (this.destroyed) return;
		this.paint();
	}

	resize(width: number, height: number, dpr: number): void {
		if (this.destroyed) return;
		const r = Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
		this.cssWidth = width;
		this.cssHeight = height;
		for (const [canvas, ctx] of [
			[this.o.layers.content, this.o.layers.contentCtx],
			[this.o.layers.playhead, this.o.layers.playheadCtx]
		] as const) {
			canvas.style.width = `${width}px`;
			canvas.style.height = `${height}px`;
			canvas.width = Math.round(width * r);
			canvas.height = Math.round(height * r);
			ctx.setTransform(r, 0, 0, r, 0, 0);
		}
		this.invalidateContent();
	}

	destroy(): void {
		this.destroyed = true;
		if (this.rafId !== null) this.frames.cancel(this.rafId);
		this.rafId = null;
	}

	private ensureLoop(): void {
		if (this.destroyed || this.rafId !== null) return;
		this.rafId = this.frames.request(() => {
			this.rafId = null;
			if (this.destroyed) return;
			this.paint();
			if (this.playing) this.ensureLoop();
		});
	}

	// A painter that throws must not stop the band: the frame is dropped and logged.
	private paint(): void {
		let vm: BandView | null = null;
		try {
			vm = this.o.getVM();
		} catch (err) {
			console.error('[band] view model failed:', err);
		}
		if (!vm) return;
		const { contentCtx, playheadCtx } = this.o.layers;
		if (this.contentDirty) {
			this.contentDirty = false;
			contentCtx.clearRect(0, 0, this.cssWidth, this.cssHeight);
			try {
				this.o.paintContent(contentCtx, vm);
			} catch (err) {
				console.error('[band] content paint failed:', err);
			}
			this.o.perf?.markRedraw('content');
		}
		playheadCtx.clearRect(0, 0, this.cssWidth, this.cssHeight);
		if (vm.showPlayhead) {
			try {
				this.o.paintPlayhead(playheadCtx, vm);
			} catch (err) {
				console.error('[band] playhead paint failed:', err);
			}
			this.o.perf?.markRedraw('playhead');
		}
		this.o.perf?.markRender();
	}
}

export interface MediaClockSource {
	currentTime: number;
	playbackRate?: number;
	seeking?: boolean;
	readyState?: number;
}

export const CLOCK_SNAP_SEC = 0.12;
export const CLOCK_CORRECTION = 0.08;

/** A smoothed media clock: predicts from the wall clock, eases towards the element's time. */
export class PlayheadClock {
	base = 0;
	wall = 0;
	rate = 1;
	valid = false;
	last = 0;

	tick(now: number, media: MediaClockSource): number {
		const current = Number.isFinite(media.currentTime) ? media.currentTime : 0;
		const rate = media.playbackRate && Number.isFinite(media.playbackRate) ? media.playbackRate : 1;
		if (!this.valid || media.seeking || (media.readyState ?? 4) < 3 || rate !== this.rate) return this.snap(now, current, rate);
		const p = this.base + ((now - this.wall) / 1000) * this.rate;
		const err = current - p;
		if (Math.abs(err) > CLOCK_SNAP_SEC) return this.snap(now, current, rate);
		let t = p + CLOCK_CORRECTION * err;
		if (this.rate > 0 && t < this.last) t = this.last;
		this.base = t;
		this.wall = now;
		this.last = t;
		return t;
	}

	reset(): void {
		this.valid = false;
	}

	private snap(now: number, current: number, rate: number): number {
		this.base = current;
		this.wall = now;
		this.rate = rate;
		this.valid = true;
		this.last = current;
		return current;
	}
}
