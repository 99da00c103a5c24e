// Plugs the editor's project life into the shell: the loading overlay shows and answers the
// opening state, every "open this project" of the shell goes through `requestOpenProject`, and
// an update install waits for the open project's working copy to be written.
import { get } from 'svelte/store';
import { exposeToAutomation } from '../automation';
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
import { lifeDeps } from './lifeDeps';
import { fileService } from '../state/fileService';
import { clearProjectCache } from '../state/projectCache';
import { projectsDatabase } from '../state/projectsDatabase';
import { appPreferences } from '../state/preferences';
import { documentDir } from '../desktop/paths';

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
		// The opened-files flow reads and registers project files through the same services as the
		// editor's opening.
		projectFiles: {
			requestOpenProject: (id) => requestOpenProject(id),
			projectByPath: async (path) => (await projectsDatabase.getProjectByPath(path)) as never,
			projectById: async (id) => (await projectsDatabase.getProjectById(id)) as never,
			createProject: async (row) => (await projectsDatabase.createProject(row as never)) as never,
			loadProjectFromFile: (path) => fileService.loadProjectFromFile(path),
			createProjectFileFromData: (name, id, doc) => fileService.createProjectFileFromData(name, id, doc),
			saveProjectToAbsolutePath: (path, doc) => fileService.saveProjectToAbsolutePath(path, doc),
			projectsRoot: async () => get(appPreferences).defaultProjectsDir ?? (await documentDir()),
			pathExists: (path) => lifeDeps.fs.exists(path),
			createDir: (path) => lifeDeps.fs.mkdir(path, { recursive: true })
		}
	});
	setBeforeInstallHook(saveBeforeUpdateInstall);
	// The benchmark of the opening drives it from the web view.
	exposeToAutomation('__velmarisEditorBench', {
		requestOpenProject,
		phase: () => get(projectLoadingState).phase,
		readFile: (path: string) => fileService.loadProjectFromFile(path),
		clearCache: clearProjectCache
	});
}
