// Listening back without the native engine: the circled takes played by the web view's audio
// context in step with the shared video. Sources are scheduled for a window of 30 s ahead of the
// picture and the window is extended as the picture moves; a seek, a pause or a drift over 0.12 s
// drops them and schedules again from the picture's position.
import type { PlacedTake } from '../../playback/projectPlan';
import type { Take } from '../../document/types';
import { audibleSpan } from '../recording/takeRules';

export interface TakesPlan {
	mixBase: 'me' | 'vo';
	takes: readonly Pick<PlacedTake, 'id' | 'filePath' | 'delayMs' | 'trimMs' | 'durationMs' | 'gain'>[];
}

type Ctx = Pick<BaseAudioContext, 'currentTime' | 'state' | 'destination' | 'createBufferSource' | 'createGain'> & {
	resume(): Promise<void>;
	outputLatency?: number;
	baseLatency?: number;
};

type Video = Pick<HTMLVideoElement, 'currentTime' | 'paused' | 'playbackRate' | 'addEventListener' | 'removeEventListener'>;

interface Live {
	source: AudioBufferSourceNode;
	gain: GainNode;
}

const WINDOW_SEC = 30;
const EXTEND_BEFORE_SEC = 5;
const DRIFT_SEC = 0.12;
const MAX_LATENCY_SEC = 0.5;
const STOP_EVENTS = ['seeking', 'waiting', 'pause', 'ended'] as const;
const SYNC_EVENTS = ['seeked', 'playing', 'play', 'ratechange'] as const;

const sameTakes = (a: TakesPlan, b: TakesPlan): boolean =>
	a.takes.length === b.takes.length &&
	a.takes.every((t, i) => {
		const o = b.takes[i];
		return t.id === o.id && t.delayMs === o.delayMs && t.trimMs === o.trimMs && t.durationMs === o.durationMs;
	});

export class TakePreviewPlayer {
	private video: Video | null = null;
	private plan: TakesPlan = { mixBase: 'vo', takes: [] };
	private muted = new Set<string>();
	private live = new Map<string, Live>();
	private windowEnd = 0;
	private anchor: { ctxTime: number; videoTime: number; rate: number } | null = null;
	private readonly stop = () => this.stopAll();
	private readonly sync = () => this.resync(false);
	private readonly time = () => this.onTime();

	constructor(
		private readonly ctx: Ctx,
		private readonly buffer: (takeId: string) => AudioBuffer | null
	) {}

	attach(video: Video): void {
		if (this.video === video) return;
		this.detach();
		this.video = video;
		for (const e of STOP_EVENTS) video.addEventListener(e, this.stop);
		for (const e of SYNC_EVENTS) video.addEventListener(e, this.sync);
		video.addEventListener('timeupdate', this.time);
		this.resync(false);
	}

	detach(): void {
		const v = this.video;
		if (v) {
			for (const e of STOP_EVENTS) v.removeEventListener(e, this.stop);
			for (const e of SYNC_EVENTS) v.removeEventListener(e, this.sync);
			v.removeEventListener('timeupdate', this.time);
		}
		this.video = null;
		this.stopAll();
	}

	dispose(): void {
		this.detach();
		this.plan = { mixBase: 'vo', takes: [] };
	}

	setPlan(plan: TakesPlan): void {
		const before = this.plan;
		this.plan = plan;
		if (!sameTakes(before, plan)) return this.resync(false);
		for (const t of plan.takes) {
			const live = this.live.get(t.id);
			live?.gain.gain.setTargetAtTime(t.gain, this.ctx.currentTime, 0.01);
		}
	}

	setMutedTakeIds(ids: Iterable<string>): void {
		const next = new Set(ids);
		if (next.size === this.muted.size && [...next].every((id) => this.muted.has(id))) return;
		this.muted = next;
		this.resync(false);
	}

	refresh(): void {
		this.resync(false);
	}

	/** Ids of the takes with a scheduled or sounding source. */
	liveTakeIds(): string[] {
		return [...this.live.keys()];
	}

	private stopAll(): void {
		for (const { source, gain } of this.live.values()) {
			source.onended = null;
			try {
				source.stop();
			} catch {
				// never started or already stopped
			}
			source.disconnect();
			gain.disconnect();
		}
		this.live.clear();
		this.anchor = null;
	}

	private onTime(): void {
		const v = this.video;
		if (!v || v.paused || !this.anchor) return;
		const a = this.anchor;
		if (this.live.size > 0) {
			const expected = a.videoTime + (this.ctx.currentTime - a.ctxTime) * a.rate;
			if (Math.abs(v.currentTime - expected) > DRIFT_SEC) return this.resync(false);
		}
		if (v.currentTime > this.windowEnd - EXTEND_BEFORE_SEC * a.rate) this.resync(true);
	}

	private resync(extend: boolean): void {
		const v = this.video;
		if (!v || v.paused) return;
		if (this.ctx.state === 'suspended') this.ctx.resume().catch((err) => console.warn('[dubbing] AudioContext.resume', err));
		const rate = v.playbackRate > 0 ? v.playbackRate : 1;
		if (!extend) this.stopAll();
		const latency = Math.min(MAX_LATENCY_SEC, this.ctx.outputLatency || this.ctx.baseLatency || 0);
		const t = v.currentTime + latency * rate;
		const now = this.ctx.currentTime;
		for (const entry of this.plan.takes) {
			if (this.muted.has(entry.id) || this.live.has(entry.id)) continue;
			const d = entry.delayMs / 1000;
			const b = entry.durationMs / 1000;
			if ((b > 0 && d + b <= t) || d > t + WINDOW_SEC * rate) continue;
			const buffer = this.buffer(entry.id);
			if (!buffer) continue;
			const into = Math.max(0, t - d);
			const source = this.ctx.createBufferSource();
			source.buffer = buffer;
			source.playbackRate.value = rate;
			const gain = this.ctx.createGain();
			gain.gain.value = entry.gain;
			source.connect(gain);
			gain.connect(this.ctx.destination);
			const when = now + Math.max(0, (d - t) / rate);
			const from = entry.trimMs / 1000 + into;
			if (b > 0) source.start(when, from, Math.max(0, b - into));
			else source.start(when, from);
			source.onended = () => {
				if (this.live.get(entry.id)?.source === source) this.live.delete(entry.id);
			};
			this.live.set(entry.id, { source, gain });
		}
		this.windowEnd = v.currentTime + WINDOW_SEC * rate;
		if (!extend || !this.anchor) this.anchor = { ctxTime: now, videoTime: v.currentTime, rate };
	}
}

/**
 * The takes not heard while listening back: the muted ones and, while a take records, every take
 * over the recording window (the phrase with its rolls, or the whole film for a continuous take).
 */
export function silencedTakes(
	takes: readonly Pick<Take, 'id' | 'anchorTime' | 'offset' | 'duration' | 'trimStart' | 'trimEnd'>[],
	muted: readonly string[],
	recording: { start: number; end: number } | null
): Set<string> {
	const out = new Set(muted);
	if (!recording) return out;
	for (const t of takes) {
		const { start, end } = audibleSpan(t);
		if (start < recording.end && end > recording.start) out.add(t.id);
	}
	return out;
}
