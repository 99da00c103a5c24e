// The dubbing workspace into the editor: its place on the page (which enables the switch's
// "Doublage") and the recorder's state behind the page's keys.
import { takeRecording } from '../dubbing/workspace/engine';
import { setEditorPorts } from '../editor/ports';
import { registerEditorSlot } from '../editor/slots';

let connected = false;

export function connectDubbingWorkspace(): void {
	setEditorPorts({ dubbing: { isRecording: takeRecording } });
	if (connected) return;
	connected = true;
	registerEditorSlot('dubbing-workspace', () => import('../dubbing/workspace/DubbingWorkspace.svelte'));
}
