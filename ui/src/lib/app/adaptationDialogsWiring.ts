// The adaptation's dialogs in the editor page: the track distribution dialog fills its place,
// and learns who else is editing a phrase from the room (the editor's collaboration port, then
// the band's phrase locks).
import { editorPorts } from '../editor/ports';
import { registerEditorSlot } from '../editor/slots';
import { timelinePorts } from '../timeline/ports';

/** Name of a collaborator editing one of the phrases, or null (nobody without a room). */
export function phraseEditor(phraseIds: readonly string[]): string | null {
	const peer = editorPorts.collab.peerEditing(phraseIds);
	if (peer) return peer;
	for (const id of phraseIds) {
		const holder = timelinePorts.locks.heldByOther(id);
		if (holder) return holder.displayName;
	}
	return null;
}

export function connectAdaptationDialogs(): void {
	registerEditorSlot('track-distribution-dialog', () => import('./components/EditorTrackDistribution.svelte'));
}
