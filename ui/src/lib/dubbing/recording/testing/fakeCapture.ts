// Stand-ins for the microphone, Web Audio and the shared video in the recorder's tests: known
// samples go through the real capture worklet's code, block by block, on a clock the test moves.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { RecordingPorts } from '../ports';

// Tests run from the interface's folder.
const WORKLET_FILE = resolve(process.cwd(), 'static/worklets/recorder-processor.js');
export const RENDER_BLOCK = 128;

interface PortLike {
	postMessage(data: unknown, transfer?: unknown[]): void;
}
type ProcessorClass = new () => { port: PortLike; process(inputs: Float32Array[][]): boolean };

let constructingPort: PortLike | null = null;
class FakeWorkletProcessor {
	port: PortLike;
	constructor() {
		this.port = constructingPort!;
	}
}

/** Runs the worklet file as the audio thread would and answers the processors it registered. */
export function loadWorklet(): Map<string, ProcessorClass> {
	const registry = new Map<string, ProcessorClass>();
	const code = readFileSync(WORKLET_FILE, 'utf8');
	new Function('AudioWorkletProcessor', 'registerProcessor', code)(FakeWorkletProcessor, (name: string, cls: ProcessorClass) =>
		registry.set(name, cls)
	);
	return registry;
}

export class FakeClock {
	ms = 0;
	now = () => this.ms;
}

export class FakeCapture {
	readonly constraints: MediaStreamConstraints[] = [];
	readonly modules: string[] = [];
	openTracks = 0;
	openContexts = 0;
	/** The next getUserMedia fails with this. */
	refuse: unknown = null;
	private processor: { process(inputs: Float32Array[][]): boolean } | null = null;
	private registry = new Map<string, ProcessorClass>();

	constructor(private readonly clock: FakeClock) {}

	ports(): Partial<RecordingPorts> {
		return {
			now: this.clock.now,
			isoNow: () => new Date(1_700_000_000_000 + this.clock.ms).toISOString(),
			mediaDevices: () => ({
				getUserMedia: async (c?: MediaStreamConstraints) => {
					this.constraints.push(c ?? {});
					if (this.refuse) {
						const err = this.refuse;
						this.refuse = null;
						throw err;
					}
					this.openTracks += 1;
					let stopped = false;
					const track = {
						stop: () => {
							if (!stopped) this.openTracks -= 1;
							stopped = true;
						},
						getSettings: () => ({ sampleRate: 48_000 })
					};
					return { getTracks: () => [track], getAudioTracks: () => [track] } as unknown as MediaStream;
				},
				enumerateDevices: async () => []
			}),
			createAudioContext: () => this.context() as unknown as AudioContext,
			createWorkletNode: (_ctx, name) => {
				const node = { port: { onmessage: null as ((e: { data: unknown }) => void) | null }, disconnect: () => {} };
				const Cls = this.registry.get(name);
				if (!Cls) throw new Error(`no processor ${name}`);
				constructingPort = { postMessage: (data) => node.port.onmessage?.({ data }) };
				this.processor = new Cls();
				constructingPort = null;
				return node as unknown as AudioWorkletNode;
			},
			workletUrl: () => '/worklets/recorder-processor.js'
		};
	}

	private context() {
		this.openContexts += 1;
		let state = 'running';
		return {
			sampleRate: 48_000,
			get state() {
				return state;
			},
			audioWorklet: {
				addModule: async (url: string) => {
					this.modules.push(url);
					this.registry = loadWorklet();
				}
			},
			createMediaStreamSource: () => ({ connect: () => {}, disconnect: () => {} }),
			resume: async () => {},
			close: async () => {
				if (state !== 'closed') this.openContexts -= 1;
				state = 'closed';
				this.processor = null;
			}
		};
	}

	/** Whether a take's capture worklet is running and can be fed. */
	get listening(): boolean {
		return this.processor !== null;
	}

	/**
	 * Feeds samples through the worklet in render blocks; with a `rate`, the clock moves on by each
	 * block's length after it, as a microphone delivering in real time.
	 */
	feed(samples: Float32Array, rate = 0): void {
		for (let at = 0; at < samples.length; at += RENDER_BLOCK) {
			const block = samples.subarray(at, Math.min(samples.length, at + RENDER_BLOCK));
			this.processor?.process([[block]]);
			if (rate > 0) this.clock.ms += (block.length / rate) * 1000;
		}
	}
}

/** A video element as the recorder sees it: events the test fires, a time it sets. */
export class FakeVideo extends EventTarget {
	currentTime = 0;
	paused = true;
	ended = false;
	duration = 600;
	private waiters: (() => void)[] = [];

	play(): Promise<void> {
		this.paused = false;
		for (const w of this.waiters.splice(0)) w();
		return Promise.resolve();
	}
	pause(): void {
		if (this.paused) return;
		this.paused = true;
		this.dispatchEvent(new Event('pause'));
	}
	/** Resolves at the next play(). */
	nextPlay(): Promise<void> {
		return new Promise((resolve) => this.waiters.push(resolve));
	}
	emit(type: string): void {
		if (type === 'playing') this.paused = false;
		this.dispatchEvent(new Event(type));
	}
}

/** A ramp that tells every sample apart. */
export function ramp(count: number, from = 0): Float32Array {
	const out = new Float32Array(count);
	for (let i = 0; i < count; i++) out[i] = ((from + i) % 65536) / 65536;
	return out;
}
