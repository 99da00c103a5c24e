// The editor's export entry points as the export dialog calls them: the open project, the
// pending inline edit committed first, analytics, notices and the mode to come back to.
import { get } from 'svelte/store';
import type { EntryContext } from '../editor/exports/entryPoints';
import { editorPorts } from '../editor/ports';
import { track } from '../state/analytics';
import { currentProject, editorMode, type EditorMode } from '../state/projectStores';
import { showNotice } from '../shell/notices';

export function exportEntryContext(): EntryContext {
	let returnMode: EditorMode = get(editorMode);
	return {
		project: () => get(currentProject),
		commitPendingEdit: () => editorPorts.adaptationLayout.commitPendingEdit(),
		track: (name, props) => track(name, props ?? {}),
		notice: (message, kind, ms) => void showNotice(message, kind, ms),
		now: () => Date.now(),
		rememberReturnMode: () => void (returnMode = get(editorMode)),
		restoreReturnMode: () => editorMode.set(returnMode)
	};
}
