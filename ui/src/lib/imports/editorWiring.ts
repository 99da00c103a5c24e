// The importers on the editor page: the requests between its dialog slots (PDF sheet, subtitles,
// DETX, video choice and drop overlay, placed by the main window's wiring) and the flows they run.
// The slot components only open what is asked of them here; the flows live in this module so they
// can be tested without a page.
import { writable, type Readable } from 'svelte/store';
import { lifeDeps } from '../editor/lifeDeps';
import { DEFAULT_STATUS } from '../state/statuses';
import type { ProjectDocument, VideoInfo } from '../document/types';
import { convertDetx, detxImporter, detxWarningsNotice, DETX_READ_FAILED, type DetxData } from './detx';
import { isVideoPath, VIDEO_FILE_EXTENSIONS, clipFilenameFromPath } from './video';
import { deleteProjectClipFile, type SubtitleTrackInfo } from './services';
import { subtitleTracksOf } from './subtitleImport';
import { getProject } from '../state/project';
import { projectVideo, type VideoChoice } from '../playback/projectVideo';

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
	/** Shows the lines of the file the conversion left out. */
	warn(message: string): void;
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
		warn: (message) => lifeDeps.notice(message, 'warn', 12000),
		open: async (id) => {
			const { requestOpenProject } = await import('../editor/projectLoading');
			await requestOpenProject(id, { markDirty: true });
		}
	};
}

/**
 * A parsed DETX file as a new project: converted with the name and pause, written as a working
 * copy, registered first in the project list, then opened as modified. `written` runs once the
 * project exists and before it opens: the dialog closes there, since the opening may ask about
 * the open project's unsaved changes and that question must not sit under a modal dialog.
 * Answers the new id.
 */
export async function createProjectFromDetx(
	data: DetxData,
	name: string,
	splitGapSeconds: number,
	deps: DetxProjectDeps = windowDetxDeps(),
	written: () => void = () => {}
): Promise<string> {
	const trimmed = name.trim();
	const { document: converted, warnings } = convertDetx(data, trimmed, { splitGapSeconds });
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
	written();
	const left = detxWarningsNotice(warnings);
	if (left) deps.warn(left);
	await deps.open(id);
	return id;
}

// ---------------------------------------------------------------- video choice

export const VIDEO_DIALOG_FILTERS = [{ name: 'Vidéo', extensions: [...VIDEO_FILE_EXTENSIONS] }];

/** What a drop on the editor does: the first video of the drop, or nothing in preview or read-only. */
export function droppedVideo(paths: readonly string[], state: { preview: boolean; readOnly: boolean }): string | null {
	if (state.preview || state.readOnly) return null;
	return paths.find(isVideoPath) ?? null;
}

export interface VideoApplyDeps {
	project(): ProjectDocument | null;
	/** The project's video owner takes the choice: source, load, proxy wish; answers the probe. */
	choose(choice: VideoChoice): Promise<VideoInfo | null>;
	deleteClip(projectId: string, filename: string): Promise<void>;
}

function windowVideoDeps(): VideoApplyDeps {
	return {
		project: () => getProject(),
		choose: (choice) => projectVideo.choose(choice),
		deleteClip: (projectId, filename) => deleteProjectClipFile(projectId, filename)
	};
}

/**
 * A confirmed video choice into the open project: the video owner makes it the source and loads
 * it with what the dialog learnt, the replaced clip file is removed, and the subtitle tracks of
 * the new file (read from the same probe; empty when the file did not change) are answered.
 */
export async function applyChosenVideo(choice: VideoChoice, deps: VideoApplyDeps = windowVideoDeps()): Promise<SubtitleTrackInfo[]> {
	const doc = deps.project();
	if (!doc) throw new Error('Aucun projet ouvert.');
	const projectId = doc.metadata.id;
	const oldPath = doc.video?.source?.path ?? '';
	const changed = oldPath !== choice.path;
	const probe = await deps.choose(choice);
	const oldClip = changed && oldPath ? clipFilenameFromPath(oldPath, projectId) : null;
	if (oldClip) {
		await deps.deleteClip(projectId, oldClip).catch((err) => console.error('[edit] suppression de l\'extrait remplacé échouée:', err));
	}
	return changed ? subtitleTracksOf(probe) : [];
}
