// Video stalls during a take: the picture froze while the microphone kept running, so the frozen
// stretch is cut out of the samples to keep the voice in step with the picture.
import { samplesWithRoom } from './wav';
export interface StallInterval {
	start: number;
	end: number;
}

interface StallSource {
	addEventListener(type: string, fn: () => void): void;
	removeEventListener(type: string, fn: () => void): void;
}

/** Opens an interval (monotonic ms) at "waiting", closes it at the next "playing". */
export class StallWatcher {
	readonly intervals: StallInterval[] = [];
	private open: number | null = null;
	private stopped = false;
	private readonly onWaiting = () => {
		if (this.open === null) this.open = this.now();
	};
	private readonly onPlaying = () => {
		if (this.open === null) return;
		this.intervals.push({ start: this.open, end: this.now() });
		this.open = null;
	};

	constructor(
		private readonly video: StallSource,
		private readonly now: () => number
	) {
		video.addEventListener('waiting', this.onWaiting);
		video.addEventListener('playing', this.onPlaying);
	}

	/** Closes an open interval now; further calls do nothing. */
	stop(): StallInterval[] {
		if (this.stopped) return this.intervals;
		this.stopped = true;
		this.video.removeEventListener('waiting', this.onWaiting);
		this.video.removeEventListener('playing', this.onPlaying);
		if (this.open !== null) this.intervals.push({ start: this.open, end: this.now() });
		this.open = null;
		return this.intervals;
	}
}

/** Cuts the stalled stretches out; answers the kept samples and the seconds removed. */
export function removeStalls(
	samples: Float32Array,
	rate: number,
	firstChunkAt: number | null,
	intervals: readonly StallInterval[]
): { samples: Float32Array; removedSec: number } {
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
	const out = samplesWithRoom(n - removed);
	let at = 0;
	let from = 0;
	for (const [a, b] of merged) {
		out.set(samples.subarray(from, a), at);
		at += a - from;
		from = b;
	}
	out.set(samples.subarray(from), at);
	return { samples: out, removedSec: removed / rate };
}

/** The notice above the takes list, or null under 0.05 s. */
export function stallNotice(removedSec: number): string | null {
	if (!(removedSec >= 0.05)) return null;
	const s = removedSec.toFixed(1).replace('.', ',');
	return `La vidéo a calé ${s} s pendant la prise : le passage figé a été retiré de l'enregistrement pour garder la synchronisation. Vérifiez la prise, ou réenregistrez-la.`;
}
