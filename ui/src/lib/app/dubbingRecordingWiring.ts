// The take recorder into the editor's life: its state starts over with each project shown, and
// takes not yet written hold a project switch, the editor's exit and the window's close.
import { registerProjectReset } from '../state/projectResets';
import { registerPendingTakesGuards, resetDubbingState } from '../dubbing/recording';

export function connectDubbingRecording(): void {
	registerProjectReset(() => resetDubbingState());
	registerPendingTakesGuards();
}
