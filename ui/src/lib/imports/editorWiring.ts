// The importers on the editor page: its dialog slots (PDF sheet, subtitles, DETX, video choice
// and drop overlay) and the menubar's "Ouvrir…" of a DETX file. The slot components only open
// what is asked of them here; the flows they run live in this module so they can be tested
// without a page.
import { writable, type Readable } from 'svelte/store';
import { registerEditorSlot } from '../editor/slots';
import { setMenuDeps } from '../editor/menubar/operations';
import { lifeDeps } from '../editor/lifeDeps';
import { DEFAULT_STATUS } from '../state/statuses';
import type { ProjectDocument, VideoClip } from '../document/types';
import { convertDetxToProject, detxImporter, DETX_READ_FAILED, type DetxData } from './detx';
import { isVideoPath, VIDEO_FILE_EXTENSIONS, baseName, clipFilenameFromPath, setPendingProxyRequest } from './video';
import { deleteProjectClipFile, importServices, type SubtitleTrackInfo } from './services';
import { subtitleTracksOf } from './subtitleImport';
import { getProject } from '../state/project';
import { updateVideoSettings } from '../state/settingsOps';
import { editorPorts } from '../editor/ports';
import { ports } from '../state/ports';

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

// ---------------------------------------------------------------- requests between slots

export type EditorImportRequest =
	| { kind: 'detx'; path: string; seq: number }
	| { kind: 'video'; path: string; seq: number };

let seq = 0;
const requests = writable<EditorImportRequest | null>(null);
/** The latest DETX file or video path handed to the editor's import dialogs. */
export const editorImportRequest: Readable<EditorImportRequest | null> = { subscribe: requests.subscribe };

export function requestDetxImport(path: string): void {
	requests.set({ kind: 'detx', path, seq: ++seq });
}

export function requestVideoChoice(path: string): void {
	requests.set({ kind: 'video', path, seq: ++seq });
}

// ---------------------------------------------------------------- DETX: a new project

/** Reads DETX files one at a time: the answer of a read that is no longer the latest is dropped. */
export class LatestDetxRead {
	private latest = 0;
	constructor(private readonly parse: (path: string) => Promise<DetxData> = (p) => detxImporter.parseDetxFile(p)) {}

	/** The parsed file, or null when a later read started or this one failed (shown as a notice). */
	async read(path: string, notice: (message: string) => void): Promise<DetxData | null> {
		const mine = ++this.latest;
		try {
			const data = await this.parse(path);
			return mine === this.latest ? data : null;
		} catch (err) {
			if (mine !== this.latest) return null;
			console.error('Erreur de lecture DETX:', err);
			notice(DETX_READ_FAILED);
			return null;
		}
	}
}

export interface DetxProjectDeps {
	newId(): string;
	now(): number;
	files: { createProjectFileFromData(name: string, id: string, doc: ProjectDocument): Promise<string> };
	rows: { createProject(row: Record<string, unknown>): Promise<unknown> };
	list: { upsertFirst(row: never): void };
	track(name: string, props?: Record<string, unknown>): void;
	open(projectId: string): Promise<void>;
}

function windowDetxDeps(): DetxProjectDeps {
	return {
		newId: () => crypto.randomUUID(),
		now: () => lifeDeps.now(),
		files: lifeDeps.files,
		rows: lifeDeps.rows as never,
		list: lifeDeps.list as never,
		track: (name, props) => lifeDeps.track(name, props),
		open: async (id) => {
			const { requestOpenProject } = await import('../editor/projectLoading');
			await requestOpenProject(id, { markDirty: true });
		}
	};
}

/**
 * A parsed DETX file as a new project: converted with the name and pause, written as a working
 * copy, registered first in the project list, then opened as modified. Answers the new id.
 */
export async function createProjectFromDetx(
	data: DetxData,
	name: string,
	splitGapSeconds: number,
	deps: DetxProjectDeps = windowDetxDeps()
): Promise<string> {
	const trimmed = name.trim();
	const converted = convertDetxToProject(data, trimmed, { splitGapSeconds });
	const id = deps.newId();
	const doc: ProjectDocument = { ...converted, metadata: { ...converted.metadata, id } };
	const path = await deps.files.createProjectFileFromData(trimmed, id, doc);
	const row = await deps.rows.createProject({
		id,
		name: trimmed,
		path,
		appDataPath: path,
		lastOpened: new Date(deps.now()),
		duration: '',
		tracksCount: doc.timeline.tracks.length,
		videoPath: doc.video?.source?.path ?? '',
		status: doc.metadata.status ?? DEFAULT_STATUS
	});
	deps.list.upsertFirst(row as never);
	deps.track('project.imported_detx', {
		source: 'editor',
		cuesCount: doc.phrases.length,
		rolesCount: doc.roles.length,
		tracksCount: doc.timeline.tracks.length,
		durationSeconds: Math.round(doc.timeline.totalDuration ?? 0)
	});
	await deps.open(id);
	return id;
}

// ---------------------------------------------------------------- video choice

export const VIDEO_DIALOG_FILTERS = [{ name: 'Vidéo', extensions: [...VIDEO_FILE_EXTENSIONS] }];

/** The project's video source after a choice: its probe fills duration, rate and size later. */
export function chosenVideoSource(path: string, clip: VideoClip | null): Record<string, unknown> {
	return {
		path,
		filename: baseName(path),
		duration: 0,
		fps: 25,
		dimensions: { width: 0, height: 0 },
		...(clip ? { clip } : {})
	};
}

/** What a drop on the editor does: the first video of the drop, or nothing in preview or read-only. */
export function droppedVideo(paths: readonly string[], state: { preview: boolean; readOnly: boolean }): string | null {
	if (state.preview || state.readOnly) return null;
	return paths.find(isVideoPath) ?? null;
}

// ---------------------------------------------------------------- wiring

let connected = false;

export function connectEditorImports(): void {
	if (connected) return;
	connected = true;
	registerEditorSlot('subtitle-import-dialog', () => import('./editor/EditorSubtitleImport.svelte'));
	registerEditorSlot('pdf-import-dialog', () => import('./editor/EditorPdfImport.svelte'));
	registerEditorSlot('detx-import-dialog', () => import('./editor/EditorDetxImport.svelte'));
	registerEditorSlot('replace-video-dialog', () => import('./editor/EditorVideoChoice.svelte'));
	registerEditorSlot('file-drop-overlay', () => import('./editor/EditorVideoDrop.svelte'));
	setMenuDeps({ importDetx: (path) => requestDetxImport(path) });
}

export interface VideoApplyDeps {
	project(): ProjectDocument | null;
	setSource(source: Record<string, unknown>): void;
	/** Resolves the file for playback, probes it and applies the probe to the project. */
	resolveAndApply(path: string): Promise<void>;
	/** The editor's own video loader follows this project's source path (not a cloud project's). */
	loaderFollowsSource(projectId: string): boolean;
	probeSubtitleTracks(path: string): Promise<SubtitleTrackInfo[]>;
	deleteClip(projectId: string, filename: string): Promise<void>;
	requestProxy(projectId: string, path: string): void;
}

function windowVideoDeps(): VideoApplyDeps {
	return {
		project: () => getProject(),
		setSource: (source) => void updateVideoSettings({ source: source as never }),
		resolveAndApply: (path) => editorPorts.media.resolveAndApply(path),
		loaderFollowsSource: (projectId) => !ports.collaboration.isCloudProject(projectId),
		probeSubtitleTracks: async (path) => subtitleTracksOf(await importServices.probeVideo(path)),
		deleteClip: (projectId, filename) => deleteProjectClipFile(projectId, filename),
		requestProxy: (projectId, path) => setPendingProxyRequest(projectId, path)
	};
}

/**
 * A confirmed video choice into the open project: the new source, its probe, the replaced clip
 * file removed, and the subtitle tracks to offer when the file changed (empty otherwise).
 *
 * A new path is loaded by the editor's video loader, which follows the project's source: loading
 * it here as well would start a second load that supersedes the first (and a proxy asked for
 * with the choice would go with it). The same file chosen again, or a source the loader does not
 * follow, is loaded here. A load cancelled by a newer one is not a failure of the choice.
 */
export async function applyChosenVideo(
	choice: { path: string; clip: VideoClip | null; generateProxy: boolean },
	deps: VideoApplyDeps = windowVideoDeps()
): Promise<SubtitleTrackInfo[]> {
	const doc = deps.project();
	if (!doc) throw new Error('Aucun projet ouvert.');
	const projectId = doc.metadata.id;
	const oldPath = doc.video?.source?.path ?? '';
	const changed = oldPath !== choice.path;
	if (choice.generateProxy) deps.requestProxy(projectId, choice.path);
	deps.setSource(chosenVideoSource(choice.path, choice.clip));
	if (!changed || !deps.loaderFollowsSource(projectId)) {
		await deps.resolveAndApply(choice.path).catch((err) => {
			if (!errorText(err).includes('cancelled')) throw err;
		});
	}
	const oldClip = changed && oldPath ? clipFilenameFromPath(oldPath, projectId) : null;
	if (oldClip) {
		await deps.deleteClip(projectId, oldClip).catch((err) => console.error('[edit] suppression de l\'extrait remplacé échouée:', err));
	}
	if (!changed) return [];
	return deps.probeSubtitleTracks(choice.path).catch((err) => {
		console.error('[edit] lecture des pistes de sous-titres échouée:', err);
		return [];
	});
}
