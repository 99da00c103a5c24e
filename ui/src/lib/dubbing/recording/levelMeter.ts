// The microphone's level before a take: the RMS of the last 1,024 samples in dBFS, read on every
// animation frame.
import { micConstraints } from './micRecorder';
import { recordingPorts } from './ports';

const METER_WINDOW = 1024;

function rmsDbfs(window: Float32Array): number {
	let sum = 0;
	for (let i = 0; i < window.length; i++) sum += window[i] * window[i];
	const rms = window.length ? Math.sqrt(sum / window.length) : 0;
	return rms === 0 ? -Infinity : 20 * Math.log10(rms);
}

export class MicLevelMeter {
	level = -Infinity;
	deviceSampleRate: number | null = null;
	private run = 0;
	private stream: MediaStream | null = null;
	private context: AudioContext | null = null;
	private frame: number | null = null;

	async start(deviceId: string | null): Promise<void> {
		this.stop();
		const run = ++this.run;
		const ports = recordingPorts();
		const devices = ports.mediaDevices();
		if (!devices) throw new Error("Le micro n'est pas accessible dans cette fenêtre.");
		const stream = await devices.getUserMedia(micConstraints(deviceId));
		if (run !== this.run) {
			for (const t of stream.getTracks()) t.stop();
			return;
		}
		this.stream = stream;
		const context = ports.createAudioContext();
		this.context = context;
		const track = stream.getAudioTracks()[0];
		this.deviceSampleRate = track?.getSettings().sampleRate ?? context.sampleRate ?? null;
		const analyser = context.createAnalyser();
		analyser.fftSize = METER_WINDOW;
		context.createMediaStreamSource(stream).connect(analyser);
		const window = new Float32Array(METER_WINDOW);
		const tick = () => {
			if (run !== this.run) return;
			analyser.getFloatTimeDomainData(window);
			this.level = rmsDbfs(window);
			this.frame = ports.requestFrame(tick);
		};
		this.frame = ports.requestFrame(tick);
	}

	stop(): void {
		this.run++;
		const ports = recordingPorts();
		if (this.frame !== null) ports.cancelFrame(this.frame);
		this.frame = null;
		for (const t of this.stream?.getTracks() ?? []) t.stop();
		this.stream = null;
		if (this.context && this.context.state !== 'closed') void this.context.close().catch(() => undefined);
		this.context = null;
		this.level = -Infinity;
		this.deviceSampleRate = null;
	}
}
