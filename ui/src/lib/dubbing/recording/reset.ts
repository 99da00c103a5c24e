// The recorder's state when the editor shows another project or closes: any take run ends, and
// nothing of the previous project's takes stays in memory.
import { cancelTake } from './takeRun';
import { takeCache } from './takeCache.svelte';
import { nextEpoch, recordingState } from './state';

export function resetDubbingState(): void {
	nextEpoch();
	cancelTake();
	recordingState.update((s) => ({
		...s,
		isRecording: false,
		recordingPhraseId: null,
		roleId: null,
		cursorIndex: 0,
		mode: 'adr',
		micError: null,
		writeError: null,
		pendingRetry: [],
		mutedTakeIds: []
	}));
	takeCache.clear();
}
