// The band following the shared video element while it plays. Owns the
// binding to whichever element is current (an element replaced mid-play is
// left, and playing stops before the new one is followed), the frame loop
// that moves the playhead and scrolls to it, the playhead store written at
// most every 67 ms, and the draw-rate readings of the playing band.
import type { FrameClock } from '../band/layers';
import { ports } from '../state/ports';
import { reportBandDrawRate } from './drawRate';
import { FrameMonitor, fpsSample } from './frameMonitor';

/** What of the shared video face the follow reads. */
export interface FollowedVideo {
	current(): HTMLVideoElement | null;
	/** The time a scrub or seek preview shows, else null. */
	previewTime(): number | null;
}

export interface PlaybackFollowDeps {
	frames: FrameClock;
	video: FollowedVideo;
	/** This band drives the playhead, is shown, and is not an export capture. */
	mayFollow(): boolean;
	/** A gesture or a drag on the band holds the playhead where it is. */
	busy(): boolean;
	playingChanged(playing: boolean): void;
	/** The band's own playhead, on every frame. */
	moved(time: number): void;
	/** The playhead every other module reads. */
	publish(time: number): void;
	/** The time followed while playing, readable from outside the canvas. */
	shown(time: number): void;
	scrollTo(time: number): void;
	now?: () => number;
}

const PUBLISH_EVERY_MS = 67;
const RATE_EVERY_MS = 1000;
/** A shorter play says nothing about the draw rate. */
const SAMPLE_AFTER_MS = 5000;

export class PlaybackFollow {
	playing = false;
	readonly monitor = new FrameMonitor();
	private loop: number | null = null;
	private startedAt = 0;
	private lastPublish = 0;
	private lastRate = 0;
	private bound: HTMLVideoElement | null = null;
	private readonly now: () => number;

	constructor(private readonly d: PlaybackFollowDeps) {
		this.now = d.now ?? (() => performance.now());
	}

	private readonly onPlay = (): void => {
		const v = this.d.video.current();
		if (!v || !this.d.mayFollow()) return;
		this.setPlaying(true);
		this.monitor.reset();
		this.monitor.start(false);
		this.startedAt = this.now();
		const first = this.d.video.previewTime() ?? v.currentTime;
		this.d.moved(first);
		this.d.scrollTo(first);
		const step = (now: number) => {
			const el = this.d.video.current();
			if (!el || el.paused) return;
			this.monitor.frame(now);
			const t = this.d.video.previewTime() ?? el.currentTime;
			this.d.moved(t);
			if (now - this.lastRate >= RATE_EVERY_MS) {
				this.lastRate = now;
				reportBandDrawRate(this.monitor.readings().fpsAvg);
			}
			if (now - this.lastPublish >= PUBLISH_EVERY_MS) {
				this.lastPublish = now;
				this.d.publish(el.currentTime);
				this.d.shown(el.currentTime);
			}
			this.d.scrollTo(t);
			this.loop = this.d.frames.request(step);
		};
		this.loop = this.d.frames.request(step);
	};

	readonly stop = (): void => {
		if (this.loop !== null) this.d.frames.cancel(this.loop);
		this.loop = null;
		if (!this.playing) return;
		this.setPlaying(false);
		const lasted = this.now() - this.startedAt;
		if (lasted > SAMPLE_AFTER_MS && this.monitor.hasRate()) ports.analytics.track('perf.timeline_fps_sample', fpsSample('playback', this.monitor.readings(), lasted));
		this.monitor.stop();
		reportBandDrawRate(0);
		const v = this.d.video.current();
		if (v) {
			this.d.moved(v.currentTime);
			this.d.publish(v.currentTime);
		}
	};

	private readonly onSeeked = (): void => {
		const v = this.d.video.current();
		if (!v || this.playing || this.d.busy()) return;
		if (this.d.video.previewTime() !== null) return;
		this.d.moved(v.currentTime);
		this.d.publish(v.currentTime);
	};

	private setPlaying(on: boolean): void {
		this.playing = on;
		this.d.playingChanged(on);
	}

	/** Follows whichever element is current now; an element already followed is kept. */
	bind(): void {
		const v = this.d.video.current();
		if (v === this.bound) return;
		const wasPlaying = this.playing;
		this.unbind();
		// Playing followed the element that went: stop before following the new one.
		if (wasPlaying) this.stop();
		this.bound = v;
		v?.addEventListener('play', this.onPlay);
		v?.addEventListener('pause', this.stop);
		v?.addEventListener('ended', this.stop);
		v?.addEventListener('seeked', this.onSeeked);
		if (v && !v.paused) this.onPlay();
	}

	unbind(): void {
		this.bound?.removeEventListener('play', this.onPlay);
		this.bound?.removeEventListener('pause', this.stop);
		this.bound?.removeEventListener('ended', this.stop);
		this.bound?.removeEventListener('seeked', this.onSeeked);
		this.bound = null;
	}

	destroy(): void {
		this.monitor.stop();
		this.stop();
	}
}
