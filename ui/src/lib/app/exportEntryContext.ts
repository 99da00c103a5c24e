// The export entry points' context as the editor gives it: the open project, the pending inline
// edit committed first, analytics, notices, the mode to come back to, and the open video reloaded
// when an export picked a cloud project's original on this computer.
import { get } from 'svelte/store';
import type { EntryContext } from '../export/entryPoints';
import { editorPorts } from '../editor/ports';
import { track } from '../state/analytics';
import { ports as storePorts } from '../state/ports';
import { currentProject, editorMode, type EditorMode } from '../state/projectStores';
import { showNotice } from '../shell/notices';
import { cloudVideo } from './cloudMediaWiring';

export function exportEntryContext(): EntryContext {
	let returnMode: EditorMode = get(editorMode);
	return {
		project: () => get(currentProject),
		commitPendingEdit: () => editorPorts.adaptationLayout.commitPendingEdit(),
		track: (name, props) => track(name, props ?? {}),
		notice: (message, kind, ms) => void showNotice(message, kind, ms),
		now: () => Date.now(),
		rememberReturnMode: () => void (returnMode = get(editorMode)),
		restoreReturnMode: () => editorMode.set(returnMode),
		// The picked original is this computer's copy now: the open editor plays it too. Only a
		// cloud project asks for its original, and the cloud loader plays its video.
		originalPicked: (projectId) => {
			if (get(currentProject)?.metadata.id === projectId && storePorts.collaboration.isCloudProject(projectId)) cloudVideo.retry();
		}
	};
}
