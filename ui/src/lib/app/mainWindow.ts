// The main window's wiring, run once when the main window starts (never in the splash): the
// editor's project life into the shell, and the importers into the editor page's dialog places and
// the menubar's "Ouvrir…" of a DETX file.
import { get } from 'svelte/store';
import { exposeToAutomation } from '../automation';
import { openFile } from '../desktop/dialogs';
import { documentDir } from '../desktop/paths';
import { lifeDeps } from '../editor/lifeDeps';
import { setEditorPorts } from '../editor/ports';
import {
	cancelProjectOpening,
	projectLoadingState,
	requestOpenProject,
	resolveDiscardConfirmation,
	resolveMissingFile,
	resolveRecovery
} from '../editor/projectLoading';
import { saveBeforeUpdateInstall } from '../editor/saves';
import { setShellPorts } from '../shell/ports';
import { setBeforeInstallHook } from '../shell/updateStore';
import { fileService } from '../state/fileService';
import { appPreferences } from '../state/preferences';
import { clearProjectCache } from '../state/projectCache';
import { projectsDatabase } from '../state/projectsDatabase';
import { registerEditorSlot } from '../editor/slots';
import { requestDetxImport } from '../imports/editorWiring';
import { connectAudioJobs } from './audioJobsWiring';

let editorServicesConnected = false;

/**
 * The editor's project life into the shell: the loading overlay shows and answers the opening
 * state, every "open this project" of the shell goes through `requestOpenProject`, and an update
 * install waits for the open project's working copy to be written.
 */
export function connectEditorServices(): void {
	if (editorServicesConnected) return;
	editorServicesConnected = true;
	setShellPorts({
		projectLoading: {
			state: projectLoadingState,
			resolveDiscardConfirmation,
			resolveRecovery: (answer) => void resolveRecovery(answer),
			resolveMissingFile: (answer, detail) => void resolveMissingFile(answer, detail ?? {}),
			cancel: cancelProjectOpening,
			chooseProjectFile: (title) => openFile({ title, filters: [{ name: 'Projet Velmaris', extensions: ['rezeru'] }] })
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

/** The importers' dialogs in the editor page's places; a DETX file opened from the menu goes to its import. */
export function connectEditorImports(): void {
	registerEditorSlot('subtitle-import-dialog', () => import('../imports/editor/EditorSubtitleImport.svelte'));
	registerEditorSlot('pdf-import-dialog', () => import('../imports/editor/EditorPdfImport.svelte'));
	registerEditorSlot('detx-import-dialog', () => import('../imports/editor/EditorDetxImport.svelte'));
	registerEditorSlot('replace-video-dialog', () => import('../imports/editor/EditorVideoChoice.svelte'));
	registerEditorSlot('file-drop-overlay', () => import('../imports/editor/EditorVideoDrop.svelte'));
	setEditorPorts({ imports: { importDetx: (path) => requestDetxImport(path) } });
}

let connected = false;

export function connectMainWindow(): void {
	if (connected) return;
	connected = true;
	connectEditorServices();
	connectEditorImports();
	connectAudioJobs();
}
