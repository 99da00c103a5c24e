// Tells when a video element that says it plays has stopped moving. WebKitGTK's media pipeline
// now and then wedges on a local file: the element stays unpaused, its time stands still, and
// no event says so; seeking does not free it, loading it again (a new pipeline) does. The watch
// only judges what it is shown; the caller samples the element and does the reload.

/** What the watch needs of the element at one look. */
export interface StallLook {
	paused: boolean;
	seeking: boolean;
	ended: boolean;
	currentTime: number;
}

export interface StallWatchOptions {
	now: () => number;
	/** How long a playing element may stand still before it counts as stalled. */
	stallMs: number;
	/** The least time between two reloads, so a file that really cannot play is not reloaded forever. */
	minReloadGapMs: number;
}

export const STALL_MS = 8000;
export const MIN_RELOAD_GAP_MS = 30000;

export class StallWatch {
	private lastTime = Number.NaN;
	private since = 0;
	private lastReload = Number.NEGATIVE_INFINITY;

	constructor(private readonly options: StallWatchOptions) {}

	/** Takes one look at the element; true when it should be loaded again now. */
	observe(look: StallLook): boolean {
		const now = this.options.now();
		const moved = !(Math.abs(look.currentTime - this.lastTime) < 1e-3);
		if (look.paused || look.seeking || look.ended || moved) {
			this.lastTime = look.currentTime;
			this.since = now;
			return false;
		}
		if (now - this.since < this.options.stallMs || now - this.lastReload < this.options.minReloadGapMs) return false;
		this.lastReload = now;
		this.since = now;
		return true;
	}

	/** Forgets what was seen (a new source): the next look starts afresh. */
	reset(): void {
		this.lastTime = Number.NaN;
		this.since = this.options.now();
	}
}
