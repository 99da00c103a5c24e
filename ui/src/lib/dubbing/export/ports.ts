// What the dub export dialog asks of the desktop: file checks, the folder rule and picker, and
// opening a finished file, through the host's plug-ins; tests answer in their place
// (`testing.replace`).
import type { ProjectDocument } from '../../document/types';
import { pickFolder } from '../../desktop/dialogs';
import { desktopFs } from '../../desktop/fs';
import { revealItemInDir } from '../../desktop/opener';
import { resolveExportFolder } from '../../export/engine/folders';
import { invoke } from '../../ipc';

export interface DubExportPorts {
	exists(path: string): Promise<boolean>;
	fileSize(path: string): Promise<number | null>;
	outputFolder(project: ProjectDocument): Promise<string>;
	pickFolder(defaultPath: string | null): Promise<string | null>;
	reveal(path: string): Promise<void>;
	/** Opens a file with the system's player. */
	openFile(path: string): Promise<void>;
}

function defaults(): DubExportPorts {
	return {
		exists: (path) => desktopFs.exists(path),
		fileSize: async (path) => (await desktopFs.stat(path)).size,
		outputFolder: (project) => resolveExportFolder(project),
		pickFolder: (defaultPath) => pickFolder(defaultPath ? { defaultPath } : {}),
		reveal: (path) => revealItemInDir(path),
		openFile: async (path) => {
			await invoke('plugin:opener|open_path', { path });
		}
	};
}

export const dubExportPorts: DubExportPorts = defaults();

/** Test-only hooks; shipped code never uses them. */
export const testing = {
	/** Other answers of the desktop, until `reset`. */
	replace(next: Partial<DubExportPorts>): void {
		Object.assign(dubExportPorts, next);
	},
	reset(): void {
		Object.assign(dubExportPorts, defaults());
	}
};
