// The microphone capture of one take: the raw signal (no echo cancellation, noise suppression or
// gain control) at 48 kHz, collected block by block from the capture worklet.
import { acquireRecordingOutput } from './outputFlag';
import { recordingPorts } from './ports';
import { samplesWithRoom } from './wav';

export const CAPTURE_RATE = 48_000;
export const WORKLET_NAME = 'recorder-processor';

export interface CapturedTake {
	samples: Float32Array;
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

/** Samples of one page of the capture: a second at 48 kHz. */
const PAGE_SAMPLES = CAPTURE_RATE;

/**
 * The captured samples, gathered into pages of one second rather than kept as the worklet's
 * blocks of 128 (an hour of take is a million and a half of them). Joining releases each page as
 * soon as it is copied, so the capture and the joined array are never both held whole.
 */
export class SamplePages {
	private pages: (Float32Array | null)[] = [];
	private fill = PAGE_SAMPLES;

	append(block: Float32Array): void {
		let at = 0;
		while (at < block.length) {
			if (this.fill === PAGE_SAMPLES) {
				this.pages.push(new Float32Array(PAGE_SAMPLES));
				this.fill = 0;
			}
			const page = this.pages[this.pages.length - 1]!;
			const n = Math.min(block.length - at, PAGE_SAMPLES - this.fill);
			page.set(block.subarray(at, at + n), this.fill);
			this.fill += n;
			at += n;
		}
	}

	get length(): number {
		return this.pages.length === 0 ? 0 : (this.pages.length - 1) * PAGE_SAMPLES + this.fill;
	}

	/** Every sample in one array; the pages are emptied on the way. */
	join(): Float32Array {
		const out = samplesWithRoom(this.length);
		for (let i = 0; i < this.pages.length; i++) {
			const page = this.pages[i]!;
			const n = Math.min(PAGE_SAMPLES, out.length - i * PAGE_SAMPLES);
			out.set(n === PAGE_SAMPLES ? page : page.subarray(0, n), i * PAGE_SAMPLES);
			this.pages[i] = null;
		}
		this.clear();
		return out;
	}

	clear(): void {
		this.pages = [];
		this.fill = PAGE_SAMPLES;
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
		const samples = this.samples.join();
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
