// What the take recorder reaches outside the page's own code: the microphone, Web Audio and the
// clocks. The app uses the browser's; tests hand in fakes that feed known samples.
export interface RecordingPorts {
	/** Monotonic milliseconds. */
	now(): number;
	/** Wall-clock time of saving, ISO 8601. */
	isoNow(): string;
	randomId(): string;
	mediaDevices(): Pick<MediaDevices, 'getUserMedia' | 'enumerateDevices'> | null;
	createAudioContext(options?: AudioContextOptions): AudioContext;
	/** A buffer outside any context (a take just recorded, heard back without reading its file). */
	createAudioBuffer(options: AudioBufferOptions): AudioBuffer;
	createWorkletNode(context: AudioContext, name: string, options?: AudioWorkletNodeOptions): AudioWorkletNode;
	/** The address of the capture worklet's module. */
	workletUrl(): string;
	requestFrame(fn: () => void): number;
	cancelFrame(handle: number): void;
}

const browserRecordingPorts: RecordingPorts = {
	now: () => performance.now(),
	isoNow: () => new Date().toISOString(),
	randomId: () => crypto.randomUUID(),
	mediaDevices: () => (typeof navigator !== 'undefined' && navigator.mediaDevices) || null,
	createAudioContext: (options) => new AudioContext(options),
	createAudioBuffer: (options) => new AudioBuffer(options),
	createWorkletNode: (context, name, options) => new AudioWorkletNode(context, name, options),
	workletUrl: () => '/worklets/recorder-processor.js',
	requestFrame: (fn) => requestAnimationFrame(fn),
	cancelFrame: (h) => cancelAnimationFrame(h)
};

let current: RecordingPorts = browserRecordingPorts;

export const recordingPorts = (): RecordingPorts => current;

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Replaces some ports; answers the function that puts the previous ones back. */
	use(patch: Partial<RecordingPorts>): () => void {
		const previous = current;
		current = { ...current, ...patch };
		return () => {
			current = previous;
		};
	}
};
