// The services a duplication writes through in the running application.
import { invoke } from '../ipc';
import { ports } from '../state/ports';
import { fileService } from '../state/fileService';
import { projectsDatabase } from '../state/projectsDatabase';
import type { DuplicateDeps } from './duplicate';

export const duplicateDeps: DuplicateDeps = {
	pathExists: (path) => invoke<boolean>('plugin:fs|exists', { path }),
	createProjectFiles: (name, id, doc, userPath) => fileService.createProjectFiles(name, id, doc, userPath),
	createProject: (row) => projectsDatabase.createProject(row as never) as never,
	track: (name, props) => ports.analytics.track(name, props),
	newId: () => crypto.randomUUID(),
	now: () => new Date()
};

