// Pure pieces of keeping a muted picture in step with the native clock: the audible position
// extrapolated from a snapshot, the picture gate, the tempo corrector and the loop follower.
import type { SessionSnapshot } from './nativeTypes';

/**
 * The position the engine is sounding at time `t` (ms, page clock), from a snapshot whose request
 * was sent at `sent` and answered at `received`; null when the snapshot is too old or unreliable.
 */
export function audiblePositionAt(
	snapshot: Pick<SessionSnapshot, 'audibleSeconds' | 'clockAgeSeconds' | 'advancing' | 'clockRate' | 'speed'>,
	sent: number,
	received: number,
	t: number
): number | null {
	if (snapshot.audibleSeconds === null || snapshot.audibleSeconds === undefined) return null;
	const roundTrip = received - sent;
	const ageAtReceipt = (snapshot.clockAgeSeconds ?? Infinity) + roundTrip / 2000;
	const age = ageAtReceipt + (t - received) / 1000;
	if (!Number.isFinite(age) || roundTrip < 0 || roundTrip > 200) return null;
	if (ageAtReceipt < 0 || ageAtReceipt > 0.5 || age > 0.5 || age < -0.1) return null;
	if (age < 0 && !snapshot.advancing) return null;
	const rate = snapshot.clockRate ?? snapshot.speed ?? 1;
	const position = snapshot.audibleSeconds + (snapshot.advancing ? age * rate : 0);
	return Number.isFinite(position) && position >= 0 ? position : null;
}

/** Folds a time into a loop [start, end). */
export function foldIntoLoop(x: number, loop: [number, number] | null): number {
	if (!loop) return x;
	const [start, end] = loop;
	const span = end - start;
	if (!(span > 0)) return x;
	const m = (x - start) % span;
	return start + (m < 0 ? m + span : m);
}

/**
 * The loop's representative of an audible time nearest to the picture's time: across the wrap the
 * two stand a loop apart for a moment (one has wrapped, the other not yet) though they agree.
 */
export function nearestInLoop(audible: number, media: number, loop: [number, number] | null): number {
	if (!loop) return audible;
	const span = loop[1] - loop[0];
	return span > 0 ? audible + span * Math.round((media - audible) / span) : audible;
}

/**
 * Where the picture must go now that the engine plays the loop [start, end) over, or null while
 * it may play on. The engine wraps its own sound; the picture cannot wait to hear of it, since the
 * snapshot's loop iteration counts the wraps rendered (a latency before they are heard) and a
 * snapshot can be late or unusable. So the picture wraps when it reaches the end itself (to the
 * heard time when the sound has wrapped already, else by its own overshoot: the sound follows it
 * within the gap the tempo correction keeps), or when the sound is heard back at the loop's start
 * while the picture is still near its end. `audible` is the heard time, or null when unknown.
 */
export function loopTarget(media: number, audible: number | null, loop: [number, number] | null): number | null {
	if (!loop || !Number.isFinite(media)) return null;
	const [start, end] = loop;
	const span = end - start;
	if (!(span > 0) || media < start) return null;
	const heard = audible !== null && Number.isFinite(audible) && audible >= start ? foldIntoLoop(audible, loop) : null;
	const wrapped = heard !== null && heard < start + span / 2;
	if (media >= end) {
		if (wrapped) return heard;
		const over = media - end;
		return over < span / 2 ? start + over : start;
	}
	return wrapped && heard < media - span / 2 ? heard : null;
}

export interface FrameMark {
	media: number;
	at: number;
}

export interface GateElement {
	paused: boolean;
	seeking: boolean;
	readyState: number;
}

const HAVE_CURRENT_DATA = 2;
const HAVE_FUTURE_DATA = 3;

/** Whether the picture has shown a frame since the last reset, and whether it holds for the sound. */
export class VideoGate {
	hasFrame = false;
	underruns = 0;
	holdingAudio = false;
	private heldGeneration = 0;
	frame: FrameMark | null = null;
	from = 0;
	/** Frames shown since the reset whose media time moved on from the previous one. */
	private advancingFrames = 0;
	private lastMedia: number | null = null;
	/** Where the element was started from since the reset, while known. */
	private startedAt: number | null = null;

	reset(): void {
		this.hasFrame = false;
		this.frame = null;
		this.advancingFrames = 0;
		this.lastMedia = null;
		this.startedAt = null;
	}

	/** The element is started from `media`: a first frame past it already shows the picture moving. */
	startFrom(media: number): void {
		this.from = media;
		this.startedAt = media;
	}

	presented(el: GateElement, frame: FrameMark): void {
		if (this.holdingAudio || el.paused || el.seeking || el.readyState < HAVE_CURRENT_DATA) return;
		this.hasFrame = true;
		this.frame = { media: Math.max(frame.media, this.from), at: frame.at };
		const previous = this.lastMedia ?? this.startedAt;
		if (previous !== null && frame.media > previous) this.advancingFrames++;
		this.lastMedia = frame.media;
	}

	/**
	 * The picture moves on by itself: WebKit can play a paused-then-started element while its
	 * ready state stays at "current data" and never fires "canplay" or "playing" again.
	 */
	advancing(el: GateElement): boolean {
		return this.advancingFrames >= 1 && !el.paused && !el.seeking;
	}

	ready(el: GateElement): boolean {
		return this.hasFrame && !el.paused && !el.seeking && (el.readyState >= HAVE_FUTURE_DATA || this.advancing(el));
	}

	/**
	 * An underrun of the sound holds the picture until the engine plays that generation again. A
	 * later generation (a seek) starts afresh: its engine buffers until the picture says it is
	 * ready, which a held picture never would.
	 */
	holdForAudio(phase: string, underruns: number, generation: number): boolean {
		if (phase !== 'buffering' || generation !== this.heldGeneration) this.holdingAudio = false;
		if (phase === 'buffering' && underruns > this.underruns) {
			this.holdingAudio = true;
			this.heldGeneration = generation;
			this.frame = null;
			this.hasFrame = false;
		}
		this.underruns = underruns;
		return this.holdingAudio;
	}
}

export const SYNC = {
	/** A gap beyond this the tempo would take minutes to close: the picture goes to the sound. */
	realign: 0.25,
	windowMs: 1000,
	keptSamples: 64,
	enter: 0.012,
	leave: 0.003,
	gainDivisor: 4,
	largeGap: 0.04,
	largeLimit: 0.0025,
	smallLimit: 0.0005,
	slew: 0.0005,
	minimumRunMs: 500,
	minimumSamples: 8,
	resendMs: 100,
	sampleGapResetMs: 500
} as const;

function median(values: number[]): number {
	const s = [...values].sort((a, b) => a - b);
	const mid = s.length >> 1;
	return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

/** Nudges the engine's tempo by fractions of a percent so that sound follows the picture. */
export class TempoCorrector {
	samples: Array<{ at: number; delta: number }> = [];
	started: number | null = null;
	lastSample: number | null = null;
	lastSent: number | null = null;
	correcting = false;
	factor = 1;

	reset(): void {
		this.samples = [];
		this.started = null;
		this.lastSample = null;
		this.correcting = false;
		this.factor = 1;
	}

	/** Answers a factor to send, or null when nothing is due. */
	update(audible: number | null, media: number, _fps: number, t: number, now: number, speed: number): number | null {
		const valid =
			audible !== null &&
			[audible, media, t, now, speed].every(Number.isFinite) &&
			speed > 0 &&
			now - t <= 200 &&
			t - now <= 50;
		const broken = this.lastSample !== null && (t - this.lastSample > SYNC.sampleGapResetMs || t < this.lastSample);
		if (!valid || broken) {
			this.reset();
			if (!valid) return this.answer(now, false);
		}
		if (this.started === null) this.started = t;
		this.lastSample = t;
		this.samples.push({ at: t, delta: (media - (audible as number)) / speed });
		this.samples = this.samples.filter((s) => t - s.at <= SYNC.windowMs).slice(-SYNC.keptSamples);
		return this.answer(now, true);
	}

	private answer(now: number, valid: boolean): number | null {
		if (this.lastSent !== null && now - this.lastSent < SYNC.resendMs) return null;
		let target = 1;
		const run = this.started === null ? 0 : (this.lastSample ?? 0) - this.started;
		if (valid && run >= SYNC.minimumRunMs && this.samples.length >= SYNC.minimumSamples) {
			const m = median(this.samples.map((s) => s.delta));
			if (Math.abs(m) > SYNC.enter) this.correcting = true;
			else if (Math.abs(m) < SYNC.leave) this.correcting = false;
			if (this.correcting) {
				const limit = Math.abs(m) > SYNC.largeGap ? SYNC.largeLimit : SYNC.smallLimit;
				target = 1 + Math.max(-limit, Math.min(limit, m / SYNC.gainDivisor));
			}
		} else {
			this.correcting = false;
		}
		const step = Math.max(-SYNC.slew, Math.min(SYNC.slew, target - this.factor));
		this.factor = Math.round((this.factor + step) * 1e9) / 1e9;
		this.lastSent = now;
		return this.factor;
	}

	/** The median gap once the run is long enough to correct (500 ms and 8 samples). */
	settledGap(): number | null {
		const run = this.started === null || this.lastSample === null ? 0 : this.lastSample - this.started;
		return run >= SYNC.minimumRunMs ? this.gap() : null;
	}

	/** The median gap once 8 samples exist. */
	gap(): number | null {
		return this.samples.length >= SYNC.minimumSamples ? median(this.samples.map((s) => s.delta)) : null;
	}
}

/** Tells when the engine wrapped around a loop, so the picture jumps with it. */
export class LoopFollower {
	previous: number | null = null;
	iteration: number | null = null;
	generation: number | null = null;

	reset(): void {
		this.previous = null;
		this.iteration = null;
	}

	/** Answers true when the position wrapped around the loop. */
	update(position: number, loop: [number, number] | null, loopIteration: number | null, generation: number): boolean {
		if (generation !== this.generation) {
			this.reset();
			this.generation = generation;
		}
		let wrapped = false;
		if (loopIteration !== null && loopIteration !== undefined) {
			wrapped = loop !== null && this.iteration !== null && loopIteration !== this.iteration;
			this.iteration = loopIteration;
		} else if (loop && this.previous !== null) {
			const [start, end] = loop;
			wrapped = this.previous >= start && position >= start && position < end && this.previous - position > 0.002;
		}
		this.previous = position;
		return wrapped;
	}
}
