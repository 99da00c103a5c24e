// Plugs the editor's project life into the shell: the loading overlay shows and answers the
// opening state, every "open this project" of the shell goes through `requestOpenProject`, and
// an update install waits for the open project's working copy to be written.
import { get } from 'svelte/store';
import { openFile } from '../desktop/dialogs';
import { setShellPorts } from '../shell/ports';
import { setBeforeInstallHook } from '../shell/updateStore';
import { currentProject, isDirty } from '../state/project';
import {
	cancelProjectOpening,
	projectLoadingState,
	requestOpenProject,
	resolveDiscardConfirmation,
	resolveMissingFile,
	resolveRecovery
} from './projectLoading';
import { saveProjectInternal } from './saves';

/** Writes a modified project's working copy, so a restart by the installer loses nothing. */
export async function saveBeforeUpdateInstall(): Promise<void> {
	if (!get(currentProject) || !get(isDirty)) return;
	try {
		await saveProjectInternal();
	} catch (err) {
		console.error('[editor] save before update install failed:', err);
	}
}

let connected = false;

export function connectEditorServices(): void {
	if (connected) return;
	connected = true;
	setShellPorts({
		projectLoading: {
			state: projectLoadingState,
			resolveDiscardConfirmation,
			resolveRecovery: (answer) => void resolveRecovery(answer),
			resolveMissingFile: (answer, detail) => void resolveMissingFile(answer, detail ?? {}),
			cancel: cancelProjectOpening,
			chooseProjectFile: (title) => openFile({ title, filters: [{ name: 'Projet Duradi', extensions: ['rezeru'] }] })
		},
		projectFiles: { requestOpenProject: (id) => requestOpenProject(id) }
	});
	setBeforeInstallHook(saveBeforeUpdateInstall);
}
