// The native player's session with the back end: its state, the opening, the job queue that
// sends the engine requests one at a time, the snapshot polling, failure and disposal. The picture
// sync (nativePictureSync.ts) and the media-element surface (nativeAudioPlayer.ts) build on it.
import { nativeAudioService, type NativeAudioService } from './nativeAudioService';
import { toAudioError, type AudioError, type ProjectPlan, type SessionCommand, type SessionSnapshot } from './nativeTypes';
import { StartTiming, formatContext, formatSteps, type OpenMark } from './startupTiming';
import { LoopFollower, SYNC, TempoCorrector, VideoGate, audiblePositionAt, foldIntoLoop, type FrameMark } from './videoSync';
import {
	FAST_POLL_MS,
	FAST_POLL_WINDOW_MS,
	SETTLE_MS,
	SLOW_POLL_MS,
	defaultClock,
	type Job,
	type NativePlayerConfig,
	type NativePlayerOptions,
	type PictureElement,
	type PlayerChange,
	type PlayerClock,
	type Solo
} from './nativePlayerTypes';

// One player opens or closes at a time in the whole page.
let closeChain: Promise<void> = Promise.resolve();

export abstract class NativePlayerSession extends EventTarget {
	readonly config: NativePlayerConfig;
	id: string | null = null;
	expected = 0;
	revision = 0;
	controls = 0;
	snapshot: SessionSnapshot | null = null;
	sent = 0;
	received = 0;
	position = 0;
	speed = 1;
	gain = 1;
	silence = false;
	wantsPlay = false;
	advancing = false;
	seeking = false;
	ended = false;
	/** Where a pause of the player stopped the clock, until the engine's paused snapshot is seen. */
	pausedAt: number | null = null;
	error: { message: string; code?: string } | null = null;

	keys = new Map<string, string>();
	latestPlan: ProjectPlan | null = null;
	planReady = false;
	planPending = false;
	playPending = false;
	planRevision = 0;
	planError: string | null = null;
	mixSources = 0;

	loop: [number, number] | null = null;
	stopAt: number | null = null;
	solo: Solo | null = null;

	// picture state
	readonly gate = new VideoGate();
	readonly corrector = new TempoCorrector();
	readonly follower = new LoopFollower();
	aligned = 0;
	readyKey = '';
	playAhead = false;
	/**
	 * The element was started from the frame it already held at the play position: until its first
	 * frame reaches the screen, its clock is taken to run from that start, so the sound need not wait.
	 */
	heldStart: FrameMark | null = null;
	videoWaiting = false;
	videoPlaying = false;
	captures = 0;
	settleAt: number | null = null;
	corrected: { seconds: number; peak: number; factor: number; at: number } | null = null;

	protected mediaDuration: number;
	protected fps: number;
	protected volumeValue = 1;
	protected mutedValue = false;
	protected video: PictureElement | null;
	protected readonly changed: (change: PlayerChange) => void;
	protected readonly service: NativeAudioService;
	protected readonly autoPoll: boolean;
	protected suspendedFlag: boolean;
	protected readonly clock: PlayerClock;
	protected readonly platform: string;
	protected readonly log: Pick<Console, 'info' | 'warn'>;
	protected disposed = false;
	protected failed = false;
	protected opened = false;
	protected openPromise: Promise<void>;
	protected failClose: Promise<void> = Promise.resolve();
	protected queue: Job[] = [];
	protected jobRunning = false;
	protected pumpScheduled = false;
	protected pollTimer: unknown = null;
	protected polling = false;
	protected lastPollAt: number | null = null;
	protected waitingSince: number | null = null;
	protected seekPendingEvent = false;
	protected start: StartTiming | null = null;
	protected opening: { started: number; marks: Array<{ label: OpenMark; at: number }>; register?: { count: number; ms: number }; mixMs?: number } | null =
		null;
	protected frameHandle: number | null = null;
	protected logSettled = false;
	protected cloudBundle: string | null;
	protected readonly listeners: Array<[string, EventListener]> = [];

	constructor(config: NativePlayerConfig, options: NativePlayerOptions = {}) {
		super();
		this.config = config;
		this.mediaDuration = Math.max(0, config.duration || 0);
		this.fps = config.fps > 0 ? config.fps : 25;
		this.video = options.video ?? null;
		this.changed = options.changed ?? (() => {});
		this.service = options.service ?? nativeAudioService;
		this.autoPoll = options.autoPoll ?? true;
		this.suspendedFlag = options.suspended ?? false;
		this.clock = options.clock ?? defaultClock;
		this.platform = options.platform ?? 'linux';
		this.log = options.log ?? console;
		this.cloudBundle = config.cloudBundle ?? null;
		if (config.localPath) this.planReady = true;
		this.followElement();
		this.openPromise = this.openPlayer(options.waitFor);
	}

	// --- left to the picture sync and the surface -----------------------------------------------

	protected abstract followElement(): void;
	protected abstract detachElement(): void;
	protected abstract hasPicture(): boolean;
	protected abstract follow(s: SessionSnapshot): void;
	protected abstract evaluateReadiness(): void;
	protected abstract holdSound(): Promise<void> | null;
	protected abstract anchorFor(generation: number): SessionCommand | null;
	protected abstract reportCorrection(): void;
	protected abstract endSolo(): void;
	abstract stopSolo(): void;

	// --- opening and the job queue --------------------------------------------------------------

	protected async openPlayer(waitFor?: Promise<unknown>): Promise<void> {
		const started = this.clock.now();
		this.opening = { started, marks: [] };
		try {
			await closeChain;
			if (waitFor) await waitFor;
		} catch {
			// A failed earlier close or extra wait must not stop this player.
		}
		if (this.disposed || this.suspendedFlag) return;
		this.openingMark('attente');
		try {
			const { selection, localPath, projectId } = this.config;
			const opened = localPath
				? await this.service.open(localPath, selection)
				: await this.service.openProject(projectId, this.mediaDuration, this.fps, selection);
			if (this.disposed) {
				void this.service.close(opened.id).catch(() => {});
				return;
			}
			this.id = opened.id;
			this.expected = opened.snapshot.generation;
			this.snapshot = opened.snapshot;
			this.sent = this.received = this.clock.now();
			this.openingMark('sortie');
			if (localPath) {
				if (opened.snapshot.duration && opened.snapshot.duration > 0) this.mediaDuration = opened.snapshot.duration;
				if (opened.snapshot.fps && opened.snapshot.fps > 0) this.fps = opened.snapshot.fps;
				this.planReady = true;
				this.changed(null);
				this.emit('durationchange');
				this.emit('loadedmetadata');
				this.logOpening();
			}
			this.opened = true;
			this.pump();
			if (this.autoPoll) this.schedulePoll(0);
		} catch (err) {
			this.fail(err);
		}
	}

	/** Resolves once the opening has finished (or stopped). */
	whenOpened(): Promise<void> {
		return this.openPromise;
	}

	protected enqueue(key: string, run: () => Promise<void>): Promise<void> {
		return new Promise((resolve) => {
			if (this.disposed) {
				resolve();
				return;
			}
			const last = this.queue[this.queue.length - 1];
			if (last && last.key === key && key !== 'play' && key !== 'pause') {
				last.run = run;
				last.waiters.push(resolve);
			} else {
				this.queue.push({ key, run, waiters: [resolve] });
			}
			// A start replaces nothing: waiting a microtask would only let other work go first.
			if (key === 'play' && !this.jobRunning && this.opened) void this.drain();
			else this.pump();
		});
	}

	protected pump(): void {
		if (this.pumpScheduled || this.jobRunning || !this.opened) return;
		this.pumpScheduled = true;
		// Started on the next microtask so that requests of the same moment can replace each other.
		void Promise.resolve().then(() => {
			this.pumpScheduled = false;
			void this.drain();
		});
	}

	protected async drain(): Promise<void> {
		if (this.jobRunning || !this.opened) return;
		this.jobRunning = true;
		while (this.queue.length > 0) {
			const job = this.queue.shift() as Job;
			if (this.id !== null && !this.disposed && !this.failed) {
				try {
					await job.run();
				} catch (err) {
					this.fail(err);
				}
			}
			for (const w of job.waiters) w();
		}
		this.jobRunning = false;
	}

	protected releaseQueue(): void {
		const jobs = this.queue;
		this.queue = [];
		for (const job of jobs) for (const w of job.waiters) w();
	}

	// --- session commands -----------------------------------------------------------------------

	protected invalidate(): void {
		this.revision += 1;
		this.expected = 0;
		this.aligned = 0;
		this.heldStart = null;
		if (this.advancing && this.wantsPlay) this.emit('waiting');
	}

	protected send(command: SessionCommand): Promise<void> {
		if (command.kind === 'seek' || command.kind === 'rate') {
			this.invalidate();
			if (command.kind === 'seek' && this.start) this.start.seeks += 1;
		}
		const revision = this.revision;
		return this.enqueue(command.kind, async () => {
			let cmd = command;
			if (cmd.kind === 'syncTempo' && (cmd.generation !== this.expected || revision !== this.revision)) return;
			if (cmd.kind === 'play') {
				if (!this.planReady) {
					if (this.planPending && this.wantsPlay) {
						this.playPending = true;
						return;
					}
					this.endStart('plan indisponible');
					this.wantsPlay = false;
					this.emit('pause');
					return;
				}
				const anchor = this.anchorWithPlay();
				if (anchor) return this.playAnchored(anchor);
				const held = this.hasPicture() && !this.solo ? this.holdSound() : null;
				if (held) await held;
				this.start?.mark('envoi play', this.clock.now());
			}
			if (cmd.kind === 'videoReady' && cmd.ready) cmd = this.anchorFor(cmd.generation) ?? cmd;
			if (cmd.kind === 'play' || cmd.kind === 'pause') this.controls += 1;
			const before = this.revision;
			let generation: number;
			try {
				generation = await this.service.command(this.id as string, cmd);
			} catch (err) {
				const e = toAudioError(err);
				if (e.code === 'staleGeneration' && (cmd.kind === 'videoReady' || cmd.kind === 'videoAnchor' || cmd.kind === 'syncTempo')) return;
				throw err;
			}
			if (cmd.kind === 'videoReady' || cmd.kind === 'videoAnchor') this.start?.mark('videoReady', this.clock.now());
			if (this.revision === before) {
				this.expected = generation;
				if (cmd.kind === 'seek' || cmd.kind === 'rate') this.readyKey = `${generation}:false`;
				else if (cmd.kind === 'videoReady') this.readyKey = `${generation}:${cmd.ready}`;
				else if (cmd.kind === 'videoAnchor') this.readyKey = `${generation}:true`;
			}
		});
	}

	/**
	 * The anchor of a start from the held frame, when it can go beside `play` instead of after it:
	 * the engine's last word from here is that the picture is not ready, so it waits for the anchor
	 * whichever of the two reaches it first.
	 */
	protected anchorWithPlay(): SessionCommand | null {
		const v = this.video;
		if (!v || !this.hasPicture() || this.solo || !this.heldStart || !this.playAhead || this.videoWaiting || v.seeking) return null;
		if (this.readyKey !== `${this.expected}:false`) return null;
		return this.anchorFor(this.expected);
	}

	protected async playAnchored(anchor: SessionCommand): Promise<void> {
		const id = this.id as string;
		const before = this.revision;
		this.start?.mark('envoi play', this.clock.now());
		this.controls += 1;
		const played = this.service.command(id, { kind: 'play' });
		const anchored = this.service.command(id, anchor).then(
			() => true,
			(err: unknown) => {
				if (toAudioError(err).code === 'staleGeneration') return false;
				throw err;
			}
		);
		const [generation, accepted] = await Promise.all([played, anchored]);
		if (accepted) this.start?.mark('videoReady', this.clock.now());
		if (this.revision === before) {
			this.expected = generation;
			if (accepted) this.readyKey = `${generation}:true`;
		}
	}

	protected seekTo(value: number): void {
		if (!Number.isFinite(value)) return;
		this.pausedAt = null;
		if (this.solo) this.endSolo();
		this.position = Math.min(this.mediaDuration, Math.max(0, value));
		this.seeking = true;
		this.ended = false;
		this.seekPendingEvent = true;
		this.emit('seeking');
		this.emit('timeupdate');
		void this.send({ kind: 'seek', seconds: this.position });
		if (!this.config.audioOnly && this.video && this.video.readyState >= 1) this.video.currentTime = this.position;
	}

	protected sendGain(): void {
		this.emit('volumechange');
		void this.send({ kind: 'gain', gain: this.mutedValue ? 0 : this.volumeValue });
	}

	/**
	 * Where the engine is sounding, when its snapshot is of the expected generation. Heard inside
	 * the loop, the sound goes on from the loop's start at its end, and so does this time.
	 */
	audiblePosition(at = this.clock.now()): number | null {
		const s = this.snapshot;
		if (!s || this.expected === 0 || s.generation !== this.expected) return null;
		const p = audiblePositionAt(s, this.sent, this.received, at);
		const loop = this.loop;
		const inLoop = loop !== null && s.audibleSeconds !== null && s.audibleSeconds >= loop[0] && s.audibleSeconds < loop[1];
		return p !== null && inLoop && p >= loop[1] ? foldIntoLoop(p, loop) : p;
	}

	// --- polling --------------------------------------------------------------------------------

	protected schedulePoll(delay: number): void {
		if (!this.autoPoll || this.disposed || this.failed) return;
		if (this.pollTimer !== null) this.clock.clearTimeout(this.pollTimer);
		this.pollTimer = this.clock.setTimeout(() => {
			this.pollTimer = null;
			void this.poll();
		}, delay);
	}

	protected nextPollDelay(): number {
		if (!this.wantsPlay || this.advancing) return SLOW_POLL_MS;
		const since = this.waitingSince ?? this.clock.now();
		return this.clock.now() - since < FAST_POLL_WINDOW_MS ? FAST_POLL_MS : SLOW_POLL_MS;
	}

	/** Takes one snapshot and applies it (exposed for players without auto-poll). */
	async poll(): Promise<void> {
		if (this.polling || !this.opened || this.disposed || this.failed || this.id === null) return;
		this.polling = true;
		const revision = this.revision;
		const controls = this.controls;
		const sent = this.clock.now();
		const gap = this.lastPollAt === null ? 0 : sent - this.lastPollAt;
		this.lastPollAt = sent;
		let snap: SessionSnapshot;
		try {
			snap = await this.service.snapshot(this.id);
		} catch (err) {
			this.polling = false;
			this.fail(err);
			return;
		}
		const received = this.clock.now();
		const took = received - sent;
		this.polling = false;
		if (gap > 3000 || took > 3000) {
			const doc = typeof document !== 'undefined' ? document : null;
			const visibility = doc?.visibilityState ?? '?';
			const focus = doc && typeof doc.hasFocus === 'function' ? String(doc.hasFocus()) : '?';
			this.log.warn(
				`[native] poll lent : écart ${(gap / 1000).toFixed(1)} s, snapshot ${(took / 1000).toFixed(1)} s, visibilité ${visibility}, focus ${focus}, lecteur ${this.id}`
			);
		}
		if (this.start) {
			this.start.polls += 1;
			this.start.snapshotMaxMs = Math.max(this.start.snapshotMaxMs, took);
		}
		const stale =
			this.disposed ||
			revision !== this.revision ||
			controls !== this.controls ||
			this.jobRunning ||
			this.expected === 0 ||
			snap.generation < this.expected;
		if (!stale) this.accept(snap, sent, received);
		if (!this.disposed && !this.failed) this.schedulePoll(this.nextPollDelay());
	}

	protected accept(snap: SessionSnapshot, sent: number, received: number): void {
		this.snapshot = snap;
		this.sent = sent;
		this.received = received;
		this.expected = snap.generation;
		if (snap.error) {
			this.fail(snap.error);
			return;
		}
		const wasAdvancing = this.advancing;
		const kept = this.keptPause(snap);
		if (kept !== null) {
			this.advancing = false;
			this.seekTo(kept);
			return;
		}
		if (snap.phase === 'paused' || snap.phase === 'ended') this.position = snap.position ?? this.position;
		else this.position = audiblePositionAt(snap, sent, received, received) ?? snap.position ?? this.position;
		this.advancing = snap.advancing && snap.phase === 'playing';
		if (snap.phase === 'buffering') this.start?.mark('buffering', received);

		if (this.solo) {
			if (this.wantsPlay && !snap.wantsPlay && (snap.phase === 'paused' || snap.phase === 'ended')) this.stopSolo();
			else this.follow(snap);
			return;
		}
		if (snap.phase !== 'preparing' && this.seeking) {
			this.seeking = false;
			if (this.seekPendingEvent) {
				this.seekPendingEvent = false;
				this.emit('seeked');
			}
		}
		if (this.advancing && !wasAdvancing) {
			this.waitingSince = null;
			if (this.start) {
				this.start.mark('son', received);
				this.endStart();
			}
			if (this.video?.requestVideoFrameCallback && !this.config.audioOnly) this.settleAt = received + SETTLE_MS;
			this.emit('playing');
		} else if (!this.advancing && wasAdvancing && snap.wantsPlay) {
			this.waitingSince = this.clock.now();
			this.emit('waiting');
		}
		if (this.wantsPlay && !snap.wantsPlay && (snap.phase === 'paused' || snap.phase === 'ended')) {
			this.endStart('arrêt du lecteur');
			this.reportCorrection();
			this.wantsPlay = false;
			if (snap.phase === 'ended') {
				this.ended = true;
				this.emit('ended');
			} else this.emit('pause');
		}
		this.emit('timeupdate');
		this.follow(snap);
	}

	/**
	 * The position to bring the engine back to once it reports the pause. The engine stops where
	 * its sound is heard when the pause reaches it; a busy page sends it late, and the sound has run
	 * on past the position the clock and the picture stopped at. That position is kept, so that
	 * playing again goes on from what the user saw; null when the engine stands close enough to it
	 * for the next start to join the picture (the engine joins it back by a quarter of a second).
	 */
	protected keptPause(snap: SessionSnapshot): number | null {
		const kept = this.pausedAt;
		if (kept === null || this.wantsPlay || snap.wantsPlay || snap.phase !== 'paused') return null;
		this.pausedAt = null;
		return snap.position !== null && Math.abs(snap.position - kept) > SYNC.realign ? kept : null;
	}

	// --- failure and disposal -------------------------------------------------------------------

	protected fail(err: unknown): void {
		if (this.disposed) return;
		const e: AudioError = toAudioError(err);
		this.endStart('erreur');
		this.opening = null;
		this.failed = true;
		this.error = e.code ? { message: e.message, code: e.code } : { message: e.message };
		this.log.warn(e.code ? `[native] lecteur arrêté (${e.code}) : ${e.message}` : `[native] lecteur arrêté : ${e.message}`);
		this.wantsPlay = false;
		this.video?.pause();
		if (this.solo) {
			this.solo = null;
			this.emit('soloended');
		}
		const id = this.id;
		this.id = null;
		if (this.pollTimer !== null) this.clock.clearTimeout(this.pollTimer);
		this.pollTimer = null;
		if (id !== null) this.failClose = this.service.close(id).catch(() => {});
		this.releaseQueue();
		this.changed(this.error);
		this.emit('error');
		this.emit('pause');
	}

	dispose(): Promise<void> {
		if (this.disposed) return closeChain;
		this.endStart('fermeture');
		this.opening = null;
		this.reportCorrection();
		if (this.solo) this.emit('soloended');
		this.solo = null;
		this.disposed = true;
		if (this.pollTimer !== null) this.clock.clearTimeout(this.pollTimer);
		this.pollTimer = null;
		this.video?.pause();
		this.detachElement();
		this.releaseQueue();
		const opening = this.openPromise;
		const failClose = this.failClose;
		const previous = closeChain;
		closeChain = (async () => {
			await previous.catch(() => {});
			await opening.catch(() => {});
			await failClose.catch(() => {});
			const id = this.id;
			this.id = null;
			if (id !== null) await this.service.close(id).catch(() => {});
		})();
		return closeChain;
	}

	// --- timings and events ---------------------------------------------------------------------

	protected timingContext() {
		return {
			outcome: this.snapshot ? { startOutcome: this.snapshot.startOutcome, startOffset: this.snapshot.startOffset } : null,
			singleFile: !!this.config.localPath,
			sources: this.mixSources,
			platform: this.platform,
			host: String(this.config.selection.host ?? '?'),
			playerId: this.id
		};
	}

	protected endStart(reason?: string): void {
		const s = this.start;
		if (!s) return;
		this.start = null;
		this.log.info(s.line(this.clock.now(), this.timingContext(), reason));
	}

	protected openingMark(label: OpenMark): void {
		if (this.opening && !this.opening.marks.some((m) => m.label === label)) this.opening.marks.push({ label, at: this.clock.now() });
	}

	protected logOpening(): void {
		const o = this.opening;
		if (!o) return;
		this.opening = null;
		const ms = Math.round(this.clock.now() - o.started);
		const details = o.register ? ` (register ${o.register.count} média(s) ${Math.round(o.register.ms)}, mix ${Math.round(o.mixMs ?? 0)})` : '';
		const context = formatContext({ ...this.timingContext(), outcome: null, reasons: [], seeks: 0, polls: 0, snapshotMaxMs: 0 }, true);
		this.log.info(`[native] ouverture ${ms} : ${formatSteps(o.marks, o.started)}${details} ; ${context}`);
	}

	protected emit(name: string): void {
		this.dispatchEvent(new Event(name));
	}
}

/** Waits for every close in progress (tests and the page's teardown). */
export function nativeCloseChain(): Promise<void> {
	return closeChain;
}
