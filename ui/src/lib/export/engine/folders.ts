// Where exported files go, and the check that the folder is still there.
import type { ProjectDocument } from '../../document/types';
import { desktopFs } from '../../desktop/fs';
import { invoke } from '../../ipc';
import { errorText } from '../../text';
import { documentDir } from '../../desktop/paths';
import { get } from 'svelte/store';
import { ports as storePorts } from '../../state/ports';
import { globalExportSettings } from '../exportSettings';

export class ExportOutputDirMissingError extends Error {
	readonly dir: string;
	constructor(dir: string) {
		super(`Le dossier de destination n'existe plus : ${dir}. Choisissez-en un autre avant d'exporter.`);
		this.name = 'ExportOutputDirMissingError';
		this.dir = dir;
	}
}

/** The folder part of a path ("" for a bare name). */
function parentFolder(path: string): string {
	const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
	return i > 0 ? path.slice(0, i) : i === 0 ? '/' : '';
}

/** The saved project file's folder; null for cloud projects, working copies and unsaved ones. */
export function savedProjectFolder(project: ProjectDocument): string | null {
	const saved = project.metadata?.lastSavePath;
	const workingCopy = project.metadata?.appDataPath;
	if (storePorts.collaboration.isCloudProject(project.metadata?.id ?? '') || typeof saved !== 'string' || saved === '' || saved === workingCopy) return null;
	return parentFolder(saved) || null;
}

/** The last output folder; else the saved file's folder (not for cloud projects or working copies); else Documents. */
export async function resolveExportFolder(project: ProjectDocument): Promise<string> {
	return get(globalExportSettings).lastOutputFolder || savedProjectFolder(project) || documentDir();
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

// The start of the back end's answer for a folder that takes no file.
const WRITE_REFUSED = "Le dossier de destination n'accepte pas l'écriture";

/**
 * Why the folder cannot take the exported file (the back end's French text: a read-only mount,
 * a folder of another user), or null when it can. A check that cannot be made does not stop the
 * export: only the refusal itself counts.
 */
async function folderWriteRefusal(dir: string): Promise<string | null> {
	try {
		await invoke('check_export_folder', { folder: dir });
		return null;
	} catch (err) {
		const text = errorText(err);
		return text.startsWith(WRITE_REFUSED) ? text : null;
	}
}

export const folderAcceptsWrites = async (dir: string): Promise<boolean> => (await folderWriteRefusal(dir)) === null;

/** Fails before anything is rendered when the folder cannot take the finished file. */
export async function ensureWritableFolder(dir: string): Promise<void> {
	const refused = await folderWriteRefusal(dir);
	if (refused) throw new Error(refused);
}

/** "1 fichier déjà exporté reste dans {folder}" or "{n} fichiers déjà exportés restent dans {folder}". */
export function describeRemainingFiles(paths: readonly string[]): string {
	const folder = parentFolder(paths[0] ?? '');
	return paths.length === 1 ? `1 fichier déjà exporté reste dans ${folder}` : `${paths.length} fichiers déjà exportés restent dans ${folder}`;
}
