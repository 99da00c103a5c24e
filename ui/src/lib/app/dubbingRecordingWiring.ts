// The take recorder into the editor's life: its state starts over with each project shown, takes
// not yet written hold a project switch, the editor's exit and the window's close, the take files
// follow the open document (set aside when a take goes, back when it returns, removed for good
// once a save no longer names them), and a project that opens offers back the takes the app
// stopped writing before their file was in place.
import { get } from 'svelte/store';
import { registerProjectSaved } from '../editor/savedListeners';
import { registerEditorSlot } from '../editor/slots';
import { currentProject, readOnly } from '../state/project';
import { registerProjectReset } from '../state/projectResets';
import { addDubbingTake } from '../state/dubbingOps';
import { registerPendingTakesGuards, resetDubbingState } from '../dubbing/recording';
import { discardTakePart, listTakeParts, purgeTakeTrash, recoverTakePart, restoreTakeFiles, trashTakeFiles } from '../dubbing/recording/takeFiles';
import { closeRecoveryOffer, connectTakeRecovery, findRecoverableTakes, type RecoveryPorts } from '../dubbing/recording/takeRecovery';
import { TakeFileFollower } from '../dubbing/recording/takeTrash';

export function connectDubbingRecording(): void {
	registerProjectReset(() => resetDubbingState());
	registerPendingTakesGuards();
	const follower = new TakeFileFollower({ trash: trashTakeFiles, restore: restoreTakeFiles, purge: purgeTakeTrash });
	currentProject.subscribe((doc) => follower.shown(doc));
	registerProjectSaved((doc) => follower.saved(doc));

	const recovery: RecoveryPorts = {
		list: listTakeParts,
		recover: recoverTakePart,
		discard: discardTakePart,
		openProjectId: () => get(currentProject)?.metadata.id ?? null,
		canWrite: () => !readOnly(),
		addTake: (take) => addDubbingTake(take, false, 'Prise récupérée'),
		isoNow: () => new Date().toISOString()
	};
	connectTakeRecovery(recovery);
	registerProjectReset((shown) => {
		closeRecoveryOffer();
		if (shown) void findRecoverableTakes(shown.metadata.id, recovery);
	});
	registerEditorSlot('take-recovery-dialog', () => import('../dubbing/panels/RecoveredTakesDialog.svelte'));
}
