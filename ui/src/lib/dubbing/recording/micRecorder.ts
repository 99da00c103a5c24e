// The microphone capture of one take: the raw signal (no echo cancellation, noise suppression or
// gain control) at 48 kHz, collected block by block from the capture worklet.
import { acquireRecordingOutput } from './outputFlag';
import { recordingPorts } from './ports';
import { PAGE_SAMPLES, TakeSamples } from './takeSamples';
import { samplesWithRoom } from './wav';

const CAPTURE_RATE = 48_000;
const WORKLET_NAME = 'recorder-processor';

export interface CapturedTake {
	samples: TakeSamples;
	sampleRate: number;
	/**
	 * Monotonic ms at which the first sample was captured, as closely as the blocks' arrivals tell
	 * it; null when no block came.
	 */
	firstChunkAt: number | null;
	/** Seconds of sound between the first sample and the stop that never came. */
	missingSec: number;
}

/** How long the microphone has to give its first sound before the take is refused. */
export const FIRST_BLOCK_WAIT_MS = 5_000;
/** How long a stop waits for the sound captured before it to come through. */
export const CATCH_UP_WAIT_MS = 1_000;
export const NO_SOUND_TEXT = "Le micro ne transmet aucun son. Vérifiez qu'il est branché, ou choisissez-en un autre dans l'onglet « Micro ».";

/**
 * Where the captured samples stand against the monotonic clock. A block cannot arrive before its
 * samples were captured, so each arrival less the time its samples before it take bounds the
 * first sample's capture from above; the lowest bound seen is the estimate. On a loaded machine
 * the page's thread can hold the first messages back for a second, and the first arrival alone
 * would place the whole take that much late.
 */
class CaptureTiming {
	private first = Infinity;

	/** One block's arrival, with the samples captured before it in this take. */
	arrived(at: number, samplesBefore: number, rate: number): void {
		this.first = Math.min(this.first, at - (samplesBefore / rate) * 1000);
	}

	get firstSampleAt(): number | null {
		return Number.isFinite(this.first) ? this.first : null;
	}

	/** Seconds from the first sample to `until` (monotonic ms) that `samples` do not cover. */
	missingSec(until: number, samples: number, rate: number): number {
		if (!Number.isFinite(this.first)) return 0;
		return Math.max(0, (until - this.first) / 1000 - samples / rate);
	}
}

// A stop counts the sound as come through within two render blocks of it.
const CAUGHT_UP_SEC = (2 * 128) / CAPTURE_RATE;

/** The constraints of every microphone opening: the actor's voice untouched. */
export function micConstraints(deviceId: string | null): MediaStreamConstraints {
	const audio: MediaTrackConstraints = { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 };
	if (deviceId) audio.deviceId = { exact: deviceId };
	return { audio, video: false };
}

/**
 * The captured samples, gathered into pages rather than kept as the worklet's blocks of 128 (an
 * hour of take is a million and a half of them). The pages are never joined: the take is handed
 * over as views on them, and goes up from them as they are.
 */
export class SamplePages {
	private pages: Float32Array[] = [];
	private fill: number;

	constructor(private readonly pageSamples = PAGE_SAMPLES) {
		this.fill = pageSamples;
	}

	append(block: Float32Array): void {
		let at = 0;
		while (at < block.length) {
			if (this.fill === this.pageSamples) {
				this.pages.push(samplesWithRoom(this.pageSamples));
				this.fill = 0;
			}
			const page = this.pages[this.pages.length - 1]!;
			const n = Math.min(block.length - at, this.pageSamples - this.fill);
			page.set(block.subarray(at, at + n), this.fill);
			this.fill += n;
			at += n;
		}
	}

	get length(): number {
		return this.pages.length === 0 ? 0 : (this.pages.length - 1) * this.pageSamples + this.fill;
	}

	/** Every sample, as views on the pages, which this gathering lets go of. */
	take(): TakeSamples {
		const last = this.pages.length - 1;
		const samples = TakeSamples.of(this.pages.map((page, i) => (i === last ? page.subarray(0, this.fill) : page)));
		this.clear();
		return samples;
	}

	clear(): void {
		this.pages = [];
		this.fill = this.pageSamples;
	}
}

export class MicRecorder {
	private generation = 0;
	private starting = false;
	private readonly samples = new SamplePages();
	private timing = new CaptureTiming();
	// Told of every block while start() waits for the first or stop() for the last.
	private waiter: { onBlock: () => void; abandon: () => void } | null = null;
	private stream: MediaStream | null = null;
	private context: AudioContext | null = null;
	private source: MediaStreamAudioSourceNode | null = null;
	private node: AudioWorkletNode | null = null;
	private releaseOutput: (() => Promise<void>) | null = null;

	static async listInputDevices(): Promise<MediaDeviceInfo[]> {
		const devices = recordingPorts().mediaDevices();
		if (!devices) return [];
		return (await devices.enumerateDevices()).filter((d) => d.kind === 'audioinput');
	}

	async start(deviceId: string | null): Promise<void> {
		if (this.starting) throw new Error('MicRecorder: start() déjà en cours');
		this.starting = true;
		const generation = ++this.generation;
		const check = () => {
			if (generation !== this.generation) throw new Error('MicRecorder: capture annulée');
		};
		this.samples.clear();
		this.timing = new CaptureTiming();
		const ports = recordingPorts();
		try {
			this.releaseOutput = await acquireRecordingOutput();
			check();
			const devices = ports.mediaDevices();
			if (!devices) throw new Error("Le micro n'est pas accessible dans cette fenêtre.");
			this.stream = await devices.getUserMedia(micConstraints(deviceId));
			check();
			this.context = ports.createAudioContext({ sampleRate: CAPTURE_RATE });
			await this.context.audioWorklet.addModule(ports.workletUrl());
			check();
			this.source = this.context.createMediaStreamSource(this.stream);
			this.node = ports.createWorkletNode(this.context, WORKLET_NAME, { numberOfInputs: 1, numberOfOutputs: 0 });
			this.node.port.onmessage = (e: MessageEvent) => {
				if (generation !== this.generation || !(e.data instanceof Float32Array)) return;
				this.timing.arrived(ports.now(), this.samples.length, this.rate);
				this.samples.append(e.data);
				this.waiter?.onBlock();
			};
			this.source.connect(this.node);
			if (this.context.state === 'suspended') await this.context.resume();
			check();
			// The picture starts once the sound does: a microphone that opens late would lose the
			// start of the take.
			const sounding = await this.blocksUntil(() => this.samples.length > 0, FIRST_BLOCK_WAIT_MS);
			check();
			if (!sounding) throw new Error(NO_SOUND_TEXT);
		} catch (err) {
			await this.release();
			throw err;
		} finally {
			this.starting = false;
		}
	}

	/**
	 * Ends the capture with the sound captured up to now: blocks held back on their way (a busy
	 * page, an audio thread catching up) are waited for, a moment at most.
	 */
	async stop(): Promise<CapturedTake> {
		const stopAt = recordingPorts().now();
		const covered = () => {
			const first = this.timing.firstSampleAt;
			return first === null || first + (this.samples.length / this.rate + CAUGHT_UP_SEC) * 1000 >= stopAt;
		};
		await this.blocksUntil(covered, CATCH_UP_WAIT_MS);
		this.generation++;
		const sampleRate = this.rate;
		const missingSec = this.timing.missingSec(stopAt, this.samples.length, sampleRate);
		const samples = this.samples.take();
		const firstChunkAt = this.timing.firstSampleAt;
		await this.release();
		return { samples, sampleRate, firstChunkAt, missingSec };
	}

	async cancel(): Promise<void> {
		this.generation++;
		this.waiter?.abandon();
		this.samples.clear();
		await this.release();
	}

	private get rate(): number {
		return this.context?.sampleRate || CAPTURE_RATE;
	}

	/** Resolves true once `done` holds after a block, false after `ms` or when cancelled. */
	private blocksUntil(done: () => boolean, ms: number): Promise<boolean> {
		if (done()) return Promise.resolve(true);
		return new Promise((resolve) => {
			const finish = (held: boolean) => {
				clearTimeout(timer);
				this.waiter = null;
				resolve(held);
			};
			const timer = setTimeout(() => finish(false), ms);
			this.waiter = { onBlock: () => done() && finish(true), abandon: () => finish(false) };
		});
	}

	private async release(): Promise<void> {
		const { node, source, stream, context, releaseOutput } = this;
		this.node = this.source = this.stream = this.context = null;
		this.releaseOutput = null;
		try {
			if (node) node.port.onmessage = null;
			node?.disconnect();
			source?.disconnect();
		} catch (err) {
			console.warn('[dubbing] déconnexion du micro :', err);
		}
		for (const track of stream?.getTracks() ?? []) track.stop();
		if (context && context.state !== 'closed') await context.close().catch(() => undefined);
		if (releaseOutput) await releaseOutput();
	}
}
