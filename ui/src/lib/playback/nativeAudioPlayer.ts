// An object that looks like a media element to the rest of the interface but is backed by one
// native player of the back end: it queues the engine requests, polls the engine's snapshots,
// keeps the muted picture in step with the sound and feeds a project player its mix plan.
import { nativeAudioService, type NativeAudioService } from './nativeAudioService';
import {
	toAudioError,
	type AudioError,
	type EnvelopePoint,
	type OutputSelection,
	type ProjectPlan,
	type SessionCommand,
	type SessionSnapshot
} from './nativeTypes';
import { StartTiming, formatContext, formatSteps, type OpenMark } from './startupTiming';
import { LoopFollower, TempoCorrector, VideoGate, audiblePositionAt, foldIntoLoop, type FrameMark } from './videoSync';

export interface NativePlayerConfig {
	projectId: string;
	duration: number;
	fps: number;
	selection: OutputSelection;
	localPath?: string;
	audioOnly?: boolean;
	cloudBundle?: string | null;
}

export type PlayerChange = null | { message: string; code?: string };

/** The part of a video element the player drives (an HTMLVideoElement in the app). */
export interface PictureElement extends EventTarget {
	currentTime: number;
	playbackRate: number;
	muted: boolean;
	paused: boolean;
	seeking: boolean;
	readyState: number;
	play(): Promise<void> | void;
	pause(): void;
	requestVideoFrameCallback?: (cb: (now: number, meta: { mediaTime: number; expectedDisplayTime?: number }) => void) => number;
	cancelVideoFrameCallback?: (handle: number) => void;
}

export interface PlayerClock {
	now(): number;
	setTimeout(fn: () => void, ms: number): unknown;
	clearTimeout(handle: unknown): void;
}

export const defaultClock: PlayerClock = {
	now: () => performance.now(),
	setTimeout: (fn, ms) => setTimeout(fn, ms),
	clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>)
};

export interface NativePlayerOptions {
	video?: PictureElement | null;
	changed?: (change: PlayerChange) => void;
	service?: NativeAudioService;
	autoPoll?: boolean;
	suspended?: boolean;
	waitFor?: Promise<unknown>;
	clock?: PlayerClock;
	/** "linux", "windows", "macos" or "?" for the timing lines. */
	platform?: string;
	log?: Pick<Console, 'info' | 'warn'>;
}

export interface SoloTake {
	id: string;
	filePath: string;
	duration: number;
	trimStart?: number;
	trimEnd?: number;
	gain?: number;
}

export const REGISTER_BATCH = 128;
export const CLOUD_BUNDLE_MISSING = 'La version du média en ligne est indisponible. Rouvrez le projet.';
export const CAPTURE_NOT_READY = 'La sortie audio est en préparation. Fermez les réglages audio avant de démarrer une prise.';

const FAST_POLL_MS = 8;
const SLOW_POLL_MS = 40;
const FAST_POLL_WINDOW_MS = 2000;
const SETTLE_MS = 2000;
/** Ready state of an element that holds the frame at its position. */
const HAVE_CURRENT_DATA = 2;
/** How long a start from a held frame may go without frames moving on before the sound waits. */
const HELD_START_MS = 400;

// One player opens or closes at a time in the whole page.
let closeChain: Promise<void> = Promise.resolve();

interface Job {
	key: string;
	run: () => Promise<void>;
	waiters: Array<() => void>;
}

interface Solo {
	id: string;
	position: number;
	speed: number;
	offset: number;
	takeDuration: number;
}

export class NativeAudioPlayer extends EventTarget {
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

	private mediaDuration: number;
	private fps: number;
	private volumeValue = 1;
	private mutedValue = false;
	private video: PictureElement | null;
	private readonly changed: (change: PlayerChange) => void;
	private readonly service: NativeAudioService;
	private readonly autoPoll: boolean;
	private suspendedFlag: boolean;
	private readonly clock: PlayerClock;
	private readonly platform: string;
	private readonly log: Pick<Console, 'info' | 'warn'>;
	private disposed = false;
	private failed = false;
	private opened = false;
	private openPromise: Promise<void>;
	private failClose: Promise<void> = Promise.resolve();
	private queue: Job[] = [];
	private jobRunning = false;
	private pumpScheduled = false;
	private pollTimer: unknown = null;
	private polling = false;
	private lastPollAt: number | null = null;
	private waitingSince: number | null = null;
	private seekPendingEvent = false;
	private start: StartTiming | null = null;
	private opening: { started: number; marks: Array<{ label: OpenMark; at: number }>; register?: { count: number; ms: number }; mixMs?: number } | null =
		null;
	private frameHandle: number | null = null;
	private logSettled = false;
	private cloudBundle: string | null;
	private readonly listeners: Array<[string, EventListener]> = [];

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

	// --- media-element surface ------------------------------------------------------------------

	get currentTime(): number {
		if (this.solo) return this.soloPosition();
		if (this.seeking || !this.snapshot || !this.advancing) return this.position;
		const p = this.audiblePosition();
		return p === null ? this.position : Math.min(this.mediaDuration, Math.max(0, p));
	}

	set currentTime(value: number) {
		this.seekTo(value);
	}

	fastSeek(value: number): void {
		this.seekTo(value);
	}

	get playbackRate(): number {
		return this.solo ? this.solo.speed : this.speed;
	}

	set playbackRate(value: number) {
		if (!Number.isFinite(value) || value < 0.05 || value > 4) return;
		if (this.solo) {
			this.solo.speed = value;
			return;
		}
		if (value === this.speed) return;
		this.position = this.currentTime;
		this.speed = value;
		this.emit('ratechange');
		void this.send({ kind: 'rate', speed: value });
	}

	get volume(): number {
		return this.volumeValue;
	}

	set volume(value: number) {
		if (!Number.isFinite(value)) return;
		this.volumeValue = Math.min(1, Math.max(0, value));
		this.sendGain();
	}

	get muted(): boolean {
		return this.mutedValue;
	}

	set muted(value: boolean) {
		this.mutedValue = !!value;
		this.sendGain();
	}

	get paused(): boolean {
		return this.solo !== null || !this.wantsPlay;
	}

	get duration(): number {
		return this.mediaDuration;
	}

	get captureActive(): boolean {
		return this.captures > 0;
	}

	get clockAdvancing(): boolean {
		return this.advancing && this.solo === null;
	}

	get isFailed(): boolean {
		return this.failed;
	}

	get isDisposed(): boolean {
		return this.disposed;
	}

	get suspended(): boolean {
		return this.suspendedFlag;
	}

	get outputSelection(): OutputSelection | null {
		if (!this.snapshot) return null;
		const key = this.snapshot.effective?.deviceKey;
		return key ? { ...this.config.selection, deviceKey: key } : { ...this.config.selection };
	}

	play(): Promise<void> {
		if (this.disposed || this.failed || this.suspendedFlag || (this.wantsPlay && !this.solo)) return Promise.resolve();
		if (this.solo) this.endSolo();
		if (this.ended || this.position >= this.mediaDuration) {
			this.ended = false;
			if (this.position >= this.mediaDuration && this.mediaDuration > 0) this.seekTo(0);
		}
		const reasons: string[] = [];
		if (this.seeking) reasons.push('après seek');
		if (this.planPending) reasons.push('plan en préparation');
		if (!this.opened) reasons.push('sortie en ouverture');
		this.start = new StartTiming(this.clock.now(), reasons);
		this.wantsPlay = true;
		this.waitingSince = this.clock.now();
		this.maybePlayAhead();
		// The command leaves before the listeners of "play" and the effects they schedule run.
		const done = this.send({ kind: 'play' });
		void done.then(() => this.evaluateReadiness());
		this.emit('play');
		this.schedulePoll(0);
		return Promise.resolve();
	}

	pause(): void {
		if (this.solo) this.endSolo();
		this.endStart('pause');
		this.position = this.currentTime;
		this.wantsPlay = false;
		this.playPending = false;
		this.advancing = false;
		this.heldStart = null;
		this.reportCorrection();
		this.video?.pause();
		this.emit('pause');
		void this.send({ kind: 'pause' });
	}

	setLoop(range: [number, number] | null): void {
		this.loop = range;
		if (!this.solo) void this.send({ kind: 'loop', range });
	}

	setStopAt(seconds: number | null): void {
		const value = seconds === null || !Number.isFinite(seconds) ? null : Math.min(this.mediaDuration, Math.max(0, seconds));
		this.stopAt = value;
		if (!this.solo) void this.send({ kind: 'stopAt', seconds: value });
	}

	/** Where the engine is sounding, when its snapshot is of the expected generation. */
	audiblePosition(at = this.clock.now()): number | null {
		const s = this.snapshot;
		if (!s || this.expected === 0 || s.generation !== this.expected) return null;
		return audiblePositionAt(s, this.sent, this.received, at);
	}

	// --- opening and the job queue --------------------------------------------------------------

	private async openPlayer(waitFor?: Promise<unknown>): Promise<void> {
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

	private enqueue(key: string, run: () => Promise<void>): Promise<void> {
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

	private pump(): void {
		if (this.pumpScheduled || this.jobRunning || !this.opened) return;
		this.pumpScheduled = true;
		// Started on the next microtask so that requests of the same moment can replace each other.
		void Promise.resolve().then(() => {
			this.pumpScheduled = false;
			void this.drain();
		});
	}

	private async drain(): Promise<void> {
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

	private releaseQueue(): void {
		const jobs = this.queue;
		this.queue = [];
		for (const job of jobs) for (const w of job.waiters) w();
	}

	// --- session commands -----------------------------------------------------------------------

	private invalidate(): void {
		this.revision += 1;
		this.expected = 0;
		this.aligned = 0;
		this.heldStart = null;
		if (this.advancing && this.wantsPlay) this.emit('waiting');
	}

	private send(command: SessionCommand): Promise<void> {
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
	private anchorWithPlay(): SessionCommand | null {
		const v = this.video;
		if (!v || !this.hasPicture() || this.solo || !this.heldStart || !this.playAhead || this.videoWaiting || v.seeking) return null;
		if (this.readyKey !== `${this.expected}:false`) return null;
		return this.anchorFor(this.expected);
	}

	private async playAnchored(anchor: SessionCommand): Promise<void> {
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

	private seekTo(value: number): void {
		if (!Number.isFinite(value)) return;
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

	private sendGain(): void {
		this.emit('volumechange');
		void this.send({ kind: 'gain', gain: this.mutedValue ? 0 : this.volumeValue });
	}

	// --- polling --------------------------------------------------------------------------------

	private schedulePoll(delay: number): void {
		if (!this.autoPoll || this.disposed || this.failed) return;
		if (this.pollTimer !== null) this.clock.clearTimeout(this.pollTimer);
		this.pollTimer = this.clock.setTimeout(() => {
			this.pollTimer = null;
			void this.poll();
		}, delay);
	}

	private nextPollDelay(): number {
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

	private accept(snap: SessionSnapshot, sent: number, received: number): void {
		this.snapshot = snap;
		this.sent = sent;
		this.received = received;
		this.expected = snap.generation;
		if (snap.error) {
			this.fail(snap.error);
			return;
		}
		const wasAdvancing = this.advancing;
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

	// --- the mix plan ---------------------------------------------------------------------------

	setPlan(plan: ProjectPlan): Promise<void> {
		this.latestPlan = plan;
		// A plan that builds again lifts the block at once: a suspended player would otherwise keep
		// showing a reason that no longer holds (a media probed since) until it opens.
		if (this.planError !== null) {
			this.planError = null;
			if (!this.failed && !this.disposed) this.changed(this.error ?? null);
		}
		if (this.solo) return Promise.resolve();
		return this.applyPlan(plan);
	}

	private applyPlan(plan: ProjectPlan): Promise<void> {
		this.planRevision += 1;
		const planRevision = this.planRevision;
		this.planReady = false;
		this.planPending = true;
		return this.enqueue('mix', async () => {
			const id = this.id as string;
			const missing = [...new Set(plan.sources.map((s) => s.mediaKey))].filter((k) => !this.keys.has(k));
			const cloud = missing.filter((k) => k.startsWith('cloud:')).map((k) => k.slice(6));
			const local = missing.filter((k) => !k.startsWith('cloud:'));
			if (cloud.length > 0 && !this.cloudBundle) throw { message: CLOUD_BUNDLE_MISSING, code: 'mediaUnauthorized' };
			const registerStarted = this.clock.now();
			for (let i = 0; i < local.length; i += REGISTER_BATCH) {
				if (this.disposed || this.failed) return;
				const answer = await this.service.register(id, local.slice(i, i + REGISTER_BATCH));
				for (const [path, key] of Object.entries(answer)) this.keys.set(path, key);
			}
			for (let i = 0; i < cloud.length; i += REGISTER_BATCH) {
				if (this.disposed || this.failed) return;
				const answer = await this.service.registerCloud(id, this.cloudBundle as string, cloud.slice(i, i + REGISTER_BATCH));
				for (const [file, key] of Object.entries(answer)) this.keys.set(`cloud:${file}`, key);
			}
			const mixStarted = this.clock.now();
			const sources = plan.sources.map((s) => {
				const key = this.keys.get(s.mediaKey);
				if (key === undefined) throw { message: 'Ce média audio n’a pas été préparé pour ce projet.', code: 'decodeFailed' };
				return { ...s, mediaKey: key };
			});
			const revision = this.revision;
			const generation = await this.service.mix(id, { ...plan, sources });
			if (this.opening && !this.opening.register) {
				this.opening.register = { count: missing.length, ms: mixStarted - registerStarted };
				this.opening.mixMs = this.clock.now() - mixStarted;
			}
			if (planRevision !== this.planRevision) return;
			this.planReady = true;
			this.planPending = false;
			this.planError = null;
			this.mixSources = plan.sources.length;
			if (!this.failed && !this.disposed) {
				this.changed(null);
				this.openingMark('plan');
				this.logOpening();
			}
			if (revision === this.revision && generation !== this.expected) {
				this.invalidate();
				this.expected = generation;
				this.readyKey = `${generation}:false`;
			}
			if (this.playPending) {
				this.playPending = false;
				if (this.wantsPlay) void this.send({ kind: 'play' });
			}
		});
	}

	setEnvelope(sourceId: string, envelope: EnvelopePoint[] | null): Promise<void> {
		const plan = this.latestPlan;
		if (plan) {
			this.latestPlan = {
				...plan,
				sources: plan.sources.map((s) => {
					if (s.id !== sourceId) return s;
					const { envelope: _old, ...rest } = s;
					void _old;
					return envelope ? { ...rest, envelope } : rest;
				})
			};
		}
		if (this.solo || !plan) return Promise.resolve();
		const projectId = plan.projectId;
		return this.enqueue(`envelope:${sourceId}`, async () => {
			try {
				const generation = await this.service.envelope(this.id as string, { projectId, sourceId, envelope });
				void generation;
			} catch {
				this.log.warn('[native] envelope swap failed, remixing the plan');
				if (this.latestPlan) void this.applyPlan(this.latestPlan);
			}
		});
	}

	blockPlan(message: string): void {
		if (this.planError === message && !this.planReady && !this.planPending) return;
		this.log.warn(`[native] plan audio bloqué : ${message}`);
		this.endStart('plan bloqué');
		this.opening = null;
		if (this.wantsPlay) this.pause();
		this.planRevision += 1;
		this.planReady = false;
		this.planPending = false;
		this.planError = message;
		this.changed({ message });
	}

	useCloudBundle(bundle: string): boolean {
		if (!this.cloudBundle) this.cloudBundle = bundle;
		return this.cloudBundle === bundle;
	}

	// --- take preview ---------------------------------------------------------------------------

	async startSolo(take: SoloTake): Promise<void> {
		if (this.solo) this.endSolo();
		const position = this.currentTime;
		const speed = this.speed;
		if (this.wantsPlay) this.pause();
		const offset = Math.max(0, take.trimStart ?? 0);
		const length = Math.min(this.mediaDuration, Math.max(0, take.duration - offset - Math.max(0, take.trimEnd ?? 0)));
		if (!(length > 0) || !this.latestPlan || this.failed || this.disposed) {
			this.emit('soloended');
			return;
		}
		const solo: Solo = { id: take.id, position, speed, offset, takeDuration: take.duration };
		this.solo = solo;
		this.position = 0;
		const rate = 48_000;
		const plan: ProjectPlan = {
			...this.latestPlan,
			speed: 1,
			sampleRate: rate,
			durationFrames: Math.round(this.mediaDuration * rate),
			sources: [
				{
					id: `solo:${take.id}`,
					mediaKey: take.filePath,
					audioIndex: 0,
					startFrame: 0,
					sourceStartFrame: Math.round(offset * rate),
					frameCount: Math.round(length * rate),
					gain: Math.min(4, Math.max(0, take.gain ?? 1)),
					pan: 0,
					preservePitch: false
				}
			]
		};
		await this.applyPlan(plan);
		if (this.solo !== solo) return;
		void this.send({ kind: 'rate', speed: 1 });
		void this.send({ kind: 'seek', seconds: 0 });
		void this.send({ kind: 'loop', range: null });
		await this.send({ kind: 'stopAt', seconds: length });
		if (this.solo !== solo) return;
		this.wantsPlay = true;
		await this.send({ kind: 'play' });
	}

	soloProgress(takeId: string): number | null {
		const s = this.solo;
		if (!s || s.id !== takeId || !(s.takeDuration > 0)) return null;
		return Math.min(1, Math.max(0, (s.offset + this.soloPosition()) / s.takeDuration));
	}

	stopSolo(): void {
		this.endSolo();
	}

	private soloPosition(): number {
		const p = this.snapshot && this.advancing ? this.audiblePosition() : null;
		return p ?? this.position;
	}

	private endSolo(): void {
		const s = this.solo;
		if (!s) return;
		this.solo = null;
		this.wantsPlay = false;
		void this.send({ kind: 'pause' });
		if (this.latestPlan) void this.applyPlan(this.latestPlan);
		this.speed = s.speed;
		void this.send({ kind: 'rate', speed: s.speed });
		this.position = s.position;
		void this.send({ kind: 'seek', seconds: s.position });
		void this.send({ kind: 'loop', range: this.loop });
		void this.send({ kind: 'stopAt', seconds: this.stopAt });
		this.emit('soloended');
		this.emit('timeupdate');
	}

	// --- take capture ---------------------------------------------------------------------------

	/** Waits for the queue, then freezes the tempo correction; answers the release function. */
	async prepareCapture(): Promise<() => void> {
		await this.enqueue('capture', async () => {});
		if (this.disposed || this.failed || this.id === null || this.suspendedFlag || !this.planReady) {
			throw new Error(this.error?.message ?? this.planError ?? CAPTURE_NOT_READY);
		}
		this.captures += 1;
		this.corrector.reset();
		void this.send({ kind: 'syncTempo', generation: this.expected, factor: 1 });
		let released = false;
		return () => {
			if (released) return;
			released = true;
			this.captures = Math.max(0, this.captures - 1);
			this.corrector.reset();
		};
	}

	// --- failure and disposal -------------------------------------------------------------------

	private fail(err: unknown): void {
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

	// --- picture sync ---------------------------------------------------------------------------

	private hasPicture(): boolean {
		return !this.config.audioOnly && this.video !== null;
	}

	private followElement(): void {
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

	private detachElement(): void {
		const v = this.video;
		if (!v) return;
		for (const [name, listener] of this.listeners) v.removeEventListener(name, listener);
		this.listeners.length = 0;
		if (this.frameHandle !== null) v.cancelVideoFrameCallback?.(this.frameHandle);
		this.frameHandle = null;
		this.video = null;
	}

	private evaluateReadiness(): void {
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
	private holdSound(): Promise<void> | null {
		if (!this.playAhead) {
			this.gate.reset();
			this.corrector.reset();
			this.follower.reset();
		}
		if (this.readyKey === `${this.expected}:false`) return null;
		return this.sendNotReady(this.expected);
	}

	private async sendNotReady(generation: number): Promise<void> {
		try {
			const answered = await this.service.command(this.id as string, { kind: 'videoReady', generation, ready: false });
			void answered;
			this.readyKey = `${generation}:false`;
		} catch (err) {
			if (toAudioError(err).code !== 'staleGeneration') throw err;
		}
	}

	private anchorFor(generation: number): SessionCommand | null {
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
	private heldAnchor(v: PictureElement, generation: number): SessionCommand | null {
		return this.heldStart && !v.seeking && !v.paused ? this.anchorFor(generation) : null;
	}

	private maybePlayAhead(): void {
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
	private heldStartTimedOut(start: FrameMark): void {
		const v = this.video;
		if (this.heldStart !== start || this.disposed || !v) return;
		this.heldStart = null;
		if (this.gate.ready(v)) return;
		this.gate.reset();
		this.videoWaiting = true;
		this.evaluateReadiness();
	}

	private startElement(): void {
		const v = this.video;
		if (!v) return;
		this.videoPlaying = true;
		this.start?.mark('video.play', this.clock.now());
		this.gate.startFrom(v.currentTime);
		Promise.resolve()
			.then(() => v.play())
			.catch((err: unknown) => {
				const name = (err as { name?: string } | null)?.name;
				if (name !== 'AbortError') this.fail(err);
			})
			.finally(() => {
				this.videoPlaying = false;
			});
	}

	private follow(s: SessionSnapshot): void {
		const v = this.video;
		if (!v || s.generation !== this.expected || this.jobRunning) return;
		v.muted = true;
		if (this.solo || this.config.audioOnly) {
			this.aligned = this.expected;
			if (!v.paused) v.pause();
			this.evaluateReadiness();
			return;
		}
		if (this.gate.holdForAudio(s.phase, s.underruns)) {
			this.corrector.reset();
			this.follower.reset();
			if (!v.paused) v.pause();
			return;
		}
		if (this.aligned !== this.expected && v.readyState >= 1) {
			if (!v.paused) v.pause();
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
			if (!v.paused) v.pause();
			return;
		}
		if (v.seeking || this.videoWaiting) return;
		if (v.paused && !this.videoPlaying) this.startElement();
		if (!v.requestVideoFrameCallback) this.correct(this.clock.now(), v.currentTime);
	}

	private correct(t: number, media: number): void {
		const v = this.video;
		const s = this.snapshot;
		if (!v || !this.hasPicture() || this.solo || !s || s.generation !== this.expected || !this.advancing || this.jobRunning || v.seeking) return;
		const now = this.clock.now();
		const audible = audiblePositionAt(s, this.sent, this.received, t);
		if (this.follower.update(audible ?? this.position, this.loop, s.loopIteration, s.generation)) {
			this.corrector.reset();
			const here = this.audiblePosition(now) ?? this.position;
			v.currentTime = foldIntoLoop(here, this.loop);
			return;
		}
		const factor = this.corrector.update(this.captures > 0 ? null : audible, media, this.fps, t, now, this.speed);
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

	private reportCorrection(): void {
		const c = this.corrected;
		if (!c) return;
		if (c.factor !== 1) c.seconds += Math.min(0.5, (this.clock.now() - c.at) / 1000);
		if (c.peak > 0) this.log.info(`[native] correction de synchro : ${c.seconds.toFixed(1)} s, jusqu'à ${(c.peak * 100).toFixed(2)} %`);
		this.corrected = null;
	}

	// --- timings and events ---------------------------------------------------------------------

	private timingContext() {
		return {
			outcome: this.snapshot ? { startOutcome: this.snapshot.startOutcome, startOffset: this.snapshot.startOffset } : null,
			singleFile: !!this.config.localPath,
			sources: this.mixSources,
			platform: this.platform,
			host: String(this.config.selection.host ?? '?'),
			playerId: this.id
		};
	}

	private endStart(reason?: string): void {
		const s = this.start;
		if (!s) return;
		this.start = null;
		this.log.info(s.line(this.clock.now(), this.timingContext(), reason));
	}

	private openingMark(label: OpenMark): void {
		if (this.opening && !this.opening.marks.some((m) => m.label === label)) this.opening.marks.push({ label, at: this.clock.now() });
	}

	private logOpening(): void {
		const o = this.opening;
		if (!o) return;
		this.opening = null;
		const ms = Math.round(this.clock.now() - o.started);
		const details = o.register ? ` (register ${o.register.count} média(s) ${Math.round(o.register.ms)}, mix ${Math.round(o.mixMs ?? 0)})` : '';
		const context = formatContext({ ...this.timingContext(), outcome: null, reasons: [], seeks: 0, polls: 0, snapshotMaxMs: 0 }, true);
		this.log.info(`[native] ouverture ${ms} : ${formatSteps(o.marks, o.started)}${details} ; ${context}`);
	}

	private emit(name: string): void {
		this.dispatchEvent(new Event(name));
	}
}

/** Waits for every close in progress (tests and the page's teardown). */
export function nativeCloseChain(): Promise<void> {
	return closeChain;
}
