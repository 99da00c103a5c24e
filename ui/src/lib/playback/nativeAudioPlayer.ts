// An object that looks like a media element to the rest of the interface but is backed by one
// native player of the back end: it queues the engine requests, polls the engine's snapshots,
// keeps the muted picture in step with the sound and feeds a project player its mix plan.
import type { EnvelopePoint, OutputSelection, ProjectPlan } from './nativeTypes';
import { StartTiming } from './startupTiming';
import { CAPTURE_NOT_READY, CLOUD_BUNDLE_MISSING, REGISTER_BATCH, type Solo, type SoloTake } from './nativePlayerTypes';
import { NativePlayerPictureSync } from './nativePictureSync';

export {
	CAPTURE_NOT_READY,
	CLOUD_BUNDLE_MISSING,
	REGISTER_BATCH,
	defaultClock,
	type NativePlayerConfig,
	type NativePlayerOptions,
	type PictureElement,
	type PlayerChange,
	type PlayerClock,
	type SoloTake
} from './nativePlayerTypes';
export { nativeCloseChain } from './nativePlayerSession';

export class NativeAudioPlayer extends NativePlayerPictureSync {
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
		this.pausedAt = null;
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
		if (this.wantsPlay) this.pausedAt = this.position;
		this.wantsPlay = false;
		this.playPending = false;
		this.advancing = false;
		this.heldStart = null;
		this.reportCorrection();
		if (this.video) this.pauseElement(this.video);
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

	protected applyPlan(plan: ProjectPlan): Promise<void> {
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
		// The take plays from its own start; the position to come back to is the solo's.
		this.pausedAt = null;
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

	protected soloPosition(): number {
		const p = this.snapshot && this.advancing ? this.audiblePosition() : null;
		return p ?? this.position;
	}

	protected endSolo(): void {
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
}
