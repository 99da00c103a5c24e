// What the workspace drives of the take recorder: its state, the takes' recording and saving,
// the decoded takes and their files, the microphone meter. The panels take it as a property, so
// their tests hand in a fake; the workspace uses the recorder itself.
import { get, type Readable } from 'svelte/store';
import type { Phrase } from '../../document/types';
import * as recorder from '../recording';
import { recordingPorts } from '../recording/ports';
import { initialRecordingState, patchRecording } from '../recording/state';
import { takeCache } from '../recording/takeCache.svelte';
import { takeFileMovesSettled } from '../recording/takeTrash';

export type DubbingMode = 'adr' | 'continuous';

export interface DubbingStateView {
	roleId: string | null;
	cursorIndex: number;
	mode: DubbingMode;
	isRecording: boolean;
	recordingPhraseId: string | null;
	micDeviceId: string | null;
	micError: string | null;
	writeError: string | null;
	notice: string | null;
	pendingRetry: readonly unknown[];
	mutedTakeIds: readonly string[];
	navNonce: number;
	cinemaActive: boolean;
}

/** The recorder's own starting state. */
export const initialDubbingState = (): DubbingStateView => initialRecordingState();

export interface LevelMeter {
	start(deviceId: string | null): Promise<void>;
	stop(): void;
	readonly level: number;
	readonly deviceSampleRate: number | null;
}

export interface DubbingEngine {
	state: Readable<DubbingStateView>;
	patch(p: Partial<DubbingStateView>): void;
	recordPhraseTake(phrase: Phrase): Promise<void>;
	startContinuousTake(phrase: Phrase): Promise<void>;
	stopContinuousTake(): Promise<void>;
	cancelTake(): Promise<void> | void;
	retryPendingTakes(): Promise<void>;
	goToPhrase(index: number): void;
	toggleTakeMuted(takeId: string): void;
	/** Its revision moves whenever a take finished decoding, failed, or came in just recorded. */
	takeCache: { readonly revision: number };
	ensureTakeDecoded(takeId: string, path: string): void;
	reloadTake(takeId: string, path: string): void;
	takeBuffer(takeId: string): AudioBuffer | null;
	takePeaks(takeId: string): Float32Array | null;
	takeDecodeFailed(takeId: string): boolean;
	forgetTake(takeId: string): void;
	takeFileExists(path: string): Promise<boolean>;
	/** The shared audio context of listening back, resumed (a user gesture may be needed). */
	audioContext(): Promise<AudioContext | null>;
	createLevelMeter(): LevelMeter;
	listInputDevices(): Promise<MediaDeviceInfo[]>;
}

/** The take recorder as the workspace drives it. */
function recorderEngine(): DubbingEngine {
	let context: AudioContext | null = null;
	return {
		state: recorder.recordingState,
		patch: patchRecording,
		recordPhraseTake: recorder.recordPhraseTake,
		startContinuousTake: recorder.startContinuousTake,
		stopContinuousTake: recorder.stopContinuousTake,
		cancelTake: recorder.cancelTake,
		retryPendingTakes: async () => void (await recorder.retryPendingTakes()),
		goToPhrase: recorder.goToPhrase,
		toggleTakeMuted: recorder.toggleTakeMuted,
		takeCache,
		// A take's file may be on its way to or from the trash: it is read once it is in place.
		ensureTakeDecoded(takeId, path) {
			void takeFileMovesSettled().then(() => takeCache.ensureDecoded(takeId, path));
		},
		reloadTake: (takeId, path) => takeCache.reload(takeId, path),
		takeBuffer: takeCache.buffer,
		takePeaks: takeCache.peaks,
		takeDecodeFailed: takeCache.failed,
		forgetTake: (takeId) => takeCache.forget(takeId),
		takeFileExists: async (path) => {
			if (takeCache.written(path)) return true;
			await takeFileMovesSettled();
			return recorder.takeFileExists(path);
		},
		// Without Web Audio the takes are not heard back, and recording goes on without it.
		async audioContext() {
			try {
				context ??= recordingPorts().createAudioContext();
			} catch (err) {
				console.warn('[dubbing] AudioContext indisponible', err);
				return null;
			}
			if (context.state === 'suspended') await context.resume().catch((err) => console.warn('[dubbing] AudioContext.resume', err));
			return context;
		},
		createLevelMeter: () => new recorder.MicLevelMeter(),
		listInputDevices: () => recorder.MicRecorder.listInputDevices()
	};
}

let engine: DubbingEngine = recorderEngine();

export const dubbingEngine = (): DubbingEngine => engine;

/** Whether a take records now (the editor page lets Escape through only then). */
export const takeRecording = (): boolean => get(engine.state).isRecording;

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** A fake recorder in place of the real one, until `reset`. */
	useEngine(next: DubbingEngine): void {
		engine = next;
	},
	reset(): void {
		engine = recorderEngine();
	}
};
