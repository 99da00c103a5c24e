// The take recorder's reactive state, shared by the dubbing workspace's panels, and the counters
// that decide after every await whether late work still belongs to the current take.
import { get, writable } from 'svelte/store';
import type { TakeSamples } from './takeSamples';

export type RecordingMode = 'adr' | 'continuous';
export type TakeSource = 'adr' | 'continuous';

/** A take recorded but not yet written to disk (memory only). */
export interface PendingTake {
	phraseId: string;
	roleId: string;
	/** 32-bit float mono samples: a captured take's pieces, or one array. */
	samples: Float32Array | TakeSamples;
	sampleRate: number;
	anchorTime: number;
	source: TakeSource;
	trimStart: number;
	trimEnd: number;
	projectId: string;
}

export interface RecordingState {
	/** The role being dubbed. */
	roleId: string | null;
	/** Index of the current phrase in the role's queue (its phrases by start time). */
	cursorIndex: number;
	mode: RecordingMode;
	/** From the start request to the take's end or cancel. */
	isRecording: boolean;
	/** The phrase of the running one-phrase take. */
	recordingPhraseId: string | null;
	/** Chosen microphone; null is the system default. */
	micDeviceId: string | null;
	/** French text of the last capture failure. */
	micError: string | null;
	/** French text of the last take write that failed (its takes wait in `pendingRetry`). */
	writeError: string | null;
	/** French text shown above the takes list: what the last take had cut out or never got. */
	notice: string | null;
	pendingRetry: PendingTake[];
	mutedTakeIds: string[];
	/** Incremented by every phrase navigation. */
	navNonce: number;
	/** The workspace shows its preview ("cinema") mode. */
	cinemaActive: boolean;
}

export function initialRecordingState(): RecordingState {
	return {
		roleId: null,
		cursorIndex: 0,
		mode: 'adr',
		isRecording: false,
		recordingPhraseId: null,
		micDeviceId: null,
		micError: null,
		writeError: null,
		notice: null,
		pendingRetry: [],
		mutedTakeIds: [],
		navNonce: 0,
		cinemaActive: false
	};
}

export const recordingState = writable<RecordingState>(initialRecordingState());
/** The same store under the name the workspace's panels use for the whole dubbing state. */
export const dubbingState = recordingState;

export function patchRecording(patch: Partial<RecordingState>): void {
	recordingState.update((s) => ({ ...s, ...patch }));
}

export function readRecording(): RecordingState {
	return get(recordingState);
}

export function goToPhrase(index: number): void {
	recordingState.update((s) => ({ ...s, cursorIndex: index, navNonce: s.navNonce + 1 }));
}

export function toggleTakeMuted(takeId: string): void {
	recordingState.update((s) => ({
		...s,
		mutedTakeIds: s.mutedTakeIds.includes(takeId) ? s.mutedTakeIds.filter((id) => id !== takeId) : [...s.mutedTakeIds, takeId]
	}));
}

// A reset of the state (another project, the editor closed) moves the epoch on: a write begun in
// an older epoch is abandoned when it finishes.
let epoch = 0;
export const currentEpoch = (): number => epoch;
export function nextEpoch(): number {
	return ++epoch;
}
