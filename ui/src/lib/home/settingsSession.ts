// Makes a row's document the current project while the settings dialog edits it from the home
// page, and clears it again when the dialog closes, so that the editor never keeps a project
// the user did not open.
import { get } from 'svelte/store';
import { appDataFilePath, currentProject, isDirty, projectAutoPersist, projectFilePath } from '../state/project';
import { getCachedProject, putCachedProject } from '../state/projectCache';
import { fileService } from '../state/fileService';
import type { ProjectRecord } from '../state/projectsDatabase';
import { showNotice } from '../shell/notices';
import { homePorts } from './ports';
import type { HomeController } from './controller';

let editing: string | null = null;

export async function openProjectForSettings(row: ProjectRecord, _controller: HomeController): Promise<void> {
	let doc = await getCachedProject(row.id, row.path);
	if (!doc) {
		doc = await fileService.loadProjectFromFile(row.path);
		await putCachedProject(row.id, row.path, doc);
	}
	currentProject.set(doc);
	projectFilePath.set(row.path);
	appDataFilePath.set(row.appDataPath || row.path);
	projectAutoPersist.set(false);
	isDirty.set(false);
	homePorts.cloud.setReadOnlyRole(row.syncRole ?? null);
	editing = row.id;
}

export async function closeProjectSettings(): Promise<void> {
	if (get(isDirty)) {
		try {
			await homePorts.editor.saveProject();
		} catch (err) {
			console.error('[home] saving project settings failed:', err);
			showNotice('Échec de l\'enregistrement des paramètres.', 'error');
		}
	}
	if (editing && get(currentProject)?.metadata.id === editing) {
		currentProject.set(null);
		projectFilePath.set('');
		appDataFilePath.set('');
		projectAutoPersist.set(false);
		isDirty.set(false);
		homePorts.cloud.setReadOnlyRole(null);
	}
	editing = null;
}
