// Video stalls during a take: the picture froze while the microphone kept running, so the frozen
// stretch is cut out of the samples to keep the voice in step with the picture.
import { TakeSamples } from './takeSamples';
import { samplesWithRoom } from './wav';

export interface StallInterval {
	start: number;
	end: number;
}

interface StallSource {
	readonly currentTime: number;
	readonly paused: boolean;
	addEventListener(type: string, fn: () => void): void;
	removeEventListener(type: string, fn: () => void): void;
}

/**
 * Opens an interval (monotonic ms) at "waiting", closes it at the next "playing", or at the
 * first time update showing the unpaused picture moved on (WebKitGTK can resume without a
 * "playing", and the rest of the take would count as frozen).
 */
export class StallWatcher {
	readonly intervals: StallInterval[] = [];
	private open: number | null = null;
	private frozenAt = 0;
	private stopped = false;
	private readonly onWaiting = () => {
		if (this.open !== null) return;
		this.open = this.now();
		this.frozenAt = this.video.currentTime;
	};
	private readonly onPlaying = () => {
		if (this.open === null) return;
		this.intervals.push({ start: this.open, end: this.now() });
		this.open = null;
	};
	private readonly onTime = () => {
		if (this.open !== null && !this.video.paused && this.video.currentTime !== this.frozenAt) this.onPlaying();
	};

	constructor(
		private readonly video: StallSource,
		private readonly now: () => number
	) {
		video.addEventListener('waiting', this.onWaiting);
		video.addEventListener('playing', this.onPlaying);
		video.addEventListener('timeupdate', this.onTime);
	}

	/** Closes an open interval now; further calls do nothing. */
	stop(): StallInterval[] {
		if (this.stopped) return this.intervals;
		this.stopped = true;
		this.video.removeEventListener('waiting', this.onWaiting);
		this.video.removeEventListener('playing', this.onPlaying);
		this.video.removeEventListener('timeupdate', this.onTime);
		if (this.open !== null) this.intervals.push({ start: this.open, end: this.now() });
		this.open = null;
		return this.intervals;
	}
}

/**
 * Cuts the stalled stretches out; answers the kept samples and the seconds removed. A captured
 * take keeps its pieces (the kept stretches are slices of them); an array is copied into a new one.
 */
export function removeStalls<S extends Float32Array | TakeSamples>(
	samples: S,
	rate: number,
	firstChunkAt: number | null,
	intervals: readonly StallInterval[]
): { samples: S; removedSec: number } {
	if (firstChunkAt === null) return { samples, removedSec: 0 };
	const n = samples.length;
	const clamp = (i: number) => Math.min(n, Math.max(0, i));
	const ranges = intervals
		.filter((r) => r.end > r.start)
		.map((r) => [clamp(Math.round(((r.start - firstChunkAt) / 1000) * rate)), clamp(Math.round(((r.end - firstChunkAt) / 1000) * rate))])
		.filter(([a, b]) => b > a)
		.sort((x, y) => x[0] - y[0]);
	const merged: number[][] = [];
	for (const r of ranges) {
		const last = merged[merged.length - 1];
		if (last && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
		else merged.push([...r]);
	}
	if (merged.length === 0) return { samples, removedSec: 0 };
	const removed = merged.reduce((sum, [a, b]) => sum + b - a, 0);
	const kept: [number, number][] = [];
	let from = 0;
	for (const [a, b] of merged) {
		kept.push([from, a]);
		from = b;
	}
	kept.push([from, n]);
	return { samples: keepRanges(samples, kept), removedSec: removed / rate };
}

function keepRanges<S extends Float32Array | TakeSamples>(samples: S, kept: readonly [number, number][]): S {
	if (samples instanceof TakeSamples) return TakeSamples.concat(kept.map(([a, b]) => samples.subarray(a, b))) as S;
	const out = samplesWithRoom(kept.reduce((sum, [a, b]) => sum + b - a, 0));
	let at = 0;
	for (const [a, b] of kept) {
		out.set(samples.subarray(a, b), at);
		at += b - a;
	}
	return out as S;
}

/** The notice above the takes list, or null under 0.05 s. */
export function stallNotice(removedSec: number): string | null {
	if (!(removedSec >= 0.05)) return null;
	const s = removedSec.toFixed(1).replace('.', ',');
	return `La vidéo a calé ${s} s pendant la prise : le passage figé a été retiré de l'enregistrement pour garder la synchronisation. Vérifiez la prise, ou réenregistrez-la.`;
}
