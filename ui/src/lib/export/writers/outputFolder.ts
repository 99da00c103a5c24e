// Where the document writers put their files: the last folder chosen in the export dialog, else
// the saved project's folder (not for a cloud project or the application's working copy), else
// the user's Documents; a folder that is gone stops the export before anything is written.
import type { ProjectDocument } from '../../document/types';

export class ExportOutputDirMissingError extends Error {
	readonly dir: string;
	constructor(dir: string) {
		super(`Le dossier de destination n'existe plus : ${dir}. Choisissez-en un autre avant d'exporter.`);
		this.name = 'ExportOutputDirMissingError';
		this.dir = dir;
	}
}

export interface FolderSources {
	lastOutputFolder(): string | null;
	projectFilePath(): string;
	isCloudProject(project: ProjectDocument): boolean;
	documentsFolder(): Promise<string>;
}

const parentOf = (path: string) => {
	const i = path.replace(/\/+$/, '').lastIndexOf('/');
	return i > 0 ? path.slice(0, i) : i === 0 ? '/' : '';
};

export async function resolveOutputFolder(project: ProjectDocument, src: FolderSources): Promise<string> {
	const last = src.lastOutputFolder();
	if (last) return last;
	const file = src.projectFilePath();
	const working = typeof project.metadata?.appDataPath === 'string' ? project.metadata.appDataPath : '';
	if (file && file !== working && !src.isCloudProject(project)) {
		const dir = parentOf(file);
		if (dir) return dir;
	}
	return src.documentsFolder();
}

export async function ensureOutputFolder(folder: string, exists: (path: string) => Promise<boolean>): Promise<string> {
	let ok = false;
	try {
		ok = !!folder && (await exists(folder));
	} catch {
		ok = false;
	}
	if (!ok) throw new ExportOutputDirMissingError(folder);
	return folder;
}
