// The muted picture kept in step with the sound: the element's events and presented frames, the
// readiness the engine waits for, the start from a held frame and the tempo correction.
import { toAudioError, type SessionCommand, type SessionSnapshot } from './nativeTypes';
import { SYNC, foldIntoLoop, loopTarget, nearestInLoop, type FrameMark } from './videoSync';
import { HAVE_CURRENT_DATA, HELD_START_MS, STUCK_SEEK_MS, type PictureElement } from './nativePlayerTypes';
import { NativePlayerSession } from './nativePlayerSession';

export abstract class NativePlayerPictureSync extends NativePlayerSession {
	/** Counts the element's starts and pauses: only the latest start may play it. */
	protected elementStart = 0;
	/** Since when the element has been seeking while the player wants to play. */
	protected seekingSince: number | null = null;
	protected seekRetries = 0;

	/** What the picture and the engine wait for now, for the end-to-end tests' records. */
	readiness() {
		const v = this.video;
		const s = this.snapshot;
		return {
			id: this.id,
			expected: this.expected,
			aligned: this.aligned,
			readyKey: this.readyKey,
			wantsPlay: this.wantsPlay,
			advancing: this.advancing,
			seeking: this.seeking,
			videoWaiting: this.videoWaiting,
			videoPlaying: this.videoPlaying,
			heldStart: this.heldStart !== null,
			playAhead: this.playAhead,
			holdingAudio: this.gate.holdingAudio,
			hasFrame: this.gate.hasFrame,
			loop: this.loop,
			snapshot: s
				? {
						generation: s.generation,
						phase: s.phase,
						position: s.position,
						audibleSeconds: s.audibleSeconds,
						clockAgeSeconds: s.clockAgeSeconds,
						loopIteration: s.loopIteration,
						wantsPlay: s.wantsPlay,
						underruns: s.underruns
					}
				: null,
			element: v ? { paused: v.paused, seeking: v.seeking, readyState: v.readyState, currentTime: v.currentTime } : null
		};
	}

	protected hasPicture(): boolean {
		return !this.config.audioOnly && this.video !== null;
	}

	protected followElement(): void {
		const v = this.video;
		if (!v) return;
		const on = (name: string, fn: () => void) => {
			const listener = () => fn();
			v.addEventListener(name, listener);
			this.listeners.push([name, listener]);
		};
		const resetAll = () => {
			this.heldStart = null;
			this.gate.reset();
			this.corrector.reset();
			this.follower.reset();
		};
		for (const name of ['waiting', 'seeking', 'emptied']) {
			on(name, () => {
				// Started from the frame it holds, WebKit reports "waiting" at once for want of future
				// data: the held start stands until frames move on or its watchdog gives up.
				if (name === 'waiting' && this.heldStart && !v.seeking && v.readyState >= HAVE_CURRENT_DATA) return;
				resetAll();
				this.videoWaiting = true;
				this.evaluateReadiness();
			});
		}
		for (const name of ['seeked', 'canplay', 'playing']) {
			on(name, () => {
				this.videoWaiting = false;
				if (this.snapshot) this.follow(this.snapshot);
			});
		}
		on('error', () => {
			this.videoWaiting = true;
			this.evaluateReadiness();
		});
		on('loadedmetadata', () => {
			resetAll();
			this.aligned = 0;
			this.readyKey = '';
			if (this.snapshot) this.follow(this.snapshot);
			this.emit('loadedmetadata');
			this.emit('durationchange');
		});
		if (v.requestVideoFrameCallback && !this.config.audioOnly) {
			const onFrame = (_now: number, meta: { mediaTime: number; expectedDisplayTime?: number }) => {
				if (this.disposed) return;
				const now = this.clock.now();
				const expected = meta.expectedDisplayTime;
				const at = expected !== undefined && Number.isFinite(expected) && expected >= 0 && Math.abs(expected - now) <= 1000 ? expected : now;
				this.framePresented({ media: meta.mediaTime, at });
				this.frameHandle = v.requestVideoFrameCallback?.(onFrame) ?? null;
			};
			this.frameHandle = v.requestVideoFrameCallback(onFrame);
		} else {
			on('playing', () => this.framePresented({ media: v.currentTime, at: this.clock.now() }));
		}
	}

	/** A frame reached the screen: record it, re-evaluate readiness and run the correction. */
	framePresented(frame: FrameMark): void {
		const v = this.video;
		if (!v) return;
		const first = !this.gate.hasFrame;
		this.gate.presented(v, frame);
		if (this.videoWaiting && this.gate.advancing(v)) this.videoWaiting = false;
		if (first && this.gate.hasFrame) this.start?.mark('image', this.clock.now());
		// The sound waits to join the picture: the first frame on screen is a truer anchor than the
		// held start's guess, and the engine takes the latest anchor until it starts.
		if (first && this.gate.hasFrame && this.heldStart && !this.advancing && this.readyKey === `${this.expected}:true`)
			void this.send({ kind: 'videoReady', generation: this.expected, ready: true });
		if (this.heldStart && this.gate.ready(v)) this.heldStart = null;
		this.evaluateReadiness();
		this.correct(frame.at, frame.media);
	}

	protected detachElement(): void {
		const v = this.video;
		if (!v) return;
		for (const [name, listener] of this.listeners) v.removeEventListener(name, listener);
		this.listeners.length = 0;
		if (this.frameHandle !== null) v.cancelVideoFrameCallback?.(this.frameHandle);
		this.frameHandle = null;
		this.video = null;
	}

	protected evaluateReadiness(): void {
		const v = this.video;
		const s = this.snapshot;
		if (this.gate.holdingAudio || this.id === null || !s || this.failed || this.disposed || this.jobRunning) return;
		if (this.expected === 0 || this.expected !== s.generation || this.expected !== this.aligned) return;
		const ready =
			!!this.config.audioOnly ||
			this.solo !== null ||
			(v !== null && !this.videoWaiting && (this.gate.ready(v) || this.heldAnchor(v, this.expected) !== null));
		const key = `${this.expected}:${ready}`;
		if (key === this.readyKey) return;
		this.readyKey = key;
		void this.send({ kind: 'videoReady', generation: this.expected, ready });
	}

	/** Tells the engine the picture is not ready yet, unless it was the last word (then null, no wait). */
	protected holdSound(): Promise<void> | null {
		if (!this.playAhead) {
			this.gate.reset();
			this.corrector.reset();
			this.follower.reset();
		}
		if (this.readyKey === `${this.expected}:false`) return null;
		return this.sendNotReady(this.expected);
	}

	protected async sendNotReady(generation: number): Promise<void> {
		try {
			const answered = await this.service.command(this.id as string, { kind: 'videoReady', generation, ready: false });
			void answered;
			this.readyKey = `${generation}:false`;
		} catch (err) {
			if (toAudioError(err).code !== 'staleGeneration') throw err;
		}
	}

	protected anchorFor(generation: number): SessionCommand | null {
		const frame = this.gate.frame ?? this.heldStart;
		if (!frame || !this.hasPicture() || this.solo) return null;
		if (this.captures > 0 && !this.start) return null;
		const roundTrip = this.received - this.sent;
		const half = roundTrip >= 0 && roundTrip <= 50 ? roundTrip / 2 : 0;
		const age = (this.clock.now() - frame.at + half) / 1000;
		const f = this.fps > 0 ? this.fps : 25;
		const largest = Math.min(0.25, 0.05 + 2 / (f * this.speed));
		if (!Number.isFinite(frame.media) || frame.media < 0 || frame.media > this.mediaDuration) return null;
		if (age < -0.05 || age > largest) return null;
		return { kind: 'videoAnchor', generation, seconds: frame.media, age };
	}

	/** The anchor of a start from a held frame, while the element runs and the anchor is recent enough. */
	protected heldAnchor(v: PictureElement, generation: number): SessionCommand | null {
		return this.heldStart && !v.seeking && !v.paused ? this.anchorFor(generation) : null;
	}

	protected maybePlayAhead(): void {
		const v = this.video;
		const s = this.snapshot;
		if (!v || !this.hasPicture() || this.solo || !s || s.generation !== this.expected || !this.planReady || this.failed) return;
		if (this.aligned !== this.expected || !['paused', 'buffering', 'playing'].includes(s.phase)) return;
		if (v.seeking || this.videoWaiting || !v.paused || this.videoPlaying) return;
		this.gate.reset();
		this.corrector.reset();
		this.follower.reset();
		this.playAhead = true;
		const held = v.readyState >= HAVE_CURRENT_DATA;
		this.startElement();
		this.heldStart = held ? { media: v.currentTime, at: this.clock.now() } : null;
		const start = this.heldStart;
		if (start) this.clock.setTimeout(() => this.heldStartTimedOut(start), HELD_START_MS);
	}

	/** No frame moved on since the held start: the picture is waiting after all, and the sound with it. */
	protected heldStartTimedOut(start: FrameMark): void {
		const v = this.video;
		if (this.heldStart !== start || this.disposed || !v) return;
		this.heldStart = null;
		if (this.gate.ready(v)) return;
		this.gate.reset();
		this.videoWaiting = true;
		this.evaluateReadiness();
	}

	protected startElement(): void {
		const v = this.video;
		if (!v) return;
		this.videoPlaying = true;
		const start = ++this.elementStart;
		this.start?.mark('video.play', this.clock.now());
		this.gate.startFrom(v.currentTime);
		// A pause asked for since (a newer seek) wins over this start, whenever its play() settles.
		Promise.resolve()
			.then(() => (start === this.elementStart ? v.play() : undefined))
			.catch((err: unknown) => {
				const name = (err as { name?: string } | null)?.name;
				if (name !== 'AbortError') this.fail(err);
			})
			.finally(() => {
				if (start === this.elementStart) this.videoPlaying = false;
			});
	}

	/**
	 * Pauses the element and ends any start in flight: WebKit may never settle the play() of an
	 * element paused while it seeks, and a start still counted as running would never be made again.
	 */
	protected pauseElement(v: PictureElement): void {
		this.elementStart += 1;
		this.videoPlaying = false;
		if (!v.paused) v.pause();
	}

	/**
	 * WebKit's pipeline can stay seeking for ever when seeks, plays and pauses cross in a burst:
	 * the element neither shows the frame nor fires "seeked", and the sound waits for it. A seek
	 * that has not ended after a while is asked again, at the position the sound waits at.
	 */
	protected unstickSeek(v: PictureElement, target: number): void {
		const now = this.clock.now();
		if (!v.seeking || !this.wantsPlay) {
			this.seekingSince = null;
			this.seekRetries = 0;
			return;
		}
		if (this.seekingSince === null) {
			this.seekingSince = now;
			return;
		}
		// A seek that is only slow (a distant stream) is asked again less and less often.
		if (now - this.seekingSince < STUCK_SEEK_MS * 2 ** Math.min(this.seekRetries, 4)) return;
		this.seekingSince = now;
		this.seekRetries += 1;
		this.log.warn(`[native] l'image ne termine pas son positionnement : nouvelle demande à ${target.toFixed(2)} s`);
		v.currentTime = target;
	}

	protected follow(s: SessionSnapshot): void {
		const v = this.video;
		if (!v || s.generation !== this.expected || this.jobRunning) return;
		v.muted = true;
		if (this.solo || this.config.audioOnly) {
			this.aligned = this.expected;
			this.pauseElement(v);
			this.evaluateReadiness();
			return;
		}
		if (this.gate.holdForAudio(s.phase, s.underruns, s.generation)) {
			this.corrector.reset();
			this.follower.reset();
			this.pauseElement(v);
			return;
		}
		if (this.aligned !== this.expected && v.readyState >= 1) {
			this.pauseElement(v);
			const target = s.position ?? this.position;
			if (Math.abs(v.currentTime - target) > 0.01) v.currentTime = target;
			v.playbackRate = this.speed;
			this.aligned = this.expected;
			this.videoWaiting = false;
		}
		this.evaluateReadiness();
		if (s.phase === 'playing' || s.phase === 'buffering') this.playAhead = false;
		const running = s.phase === 'playing' || s.phase === 'buffering' || (this.playAhead && s.phase === 'paused');
		if (!this.wantsPlay || !running) {
			this.pauseElement(v);
			return;
		}
		if (this.keepInLoop(v)) return;
		if (v.seeking) {
			this.unstickSeek(v, s.position ?? this.position);
			return;
		}
		this.seekingSince = null;
		this.seekRetries = 0;
		if (this.videoWaiting) {
			// Only an element asked to play waits for data. A "waiting" queued before the element was
			// paused here (a seek while it played) would otherwise hold it paused at a frame it
			// already shows, and no later event would end the wait.
			if (!v.paused || this.videoPlaying || v.readyState < HAVE_CURRENT_DATA) return;
			this.videoWaiting = false;
		}
		if (v.paused && !this.videoPlaying) this.startElement();
		if (!v.requestVideoFrameCallback) this.correct(this.clock.now(), v.currentTime);
	}

	/**
	 * While the engine plays a loop over, brings the picture back to the loop's start with the sound
	 * (see `loopTarget`); answers whether it moved the picture. It needs no usable snapshot: a
	 * picture left to play on while the engine's clock is late would run through the loop's end.
	 */
	protected keepInLoop(v: PictureElement): boolean {
		if (!this.loop || !this.wantsPlay || this.solo || !this.hasPicture() || v.seeking || v.readyState < 1) return false;
		const target = loopTarget(v.currentTime, this.audiblePosition(), this.loop);
		if (target === null) return false;
		this.corrector.reset();
		v.currentTime = target;
		return true;
	}

	protected correct(t: number, media: number): void {
		const v = this.video;
		if (!v || !this.hasPicture() || this.solo) return;
		if (this.keepInLoop(v)) return;
		const s = this.snapshot;
		if (!s || s.generation !== this.expected || !this.advancing || this.jobRunning || v.seeking) return;
		const now = this.clock.now();
		const audible = this.audiblePosition(t);
		// The engine counts a wrap when it renders it, a latency before it is heard: the picture
		// moves when the sound is heard back at the start (above), here only the run starts again.
		if (this.follower.update(audible ?? this.position, this.loop, s.loopIteration, s.generation)) {
			this.corrector.reset();
			return;
		}
		const heard = audible === null ? null : nearestInLoop(audible, media, this.loop);
		const factor = this.corrector.update(this.captures > 0 ? null : heard, media, this.fps, t, now, this.speed);
		// A start the engine could not join to the picture (its anchor out of bounds) or a picture
		// left behind under load: the sound is the clock, so the picture goes to it, and the sound
		// waits for the picture's seek and joins it again.
		const gap = this.corrector.settledGap();
		if (gap !== null && Math.abs(gap) > SYNC.realign) {
			this.corrector.reset();
			const here = this.audiblePosition(now);
			if (here !== null) {
				this.log.info(`[native] image recalée sur le son : écart ${gap < 0 ? '-' : '+'}${Math.abs(Math.round(gap * 1000))} ms`);
				v.currentTime = foldIntoLoop(here, this.loop);
				return;
			}
		}
		if (this.settleAt !== null && now >= this.settleAt && !this.logSettled) {
			const gap = this.corrector.gap();
			if (gap !== null) {
				this.logSettled = true;
				const ms = Math.round(gap * 1000);
				this.log.info(
					`[native] écart image-son ${ms < 0 ? '-' : '+'}${Math.abs(ms)} ms 2 s après le démarrage (${s.startOutcome === 'joined' ? 'calé' : 'sans calage'})`
				);
			}
		}
		if (factor === null || this.captures > 0) return;
		const c = this.corrected ?? { seconds: 0, peak: 0, factor: 1, at: now };
		if (c.factor !== 1) c.seconds += Math.min(0.5, (now - c.at) / 1000);
		c.factor = factor;
		c.at = now;
		c.peak = Math.max(c.peak, Math.abs(factor - 1));
		this.corrected = c;
		void this.send({ kind: 'syncTempo', generation: this.expected, factor });
	}

	protected reportCorrection(): void {
		const c = this.corrected;
		if (!c) return;
		if (c.factor !== 1) c.seconds += Math.min(0.5, (this.clock.now() - c.at) / 1000);
		if (c.peak > 0) this.log.info(`[native] correction de synchro : ${c.seconds.toFixed(1)} s, jusqu'à ${(c.peak * 100).toFixed(2)} %`);
		this.corrected = null;
	}
}
