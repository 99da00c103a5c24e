// Shapes exchanged with the native audio engine's commands.
import type { OutputSelection } from '../state/preferences';

export type { OutputSelection };

export interface AudioError {
	code?: string;
	message: string;
}

export interface EffectiveOutput {
	requested: OutputSelection;
	deviceKey: string;
	sampleRate: number;
	callbackFrames: number | null;
	channels: number;
}

export type SessionPhase = 'preparing' | 'paused' | 'buffering' | 'playing' | 'ended';
export type StartOutcome = 'joined' | 'none' | 'stale' | 'bounds' | 'pcm' | 'latency';

export interface SessionSnapshot {
	generation: number;
	phase: SessionPhase;
	position: number | null;
	audibleSeconds: number | null;
	clockAgeSeconds: number | null;
	advancing: boolean;
	speed: number | null;
	clockRate: number | null;
	loopIteration: number | null;
	duration: number | null;
	fps: number | null;
	wantsPlay: boolean;
	underruns: number;
	startOffset: number | null;
	startOutcome: StartOutcome | null;
	error: AudioError | null;
	effective: EffectiveOutput | null;
	/** Placements still silent after a start or seek: their decoders have not delivered yet. */
	lateSources?: string[];
}

export interface Opened {
	id: string;
	path: string | null;
	snapshot: SessionSnapshot;
}

export type SessionCommand =
	| { kind: 'play' }
	| { kind: 'pause' }
	| { kind: 'seek'; seconds: number }
	| { kind: 'rate'; speed: number }
	| { kind: 'videoReady'; generation: number; ready: boolean }
	| { kind: 'videoAnchor'; generation: number; seconds: number; age: number }
	| { kind: 'syncTempo'; generation: number; factor: number }
	| { kind: 'loop'; range: [number, number] | null }
	| { kind: 'gain'; gain: number }
	| { kind: 'stopAt'; seconds: number | null };

export type EnvelopePoint = [number, number];

export interface ProjectSource {
	id: string;
	mediaKey: string;
	audioIndex: number;
	startFrame: number;
	sourceStartFrame: number;
	frameCount: number;
	gain: number;
	pan: number;
	envelope?: EnvelopePoint[];
	preservePitch: boolean;
}

export interface ProjectPlan {
	projectId: string;
	generation: number;
	sampleRate: number;
	durationFrames: number;
	speed: number;
	masterGain: number;
	muted: boolean;
	sources: ProjectSource[];
}

export interface EnvelopeUpdate {
	projectId: string;
	sourceId: string;
	envelope: EnvelopePoint[] | null;
}

/** Turns whatever a command rejected with into {code, message}. */
export function toAudioError(err: unknown): AudioError {
	if (err && typeof err === 'object' && 'message' in err) {
		const e = err as { code?: unknown; message?: unknown };
		const out: AudioError = { message: String(e.message) };
		if (typeof e.code === 'string') out.code = e.code;
		return out;
	}
	return { message: String(err) };
}
