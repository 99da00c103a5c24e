// The interface side of project archives: the two commands, their progress event, the rewrite
// of media paths in a freshly extracted document, and the one progress state the overlay shows.
import { writable, get } from 'svelte/store';
import { invoke, listen, type UnlistenFn } from '../ipc';
import { desktopFs, type FileSystem } from '../desktop/fs';
import { holdNewProject, releaseNewProject, waitForCleanups } from './assetGuard';
import { moveStems, moveTakes } from './paths';

export const ARCHIVE_EXTENSION = 'zododaraz';
export const ARCHIVE_PROGRESS_EVENT = 'project-archive:progress';

export type ArchiveOp = 'export' | 'import';

export interface ArchiveProgressPayload {
	op: ArchiveOp;
	phase: string;
	currentBytes: number;
	totalBytes: number;
}

export interface ArchiveState {
	active: boolean;
	op: ArchiveOp;
	archiveName: string;
	phase: string;
	currentBytes: number;
	totalBytes: number;
	justCompleted: number;
	lastError: string | null;
}

export interface ExtractedArchive {
	projectPath: string;
	videoPath: string | null;
	stemsDir: string | null;
	recordingsDir: string | null;
}

const initial = (): ArchiveState => ({
	active: false,
	op: 'export',
	archiveName: '',
	phase: 'project',
	currentBytes: 0,
	totalBytes: 0,
	justCompleted: 0,
	lastError: null
});

export const archiveState = writable<ArchiveState>(initial());

let fs: FileSystem = desktopFs;

/** Tests hand an in-memory file system. */
export function setArchiveFs(next: FileSystem): void {
	fs = next;
}

// Ids of imports whose row the calling flow has not registered yet.
const importsAwaitingRow = new Set<string>();

export async function exportProjectArchive(args: {
	projectId: string;
	projectPath: string;
	videoPath?: string | null;
	archivePath: string;
}): Promise<void> {
	await invoke('export_project_archive', {
		projectId: args.projectId,
		projectPath: args.projectPath,
		videoPath: args.videoPath ?? null,
		archivePath: args.archivePath
	});
}

/**
 * Extracts an archive for a new project id and moves its stems and takes into the folders the
 * import made. The id stays held against the orphan clean-ups until a row holds it or the
 * import flow fails.
 */
export async function importProjectArchive(args: { archivePath: string; destDir: string; projectId: string }): Promise<ExtractedArchive> {
	holdNewProject(args.projectId);
	importsAwaitingRow.add(args.projectId);
	let raw: Record<string, unknown>;
	try {
		await waitForCleanups();
		raw = await invoke<Record<string, unknown>>('import_project_archive', {
			archivePath: args.archivePath,
			destDir: args.destDir,
			projectId: args.projectId
		});
	} catch (err) {
		importsAwaitingRow.delete(args.projectId);
		releaseNewProject(args.projectId);
		throw err;
	}
	const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);
	const result: ExtractedArchive = {
		projectPath: String(raw?.projectPath ?? ''),
		videoPath: text(raw?.videoPath),
		stemsDir: text(raw?.stemsDir),
		recordingsDir: text(raw?.recordingsDir)
	};
	if (result.stemsDir || result.recordingsDir) await rewriteExtractedPaths(result);
	return result;
}

async function rewriteExtractedPaths(result: ExtractedArchive): Promise<void> {
	try {
		const doc = JSON.parse(await fs.readText(result.projectPath));
		if (typeof doc !== 'object' || doc === null || typeof doc.audio !== 'object' || doc.audio === null) {
			throw new Error('document without its audio part');
		}
		let changed = false;
		if (result.stemsDir) changed = moveStems(doc, result.stemsDir) || changed;
		if (result.recordingsDir) changed = moveTakes(doc, result.recordingsDir) || changed;
		if (changed) await fs.writeText(result.projectPath, JSON.stringify(doc, null, 2));
	} catch (err) {
		console.warn('[project-archive] failed to rewrite asset paths:', err);
	}
}

/** Called when a row now holds an imported id. */
export function importRegistered(projectId: string): void {
	importsAwaitingRow.delete(projectId);
	releaseNewProject(projectId);
}

export function onArchiveProgress(callback: (payload: ArchiveProgressPayload) => void): Promise<UnlistenFn> {
	return listen<ArchiveProgressPayload>(ARCHIVE_PROGRESS_EVENT, (e) => callback(e.payload));
}

export function beginArchiveOp(op: ArchiveOp, archiveName: string): void {
	archiveState.update((s) => ({
		...s,
		active: true,
		op,
		archiveName,
		phase: op === 'import' ? 'extract' : 'project',
		currentBytes: 0,
		totalBytes: 0,
		lastError: null
	}));
}

export function updateArchiveProgress(p: { phase: string; currentBytes: number; totalBytes: number }): void {
	archiveState.update((s) => ({ ...s, phase: p.phase, currentBytes: p.currentBytes, totalBytes: p.totalBytes }));
}

export function finishArchiveOp(ok: boolean, error?: string): void {
	if (!ok && get(archiveState).op === 'import') {
		// The import flow failed after extraction: its folders are orphans now.
		for (const id of importsAwaitingRow) releaseNewProject(id);
		importsAwaitingRow.clear();
	}
	archiveState.update((s) => {
		if (ok) return { ...s, active: false, justCompleted: s.justCompleted + 1, lastError: null };
		return { ...s, active: false, lastError: error !== undefined ? error : s.lastError };
	});
}

export function clearArchiveError(): void {
	archiveState.update((s) => ({ ...s, lastError: null }));
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		archiveState.set(initial());
		importsAwaitingRow.clear();
		fs = desktopFs;
	}
};
