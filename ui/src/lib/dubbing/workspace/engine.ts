// What the workspace drives of the take recorder: its state, the takes' recording and saving,
// the decoded takes and their files, the microphone meter. The recorder plugs itself in with
// `setDubbingEngine`; until then a stand-in keeps the state and refuses to record, so the
// panels, the takes and the listening back work on their own.
import { get, writable, type Readable, type Writable } from 'svelte/store';
import type { Phrase } from '../../document/types';
import { initialRecordingState } from '../recording/state';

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

/** The recorder's own starting state: the stand-in begins where the recorder does. */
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
	/** Bumped whenever a take finished decoding or failed. */
	takeCache: Readable<number>;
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

function standIn(): DubbingEngine {
	const state: Writable<DubbingStateView> = writable(initialDubbingState());
	const unavailable = async () => {
		state.update((s) => ({ ...s, micError: 'L’enregistrement des prises n’est pas disponible dans cette version.' }));
	};
	return {
		state,
		patch: (p) => state.update((s) => ({ ...s, ...p })),
		recordPhraseTake: unavailable,
		startContinuousTake: unavailable,
		stopContinuousTake: async () => {},
		cancelTake: () => state.update((s) => ({ ...s, isRecording: false, recordingPhraseId: null })),
		retryPendingTakes: async () => {},
		goToPhrase: (index) => state.update((s) => ({ ...s, cursorIndex: index, navNonce: s.navNonce + 1 })),
		toggleTakeMuted: (id) =>
			state.update((s) => ({ ...s, mutedTakeIds: s.mutedTakeIds.includes(id) ? s.mutedTakeIds.filter((m) => m !== id) : [...s.mutedTakeIds, id] })),
		takeCache: writable(0),
		ensureTakeDecoded: () => {},
		reloadTake: () => {},
		takeBuffer: () => null,
		takePeaks: () => null,
		takeDecodeFailed: () => false,
		forgetTake: () => {},
		takeFileExists: async () => false,
		audioContext: async () => null,
		createLevelMeter: () => ({ start: async () => {}, stop: () => {}, level: -Infinity, deviceSampleRate: null }),
		listInputDevices: async () => []
	};
}

let engine: DubbingEngine = standIn();
const engineStore = writable(engine);

export function setDubbingEngine(next: DubbingEngine): void {
	engine = next;
	engineStore.set(next);
}

export const dubbingEngine = (): DubbingEngine => engine;
export const currentEngine: Readable<DubbingEngine> = { subscribe: engineStore.subscribe };

/** Whether a take records now (the editor page lets Escape through only then). */
export const takeRecording = (): boolean => get(engine.state).isRecording;

/** Tests: back to the stand-in. */
export function resetDubbingEngine(): void {
	setDubbingEngine(standIn());
}
