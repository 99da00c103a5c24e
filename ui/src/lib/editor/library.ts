// Operations of the project library that act on a project's files and row without opening it:
// delete, leave a shared project, rename, change the status, and the narrow patch of one field of
// a user's file. Patches rewrite only the field they concern, so unsaved edits of an open project
// never reach the user's file by this road.
import type { ProjectRecord } from '../state/projectsDatabase';
import { lifeDeps } from './lifeDeps';
import { editorPorts } from './ports';

const CLEANUP_COMMANDS = ['delete_thumbnail', 'delete_waveform_cache', 'delete_project_clips', 'delete_recordings_dir', 'delete_project_stems'] as const;

export class CloudNamePushError extends Error {
	constructor() {
		super(
			"Le projet a été renommé sur cet appareil, mais le nouveau nom n'a pas pu être envoyé au cloud. Il sera rétabli au prochain rafraîchissement : réessayez une fois reconnecté."
		);
		this.name = 'CloudNamePushError';
	}
}

/** "/a/./b/../c" gives "/a/c"; null for a relative path. */
function lexicalPath(path: string): string | null {
	if (!path.startsWith('/')) return null;
	const out: string[] = [];
	for (const part of path.split('/')) {
		if (part === '' || part === '.') continue;
		if (part === '..') out.pop();
		else out.push(part);
	}
	return '/' + out.join('/');
}

/** Whether a path lies inside the application's working-copy folder. */
async function isWorkingCopyPath(path: string): Promise<boolean> {
	const file = lexicalPath(path);
	const root = lexicalPath(`${await lifeDeps.appDataDir()}/projects`);
	return !!file && !!root && file.startsWith(root + '/');
}

/**
 * Removes the project's working copy, backups, row and back-end caches. The user's own file stays;
 * a recorded working-copy path outside the application's folder (an old row may hold the user's
 * path there) is never deleted.
 */
export async function deleteProjectCompletely(row: Pick<ProjectRecord, 'id'> & Partial<ProjectRecord>, options: { skipCloud?: boolean } = {}): Promise<void> {
	const d = lifeDeps;
	const id = row.id;
	d.list.remove(id);
	let stored: ProjectRecord | null = null;
	try {
		stored = await d.rows.getProjectById(id);
	} catch {
		// Deleting goes on without the cloud columns.
	}
	if (!options.skipCloud && stored?.isCloud) {
		try {
			if (stored.syncRole === 'editor' || stored.syncRole === 'viewer') await editorPorts.cloud.leaveShared(id);
			else await editorPorts.cloud.deleteCloudProject(id);
		} catch (err) {
			console.warn('[deleteProjectCompletely] cloud clean-up failed:', err);
		}
	}
	const working = row.appDataPath ?? stored?.appDataPath ?? null;
	if (working) {
		if (await isWorkingCopyPath(working)) await d.files.deleteProjectFile(working);
		else console.warn('[deleteProjectCompletely] working copy outside the projects folder kept:', working);
	}
	await d.files.deleteAllSnapshots(id);
	await d.rows.deleteProject(id);
	d.cache.invalidate(id);
	await Promise.all(
		CLEANUP_COMMANDS.map((command) =>
			d.invoke(command, { projectId: id }).catch((err) => console.error(`[deleteProjectCompletely] ${command} failed:`, err))
		)
	);
}

export async function leaveSharedProject(row: Pick<ProjectRecord, 'id'> & Partial<ProjectRecord>): Promise<{ localCleanupFailed: boolean }> {
	await editorPorts.cloud.leaveShared(row.id);
	try {
		await deleteProjectCompletely(row, { skipCloud: true });
		return { localCleanupFailed: false };
	} catch (err) {
		console.error('[leaveSharedProject] nettoyage local incomplet:', err);
		return { localCleanupFailed: true };
	}
}

type Json = Record<string, unknown>;

/** Reads a project file as JSON, changes it in place and writes it back with two-space indentation. */
export async function patchProjectFile(path: string, change: (doc: Json & { metadata: Json }) => void): Promise<void> {
	const doc = JSON.parse(await lifeDeps.fs.readText(path)) as Json;
	if (!doc || typeof doc.metadata !== 'object' || doc.metadata === null) throw new Error('Fichier de projet invalide (metadata manquant).');
	change(doc as Json & { metadata: Json });
	await lifeDeps.fs.writeText(path, JSON.stringify(doc, null, 2));
}

async function patchBoth(row: Partial<ProjectRecord>, change: (doc: Json & { metadata: Json }) => void, workingTag: string): Promise<void> {
	await patchProjectFile(row.path ?? '', change);
	if (row.appDataPath && row.appDataPath !== row.path) {
		try {
			await patchProjectFile(row.appDataPath, change);
		} catch (err) {
			console.error(workingTag, err);
		}
	}
}

export async function renameProject(row: Pick<ProjectRecord, 'id' | 'path'> & Partial<ProjectRecord>, name: string): Promise<void> {
	const trimmed = name.trim();
	if (!trimmed) throw new Error('Le nom du projet ne peut pas être vide.');
	await patchBoth(row, (doc) => (doc.metadata.name = trimmed), '[renameProject] appData backup rename failed:');
	await lifeDeps.rows.updateProject(row.id, { name: trimmed });
	lifeDeps.cache.invalidate(row.id);
	lifeDeps.list.patch(row.id, { name: trimmed });
	if (row.isCloud) {
		try {
			await editorPorts.cloud.renameCloudProject(row.id, trimmed);
		} catch (err) {
			console.error('[renameProject] remontée du nom au cloud échouée:', err);
			throw new CloudNamePushError();
		}
	}
}

export async function setProjectStatus(row: Pick<ProjectRecord, 'id' | 'path'> & Partial<ProjectRecord>, status: string): Promise<void> {
	await patchBoth(row, (doc) => (doc.metadata.status = status), '[setProjectStatus] appData backup patch failed:');
	await lifeDeps.rows.updateProject(row.id, { status });
	lifeDeps.cache.invalidate(row.id);
	lifeDeps.list.patch(row.id, { status });
}
