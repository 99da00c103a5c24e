// The microphone capture of one take: the raw signal (no echo cancellation, noise suppression or
// gain control) at 48 kHz, collected block by block from the capture worklet.
import { acquireRecordingOutput } from './outputFlag';
import { recordingPorts } from './ports';
import { PAGE_SAMPLES, TakeSamples } from './takeSamples';
import { samplesWithRoom } from './wav';

export const CAPTURE_RATE = 48_000;
export const WORKLET_NAME = 'recorder-processor';

export interface CapturedTake {
	samples: TakeSamples;
	sampleRate: number;
	/** Monotonic ms of the first block, null when none came. */
	firstChunkAt: number | null;
}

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
	private firstChunkAt: number | null = null;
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
		this.firstChunkAt = null;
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
				if (this.firstChunkAt === null) this.firstChunkAt = ports.now();
				this.samples.append(e.data);
			};
			this.source.connect(this.node);
			if (this.context.state === 'suspended') await this.context.resume();
			check();
		} catch (err) {
			await this.release();
			throw err;
		} finally {
			this.starting = false;
		}
	}

	async stop(): Promise<CapturedTake> {
		this.generation++;
		const samples = this.samples.take();
		const sampleRate = this.context?.sampleRate || CAPTURE_RATE;
		const firstChunkAt = this.firstChunkAt;
		await this.release();
		return { samples, sampleRate, firstChunkAt };
	}

	async cancel(): Promise<void> {
		this.generation++;
		this.samples.clear();
		await this.release();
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
