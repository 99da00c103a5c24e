// Where exported files go, and the check that the folder is still there.
import type { ProjectDocument } from '../../document/types';
import { desktopFs } from '../../desktop/fs';
import { documentDir } from '../../desktop/paths';
import { exportEnginePorts } from './ports';

export class ExportOutputDirMissingError extends Error {
	readonly dir: string;
	constructor(dir: string) {
		super(`Le dossier de destination n'existe plus : ${dir}. Choisissez-en un autre avant d'exporter.`);
		this.name = 'ExportOutputDirMissingError';
		this.dir = dir;
	}
}

/** The folder part of a path ("" for a bare name). */
export function parentFolder(path: string): string {
	const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
	return i > 0 ? path.slice(0, i) : i === 0 ? '/' : '';
}

/** The saved project file's folder; null for cloud projects, working copies and unsaved ones. */
export function savedProjectFolder(project: ProjectDocument): string | null {
	const saved = project.metadata?.lastSavePath;
	const workingCopy = project.metadata?.appDataPath;
	if (exportEnginePorts.isCloudProject(project.metadata?.id ?? '') || typeof saved !== 'string' || saved === '' || saved === workingCopy) return null;
	return parentFolder(saved) || null;
}

/** The last output folder; else the saved file's folder (not for cloud projects or working copies); else Documents. */
export async function resolveExportFolder(project: ProjectDocument): Promise<string> {
	return exportEnginePorts.lastOutputFolder() || savedProjectFolder(project) || documentDir();
}

export async function ensureExportFolder(dir: string): Promise<void> {
	if (!dir || !dir.trim()) throw new ExportOutputDirMissingError(dir);
	let present = false;
	try {
		present = await desktopFs.exists(dir);
	} catch {
		present = false;
	}
	if (!present) throw new ExportOutputDirMissingError(dir);
}

export const unwritableFolderText = (dir: string) =>
	`Le dossier de destination n'accepte pas l'écriture : ${dir}. Choisissez-en un autre avant d'exporter.`;

/**
 * Whether a file can be made in the folder: an empty hidden file written there and removed at
 * once. Only a write tells (a read-only mount, a folder of another user, an access list); the
 * permission bits alone do not.
 */
export async function folderAcceptsWrites(dir: string): Promise<boolean> {
	const probe = `${dir.replace(/[\\/]+$/, '')}/.velmaris-write-check-${Math.random().toString(36).slice(2, 10)}`;
	try {
		await desktopFs.writeText(probe, '');
	} catch {
		return false;
	}
	try {
		await desktopFs.remove(probe);
	} catch {
		// an empty hidden file left behind; the export can still write
	}
	return true;
}

/** Fails before anything is rendered when the folder cannot take the finished file. */
export async function ensureWritableFolder(dir: string): Promise<void> {
	if (!(await folderAcceptsWrites(dir))) throw new Error(unwritableFolderText(dir));
}

/** "1 fichier déjà exporté reste dans {folder}" or "{n} fichiers déjà exportés restent dans {folder}". */
export function describeRemainingFiles(paths: readonly string[]): string {
	const folder = parentFolder(paths[0] ?? '');
	return paths.length === 1 ? `1 fichier déjà exporté reste dans ${folder}` : `${paths.length} fichiers déjà exportés restent dans ${folder}`;
}
