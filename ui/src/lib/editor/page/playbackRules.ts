// Small timing rules of the editor's playback: the proxy suggestion sampler, the limit on cloud
// stream reloads, and when a local gesture takes the hand back from a shared session or a
// followed collaborator.

export interface QualitySample {
	playing: boolean;
	/** The element's playback quality; null where the web view has none. */
	quality: { dropped: number; total: number } | null;
	/** Frames per second the band measured during the last second. */
	rate: number;
	now: number;
}

const WARM_UP_MS = 5_000;
const WINDOW_MS = 10_000;

/**
 * Watches playback quality once a second and answers true once when playback through the
 * original file drops frames: after a 5 s warm-up, a 10 s window with at least 10 % of the frames
 * dropped and a band below 40 frames per second.
 */
export class ProxySuggestionSampler {
	private playingSince: number | null = null;
	private baseline: { dropped: number; total: number; time: number } | null = null;
	private rates: number[] = [];
	private made = false;

	/** Pause, seek, end, a source change or the document shown again start over. */
	resetSample(): void {
		this.playingSince = null;
		this.baseline = null;
		this.rates = [];
	}

	/** A new project: the suggestion may be made again. */
	resetProject(): void {
		this.resetSample();
		this.made = false;
	}

	/** `blocked` says whether anything forbids the suggestion now (a proxy, a job, read-only…). */
	tick(s: QualitySample, blocked: () => boolean): boolean {
		if (!s.playing || !s.quality) {
			this.resetSample();
			return false;
		}
		if (this.playingSince === null) {
			this.playingSince = s.now;
			return false;
		}
		if (s.now - this.playingSince < WARM_UP_MS) return false;
		if (!this.baseline) {
			this.baseline = { ...s.quality, time: s.now };
			this.rates = [];
			return false;
		}
		this.rates.push(s.rate);
		if (s.now - this.baseline.time < WINDOW_MS) return false;
		const dropped = s.quality.dropped - this.baseline.dropped;
		const total = s.quality.total - this.baseline.total;
		const mean = this.rates.reduce((a, b) => a + b, 0) / Math.max(1, this.rates.length);
		const playedMs = s.now - this.baseline.time;
		this.baseline = { ...s.quality, time: s.now };
		this.rates = [];
		if (this.made || blocked() || playedMs < WARM_UP_MS || total <= 0) return false;
		if (dropped / total >= 0.1 && mean < 40) {
			this.made = true;
			return true;
		}
		return false;
	}
}

/** At most `limit` reloads in any `windowMs`; the others are refused. */
export class ReloadLimiter {
	private times: number[] = [];
	constructor(
		private readonly limit = 3,
		private readonly windowMs = 60_000
	) {}

	allow(now: number): boolean {
		this.times = this.times.filter((t) => now - t < this.windowMs);
		if (this.times.length >= this.limit) return false;
		this.times.push(now);
		return true;
	}
}

export interface AppliedDecision {
	/** When a remote decision or correction was applied. */
	at: number;
	target: number;
}

export type LocalGesture = { kind: 'play' | 'pause'; now: number } | { kind: 'seek'; now: number; time: number };

/** A joined session participant's gesture leaves the session unless it is the echo of an applied decision. */
export function gestureLeavesSession(g: LocalGesture, applied: AppliedDecision | null): boolean {
	if (!applied) return true;
	if (g.now - applied.at < 600) return false;
	if (g.kind === 'seek' && Math.abs(g.time - applied.target) <= 0.3) return false;
	return true;
}

/** Following a collaborator: the same, with a seek echo accepted only within 1,200 ms. */
export function gestureStopsFollowing(g: LocalGesture, applied: AppliedDecision | null): boolean {
	if (!applied) return true;
	if (g.now - applied.at < 600) return false;
	if (g.kind === 'seek' && g.now - applied.at < 1_200 && Math.abs(g.time - applied.target) <= 0.3) return false;
	return true;
}
