// Project files reaching the running application from outside: given at launch, opened from
// the desktop while it runs, or dropped on the main window.
import { get, writable } from 'svelte/store';
import { invoke, listen, type UnlistenFn } from '../ipc';
import type { ProjectDocument } from '../document/types';
import { ports } from '../state/ports';
import { dismissNotice, showNotice } from './notices';
import { shellPorts, type ProjectRecord } from './ports';
import { cachedProjects } from './session';
import { baseName, errorText } from '../text';

export interface ExternalOpenConflict {
	existing: ProjectRecord;
	sourceData: ProjectDocument;
	sourcePath: string;
}

export interface ExternalOpenState {
	conflict: ExternalOpenConflict | null;
	isDraggingProjectFile: boolean;
	importingArchive: boolean;
}

export const externalOpenState = writable<ExternalOpenState>({ conflict: null, isDraggingProjectFile: false, importingArchive: false });

const patch = (p: Partial<ExternalOpenState>) => externalOpenState.update((s) => ({ ...s, ...p }));

export type ProjectFileKind = 'project' | 'archive' | null;

export function projectFileKind(path: string): ProjectFileKind {
	const dot = path.lastIndexOf('.');
	const ext = dot < 0 ? '' : path.slice(dot + 1).toLowerCase();
	return ext === 'rezeru' ? 'project' : ext === 'zododaraz' ? 'archive' : null;
}


const inFlight = new Set<string>();

const FAILURE_NOTICE_MS = 6000;

/**
 * The notice of a failed opening. A file given at launch is handled while the main window is
 * still hidden behind the splash: its notice is shown again once the window shows, or the user
 * would land on the home page with nothing said.
 */
function showOpenFailure(message: string): void {
	const id = showNotice(message, 'error', FAILURE_NOTICE_MS);
	if (typeof document === 'undefined' || document.visibilityState !== 'hidden') return;
	const shown = () => {
		if (document.visibilityState !== 'visible') return;
		document.removeEventListener('visibilitychange', shown);
		if (id !== null) dismissNotice(id);
		showNotice(message, 'error', FAILURE_NOTICE_MS);
	};
	document.addEventListener('visibilitychange', shown);
}

/** `open` false registers the project without opening it (all but the last of a batch). */
export async function handleExternalFile(path: string, open = true): Promise<boolean> {
	const key = path.toLowerCase();
	if (inFlight.has(key)) return false;
	inFlight.add(key);
	try {
		const kind = projectFileKind(path);
		if (kind === 'project') return await openProjectFile(path, open);
		if (kind === 'archive') return await importArchive(path, open);
		showNotice('Type de fichier non pris en charge.', 'warn');
		return false;
	} catch (err) {
		console.error('[external-open] handleExternalFile failed:', err);
		showOpenFailure(`Impossible d'ouvrir le fichier : ${errorText(err)}`);
		return false;
	} finally {
		inFlight.delete(key);
	}
}

function newId(): string {
	return crypto.randomUUID();
}

async function registerRow(doc: ProjectDocument, path: string, appDataPath: string, videoPath: string | null): Promise<ProjectRecord> {
	const meta = doc.metadata as unknown as Record<string, unknown>;
	const now = new Date();
	const row = await shellPorts.projectFiles.createProject({
		id: doc.metadata.id,
		name: doc.metadata.name,
		path,
		appDataPath,
		lastOpened: now,
		duration: '',
		// The number of tracks of the band (not of roles).
		tracksCount: Array.isArray(doc.timeline?.tracks) ? doc.timeline.tracks.length : 0,
		videoPath,
		status: meta.status ?? null,
		seriesId: meta.seriesId ?? null,
		kind: meta.kind ?? 'full'
	});
	cachedProjects.update((list) => [row, ...list.filter((p) => p.id !== row.id)]);
	return row;
}

export async function openProjectFile(path: string, open = true): Promise<boolean> {
	const files = shellPorts.projectFiles;
	const known = await files.projectByPath(path);
	if (known) {
		if (open) await files.requestOpenProject(known.id);
		return true;
	}
	const doc = await files.loadProjectFromFile(path);
	if (doc.metadata?.id) {
		const existing = await files.projectById(doc.metadata.id);
		if (existing) {
			patch({ conflict: { existing, sourceData: doc, sourcePath: path } });
			return true;
		}
	}
	doc.metadata.id = doc.metadata.id || newId();
	const copy = await files.createProjectFileFromData(doc.metadata.name, doc.metadata.id, doc);
	const row = await registerRow(doc, path, copy, doc.video?.source?.path ?? null);
	if (open) await files.requestOpenProject(row.id);
	return true;
}

export async function importArchive(path: string, open = true): Promise<boolean> {
	if (get(externalOpenState).importingArchive) return false;
	const files = shellPorts.projectFiles;
	const archives = ports.homeImports;
	patch({ importingArchive: true });
	let off: UnlistenFn | null = null;
	try {
		const root = await files.projectsRoot();
		const name = baseName(path).replace(/\.zododaraz$/i, '') || 'archive';
		let destDir = `${root}/${name}`;
		for (let n = 2; await files.pathExists(destDir); n++) destDir = `${root}/${name}_${n}`;
		await files.createDir(destDir);
		archives.beginArchiveOp('import', baseName(path) || 'archive');
		off = await listen<{ phase: string; currentBytes: number; totalBytes: number }>('project-archive:progress', (e) =>
			archives.archiveProgress(e.payload)
		).catch(() => null);
		const projectId = newId();
		let result;
		try {
			result = await archives.importProjectArchive({ archivePath: path, destDir, projectId });
		} finally {
			off?.();
		}
		const doc = await files.loadProjectFromFile(result.projectPath);
		const meta = doc.metadata as unknown as Record<string, unknown>;
		doc.metadata.id = projectId;
		meta.lastSavePath = result.projectPath;
		delete meta.appDataPath;
		const video = (doc.video ??= { currentTime: 0, isPlaying: false, isMuted: false, volume: 1, playbackSpeed: 1 } as never);
		if (result.videoPath) {
			const former = video.source;
			video.source = {
				path: result.videoPath,
				filename: baseName(result.videoPath),
				duration: former?.duration ?? 0,
				fps: former?.fps ?? 25,
				dimensions: former?.dimensions ?? { width: 0, height: 0 }
			};
		}
		delete (video as unknown as Record<string, unknown>).proxy;
		await files.saveProjectToAbsolutePath(result.projectPath, doc);
		const copy = await files.createProjectFileFromData(doc.metadata.name, projectId, doc);
		const row = await registerRow(doc, result.projectPath, copy, result.videoPath ?? null);
		archives.finishArchiveOp(true);
		shellPorts.analytics.track('project.imported_archive', { source: 'external_open', withVideo: !!result.videoPath });
		if (open) await files.requestOpenProject(row.id);
		return true;
	} catch (err) {
		console.error('[external-open] import archive failed:', err);
		archives.finishArchiveOp(false, errorText(err));
		return false;
	} finally {
		patch({ importingArchive: false });
	}
}

/**
 * Handles a batch one file after the other: every project is registered and only the last
 * recognised file is opened.
 */
export async function handleExternalFiles(paths: string[]): Promise<boolean> {
	const lastIndex = paths.reduce((last, p, i) => (projectFileKind(p) ? i : last), -1);
	let any = false;
	for (let i = 0; i < paths.length; i++) {
		if (await handleExternalFile(paths[i], i === lastIndex)) any = true;
	}
	return any;
}

let started: Promise<boolean> | null = null;

/** Once per window: later opens by event, then the files given at launch. */
export function startExternalOpen(): Promise<boolean> {
	started ??= (async () => {
		await listen<{ path: string }>('open-project-file', (e) => {
			if (e.payload?.path) void handleExternalFile(e.payload.path);
		}).catch(() => null);
		let pending: string[] = [];
		try {
			pending = (await invoke<string[]>('consume_pending_open_files')) ?? [];
		} catch (err) {
			console.warn('[external-open] consume_pending_open_files failed:', err);
			return false;
		}
		if (pending.length === 0) return false;
		return handleExternalFiles(pending);
	})();
	return started;
}

/** Resolves once the start-up files were handled: true when one was handed to the opening. */
export const pendingOpenResult = (): Promise<boolean> => startExternalOpen();

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		started = null;
		inFlight.clear();
		externalOpenState.set({ conflict: null, isDraggingProjectFile: false, importingArchive: false });
	}
};
