// Copies a project under a new id: a new document beside the source file, copies of its stems,
// clips and takes through the back end, and a new row in the projects database.
import { invoke } from '../ipc';
import { fitNameStem } from '../text';
import { deepCopy } from '../document/clone';
import { holdNewProject, releaseNewProject, waitForCleanups } from './assetGuard';
import { moveClip, moveStems, moveTakes } from './paths';
import type { ProjectDocument } from '../document/types';

export interface DuplicateDeps {
	pathExists(path: string): Promise<boolean>;
	createProjectFiles(name: string, id: string, doc: ProjectDocument, userPath: string): Promise<{ userPath: string; appDataPath: string }>;
	createProject(row: Record<string, unknown>): Promise<Record<string, unknown> & { id: string; name: string }>;
	track(name: string, props: Record<string, unknown>): void;
	newId(): string;
	now(): Date;
}

export interface DuplicateArgs {
	sourceData: ProjectDocument;
	sourceUserPath: string;
	sourceId: string;
	source: string;
	sourceSeriesId: string | null | undefined;
}

export interface DuplicateResult {
	project: Record<string, unknown> & { id: string; name: string };
	assetsCopied: boolean;
}

export const TOO_MANY_COPIES = 'Trop de copies de ce projet à cet emplacement.';

/** "<folder>/<base> (copie).rezeru", then "(copie 2)" …, keeping the folder's separator. */
export async function copyTargetPath(sourcePath: string, exists: (p: string) => Promise<boolean>): Promise<string> {
	const cut = Math.max(sourcePath.lastIndexOf('/'), sourcePath.lastIndexOf('\\'));
	const folder = cut >= 0 ? sourcePath.slice(0, cut) : '';
	// Room for " (copie 9999).rezeru" in one file-name component.
	const base = fitNameStem((cut >= 0 ? sourcePath.slice(cut + 1) : sourcePath).replace(/\.rezeru$/i, ''), 20);
	const sep = folder.includes('\\') ? '\\' : '/';
	for (let n = 1; n <= 9999; n++) {
		const candidate = `${folder}${sep}${base} ${n === 1 ? '(copie)' : `(copie ${n})`}.rezeru`;
		if (!(await exists(candidate))) return candidate;
	}
	throw new Error(TOO_MANY_COPIES);
}

export interface AssetFolders {
	stemsDir: string | null;
	clipsDir: string | null;
	recordingsDir: string | null;
}

/** Runs `body` with the id kept out of the orphan clean-ups until a row holds it. */
export async function whileCreating<T>(id: string, body: () => Promise<T>): Promise<T> {
	holdNewProject(id);
	try {
		return await body();
	} finally {
		releaseNewProject(id);
	}
}

/** Copies a project's stem, clip and recording folders under a new id, once no clean-up runs. */
export async function copyProjectAssets(sourceId: string, newId: string): Promise<AssetFolders> {
	await waitForCleanups();
	const folders = await invoke<AssetFolders | null>('duplicate_project_assets', { oldProjectId: sourceId, newProjectId: newId });
	return folders ?? { stemsDir: null, clipsDir: null, recordingsDir: null };
}

/** Points the document's stems, clip and takes at the copied folders. */
export function pointAtCopiedAssets(doc: ProjectDocument, folders: AssetFolders): void {
	const json = doc as unknown as Record<string, unknown>;
	if (folders.stemsDir) moveStems(json, folders.stemsDir);
	if (folders.clipsDir) moveClip(json, folders.clipsDir);
	if (folders.recordingsDir) moveTakes(json, folders.recordingsDir);
}

/** The projects-database row of a new project whose files were just written. */
export function libraryRow(
	doc: ProjectDocument,
	files: { userPath: string; appDataPath: string },
	now: Date,
	seriesId: string | null | undefined
): Record<string, unknown> {
	return {
		id: doc.metadata.id,
		name: doc.metadata.name,
		path: files.userPath,
		appDataPath: files.appDataPath,
		lastOpened: now,
		duration: '',
		// The number of tracks of the band.
		tracksCount: Array.isArray(doc.timeline?.tracks) ? doc.timeline.tracks.length : 0,
		videoPath: doc.video?.source?.path ?? null,
		status: doc.metadata.status ?? null,
		seriesId: seriesId ?? undefined,
		kind: doc.metadata.kind ?? 'full'
	};
}

export async function duplicateProject(args: DuplicateArgs, deps: DuplicateDeps): Promise<DuplicateResult> {
	const id = deps.newId();
	const name = `${args.sourceData.metadata.name} (copie)`;
	const doc = deepCopy(args.sourceData);
	const meta = doc.metadata as unknown as Record<string, unknown>;
	meta.id = id;
	meta.name = name;
	delete meta.appDataPath;
	delete meta.lastSavePath;
	if (args.sourceSeriesId) meta.seriesId = args.sourceSeriesId;
	else delete meta.seriesId;

	const target = await copyTargetPath(args.sourceUserPath, deps.pathExists);

	// The copied folders exist before the row: keep the id out of the orphan clean-ups.
	return whileCreating(id, async () => {
		let assetsCopied = true;
		try {
			pointAtCopiedAssets(doc, await copyProjectAssets(args.sourceId, id));
		} catch (err) {
			console.error('[duplicateProject] asset copy failed:', err);
			assetsCopied = false;
		}
		const files = await deps.createProjectFiles(name, id, doc, target);
		const project = await deps.createProject(libraryRow(doc, files, deps.now(), args.sourceSeriesId));
		deps.track('project.duplicated', { source: args.source, withAssets: assetsCopied });
		return { project, assetsCopied };
	});
}
