// The dubbing workspace into the editor: its place on the page (which enables the switch's
// "Doublage"), the take recorder behind the workspace's engine port, and the recorder's state
// behind the page's keys.
import { writable } from 'svelte/store';
import * as recorder from '../dubbing/recording';
import { recordingPorts } from '../dubbing/recording/ports';
import { patchRecording } from '../dubbing/recording/state';
import { takeFileMovesSettled } from '../dubbing/recording/takeTrash';
import { setDubbingEngine, takeRecording, type DubbingEngine } from '../dubbing/workspace/engine';
import { setEditorPorts } from '../editor/ports';
import { registerEditorSlot } from '../editor/slots';

const DECODE_POLL_MS = 100;

/**
 * The recorder as the workspace drives it. The take cache tells nobody when a decode ends, so the
 * takes being decoded are looked at every 100 ms and the revision moves when one is done.
 */
export function recorderEngine(): DubbingEngine {
	const revision = writable(0);
	const watched = new Set<string>();
	let timer: ReturnType<typeof setInterval> | null = null;
	function poll(): void {
		let done = false;
		for (const id of watched) {
			if (recorder.takeDecoding(id)) continue;
			watched.delete(id);
			done = true;
		}
		if (done) revision.update((n) => n + 1);
		if (watched.size === 0 && timer) {
			clearInterval(timer);
			timer = null;
		}
	}
	function watch(id: string): void {
		if (!recorder.takeDecoding(id)) return;
		watched.add(id);
		timer ??= setInterval(poll, DECODE_POLL_MS);
	}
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
		takeCache: { subscribe: revision.subscribe },
		ensureTakeDecoded(takeId, path) {
			void takeFileMovesSettled().then(() => {
				recorder.ensureTakeDecoded(takeId, path);
				watch(takeId);
			});
		},
		reloadTake(takeId, path) {
			recorder.reloadTake(takeId, path);
			watch(takeId);
		},
		takeBuffer: recorder.takeBuffer,
		takePeaks: recorder.takePeaks,
		takeDecodeFailed: recorder.takeDecodeFailed,
		forgetTake: recorder.forgetTake,
		takeFileExists: async (path) => {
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

let connected = false;

export function connectDubbingWorkspace(): void {
	setEditorPorts({ dubbing: { isRecording: takeRecording } });
	if (connected) return;
	connected = true;
	setDubbingEngine(recorderEngine());
	registerEditorSlot('dubbing-workspace', () => import('../dubbing/workspace/DubbingWorkspace.svelte'));
}
