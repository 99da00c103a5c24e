// Creating a project from the home page: a blank one, an episode of a series, or one around a
// dropped video. The dialog asks; this runs the steps and cleans up after a failure.
import { invoke } from '../ipc';
import type { ProjectDocument } from '../document/types';
import { fileService, normalizeProjectFilePath } from '../state/fileService';
import { projectsDatabase, type ProjectRecord } from '../state/projectsDatabase';
import { appPreferences, setDefaultProjectsDir } from '../state/preferences';
import { projectTemplate } from '../state/projectStore';
import { shellPorts } from '../shell/ports';
import { get } from 'svelte/store';
import { homePorts, type VideoImportResult } from './ports';
import { applySeriesToProject, type Series } from './seriesModel';
import { baseName, clipFilenameFromPath, durationText } from '../text';

export interface CreateForm {
	name: string;
	location: string;
	setDefault: boolean;
	videoPath: string;
	series: Series | null;
}

export type CreateOutcome =
	| { kind: 'created'; row: ProjectRecord; proxy: VideoImportResult | null; video?: VideoImportResult | null }
	| { kind: 'overwrite'; path: string }
	| { kind: 'cancelled' };

export interface CreateDeps {
	exists(path: string): Promise<boolean>;
	suggest(name: string): Promise<string>;
	template(name: string, author: string | null): ProjectDocument;
	author(): Promise<string | null>;
	importVideo: typeof homePorts.media.importVideo;
	createProjectFiles(name: string, id: string, doc: ProjectDocument, path: string): Promise<{ userPath: string; appDataPath: string }>;
	createProject(row: Record<string, unknown>): Promise<ProjectRecord>;
	defaultFolder(): string | null;
	setDefaultFolder(dir: string): void;
	deleteClip(projectId: string, filename: string): Promise<void>;
	newId(): string;
	now(): Date;
}

const createDeps = (): CreateDeps => ({
	exists: (p) => fileService.absolutePathExists(p),
	suggest: (n) => fileService.suggestProjectFilePath(n),
	template: (n, a) => projectTemplate(n, a),
	author: () => shellPorts.vault.storedUserName().catch(() => null),
	importVideo: homePorts.media.importVideo,
	createProjectFiles: (n, id, d, p) => fileService.createProjectFiles(n, id, d, p),
	createProject: (r) => projectsDatabase.createProject(r as never),
	defaultFolder: () => get(appPreferences).defaultProjectsDir,
	setDefaultFolder: (d) => void setDefaultProjectsDir(d),
	deleteClip: (projectId, filename) => invoke('delete_project_clip_file', { projectId, filename }),
	newId: () => crypto.randomUUID(),
	now: () => new Date()
});

export const folderOf = (path: string) => {
	const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
	return cut >= 0 ? path.slice(0, cut) : '';
};
const comparable = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '');

/** Offer "Définir ce dossier comme emplacement par défaut" only for another folder. */
export const offersDefaultFolder = (location: string, defaultFolder: string | null) =>
	location !== '' && comparable(folderOf(location)) !== comparable(defaultFolder ?? '');


export async function createFromHome(form: CreateForm, forced: boolean, deps: CreateDeps = createDeps()): Promise<CreateOutcome> {
	const name = form.name.trim();
	const path = normalizeProjectFilePath(form.location || (await deps.suggest(name)));
	if (!forced && (await deps.exists(path))) return { kind: 'overwrite', path };
	const id = deps.newId();
	let video: VideoImportResult | null = null;
	if (form.videoPath) {
		// Without the import dialog the dropped file is the project's video as it is.
		video = deps.importVideo ? await deps.importVideo(id, form.videoPath) : { path: form.videoPath, clip: null, generateProxy: false };
		if (!video) return { kind: 'cancelled' };
	}
	const doc = deps.template(name, await deps.author());
	doc.metadata.id = id;
	if (form.series) applySeriesToProject(doc, form.series);
	if (video) {
		doc.video.source = {
			path: video.path,
			filename: baseName(video.path),
			duration: 0,
			fps: 25,
			dimensions: { width: 0, height: 0 },
			...(video.clip ? { clip: video.clip } : {})
		};
	}
	try {
		const files = await deps.createProjectFiles(name, id, doc, path);
		const folder = folderOf(files.userPath);
		if (form.setDefault && comparable(folder) !== comparable(deps.defaultFolder() ?? '')) deps.setDefaultFolder(folder);
		const row = await deps.createProject({
			id,
			name,
			path: files.userPath,
			appDataPath: files.appDataPath,
			lastOpened: deps.now(),
			duration: '',
			tracksCount: 0,
			videoPath: video?.path ?? '',
			status: 'en-preparation',
			seriesId: form.series?.id
		});
		return { kind: 'created', row, proxy: video?.generateProxy ? video : null, video };
	} catch (err) {
		if (video?.clip) {
			const filename = clipFilenameFromPath(video.path, id);
			if (filename) await deps.deleteClip(id, filename).catch((e) => console.warn("[home] suppression de l'extrait orphelin échouée:", e));
		}
		throw err;
	}
}

export interface DetxForm {
	parsed: unknown;
	name: string;
	location: string;
	setDefault: boolean;
	splitGap: number;
	splitShown: boolean;
}

/** A DETX file becomes a project: converted, written, registered. */
export async function importDetxFromHome(
	form: DetxForm,
	forced: boolean,
	importer: NonNullable<typeof homePorts.imports.detx>,
	deps: CreateDeps = createDeps()
): Promise<CreateOutcome & { stats?: Record<string, number> }> {
	const name = form.name.trim();
	const path = normalizeProjectFilePath(form.location || (await deps.suggest(name)));
	if (!forced && (await deps.exists(path))) return { kind: 'overwrite', path };
	const doc = await importer.convertToRezeruProject(form.parsed, name, { splitGapSeconds: form.splitShown ? form.splitGap : 0 });
	const id = deps.newId();
	doc.metadata.id = id;
	const files = await deps.createProjectFiles(name, id, doc, path);
	const folder = folderOf(files.userPath);
	if (form.setDefault && comparable(folder) !== comparable(deps.defaultFolder() ?? '')) deps.setDefaultFolder(folder);
	const total = doc.timeline?.totalDuration ?? 0;
	const row = await deps.createProject({
		id,
		name,
		path: files.userPath,
		appDataPath: files.appDataPath,
		lastOpened: deps.now(),
		duration: durationText(total),
		tracksCount: doc.timeline?.tracks?.length ?? 0,
		videoPath: doc.video?.source?.path ?? '',
		status: 'en-preparation'
	});
	return {
		kind: 'created',
		row,
		proxy: null,
		stats: {
			cuesCount: doc.phrases?.length ?? 0,
			rolesCount: doc.roles?.length ?? 0,
			tracksCount: doc.timeline?.tracks?.length ?? 0,
			durationSeconds: Math.round(total)
		}
	};
}
