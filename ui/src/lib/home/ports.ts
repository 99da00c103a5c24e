// Services of other parts of the interface that the home page calls. Each has a default that
// behaves as "not present": no cloud service (no cloud rows, its menu items hidden), no project
// loader (opening answers an error), no settings, preferences or About dialog (their entries
// hidden), no video import dialog. The owning module fills its port with `setHomePorts`.
import { readable, writable, type Readable, type Writable } from 'svelte/store';
import type { Component } from 'svelte';
import { invoke } from '../ipc';
import type { ProjectDocument } from '../document/types';
import type { VideoChoice } from '../playback/projectVideo';
import type { ProjectRecord } from '../state/projectsDatabase';
import { shellPorts, type ProjectLoadingState } from '../shell/ports';

const absent = (what: string) => () => Promise.reject(new Error(`${what} n'est pas disponible.`));

export type HomeLoadingState = ProjectLoadingState & { source?: string };

export interface HomeEditorPort {
	openProjectById(id: string, options?: { isNewProject?: boolean }): Promise<void>;
	loadingState: Readable<HomeLoadingState>;
	renameProject(row: ProjectRecord, name: string): Promise<void>;
	setProjectStatus(row: ProjectRecord, key: string): Promise<void>;
	deleteProjectCompletely(row: ProjectRecord): Promise<void>;
	/** Answers whether the local clean-up failed. */
	leaveSharedProject(row: ProjectRecord): Promise<boolean>;
	restoreVersionFromHome(projectId: string, backupPath: string): Promise<void>;
	saveProject(): Promise<void>;
}

export interface CloudMember {
	userId: string;
	name?: string | null;
	email?: string | null;
	image?: string | null;
	role?: string;
}

export interface CloudSyncState {
	cloudIds: Set<string>;
	roleById: Record<string, string>;
	cloudReachable: boolean;
}

export interface HomeCloudPort {
	/** false: no cloud service at all. */
	available: boolean;
	cloudSync: Readable<CloudSyncState>;
	cloudListRevision: Readable<number>;
	refreshCloudList(): Promise<void>;
	catchUpThumbnails(ids: string[]): Promise<void>;
	isCloudProject(id: string): boolean;
	isProjectOwner(id: string): boolean;
	members(projectId: string): Promise<CloudMember[]>;
	promoteProjectToCloud(doc: ProjectDocument): Promise<void>;
	demoteProjectFromCloud(id: string): Promise<void>;
	uploadCloudThumbnailIfOwner(id: string): Promise<void>;
	downloadCloudThumbnail(id: string): Promise<boolean>;
	/** The notifications inbox button, or null. */
	inboxButton: Component | null;
	/** The presentation link dialog (props: open, project), or null. */
	publicShareDialog: Component<any> | null;
	/** The read-only context of a cloud role for the settings dialog. */
	setReadOnlyRole(role: string | null): void;
}

export interface VideoImportResult {
	path: string;
	clip: null | { originalPath: string; startSec: number; endSec: number };
	generateProxy: boolean;
	/** What the import dialog learnt about the file (its probe and playback answer), passed on as it is. */
	probe?: VideoChoice['probe'];
	resolution?: VideoChoice['resolution'];
}

export interface HomeMediaPort {
	mediaUrlForPath(path: string): Promise<string>;
	resolveLocalOriginalPath(doc: ProjectDocument): Promise<string | null>;
	resolutionScaleAuto: Readable<number>;
	/** Opens the video import dialog; null when cancelled. */
	importVideo: ((projectId: string, videoPath: string) => Promise<VideoImportResult | null>) | null;
	isVideoPath(path: string): boolean;
	/** Hands the new project's video choice to the video owner before the project opens. */
	handOverVideo(projectId: string, choice: VideoImportResult): void;
}

export interface DetxImporter {
	parseDetxFile(path: string): Promise<unknown>;
	convertToRezeruProject(parsed: unknown, name: string, options: { splitGapSeconds: number }): ProjectDocument | Promise<ProjectDocument>;
	hasSplitCandidates(parsed: unknown): boolean;
	defaultSplitGapSeconds: number;
	isValidPause(gap: number): boolean;
	/** The split control (props: idPrefix, value bindable), or null. */
	splitOptions: Component<any> | null;
}

export interface HomeImportsPort {
	/** The DETX importer, or null (the DETX items are hidden). */
	detx: DetxImporter | null;
}

export interface HomeDialogsPort {
	/** The project settings dialog (props: open, section, onclose), or null. */
	projectSettings: Component<any> | null;
	openPreferences: (() => void) | null;
	openAbout: (() => void) | null;
	openWhatsNew: (() => void) | null;
}

export interface HomePorts {
	editor: HomeEditorPort;
	cloud: HomeCloudPort;
	media: HomeMediaPort;
	dialogs: HomeDialogsPort;
	imports: HomeImportsPort;
}

let mediaBase: Promise<string> | null = null;

/** The loopback media server's address of a local file. */
async function defaultMediaUrl(path: string): Promise<string> {
	mediaBase ??= invoke<string>('get_media_server_url').catch((err) => {
		mediaBase = null;
		throw err;
	});
	const base = (await mediaBase).replace(/\/+$/, '');
	return `${base}${path.split('/').map(encodeURIComponent).join('/')}`;
}

const VIDEO_EXTENSIONS = ['mp4', 'mov', 'mkv', 'avi', 'webm', 'm4v', 'mxf', 'mpg', 'mpeg', 'ts', 'wmv'];

/** The per-project thumbnail refresh counts (missing = 0). */
export const thumbnailRefresh: Writable<Record<string, number>> = writable({});
export const bumpThumbnailRefresh = (id: string) => thumbnailRefresh.update((m) => ({ ...m, [id]: (m[id] ?? 0) + 1 }));

function defaults(): HomePorts {
	return {
		editor: {
			// Without the project loader the editor route opens on the row's id.
			openProjectById: async (id) => {
				const { goto } = await import('$app/navigation');
				await goto(`/rezeru/${encodeURIComponent(id)}/edit`);
			},
			loadingState: shellPorts.projectLoading.state,
			renameProject: absent('Le renommage de projet'),
			setProjectStatus: absent('Le changement de statut'),
			deleteProjectCompletely: absent('La suppression de projet'),
			leaveSharedProject: absent('Le partage de projet'),
			restoreVersionFromHome: absent('La restauration de version'),
			saveProject: absent("L'enregistrement du projet")
		},
		cloud: {
			available: false,
			cloudSync: readable({ cloudIds: new Set<string>(), roleById: {}, cloudReachable: false }),
			cloudListRevision: readable(0),
			refreshCloudList: async () => {},
			catchUpThumbnails: async () => {},
			isCloudProject: () => false,
			isProjectOwner: () => true,
			members: async () => [],
			promoteProjectToCloud: absent('Le cloud'),
			demoteProjectFromCloud: absent('Le cloud'),
			uploadCloudThumbnailIfOwner: async () => {},
			downloadCloudThumbnail: async () => false,
			inboxButton: null,
			publicShareDialog: null,
			setReadOnlyRole: () => {}
		},
		media: {
			mediaUrlForPath: defaultMediaUrl,
			resolveLocalOriginalPath: async (doc) => {
				const path = doc.video?.source?.path;
				if (!path) return null;
				return (await invoke<boolean>('plugin:fs|exists', { path }).catch(() => false)) ? path : null;
			},
			resolutionScaleAuto: readable(1),
			importVideo: null,
			isVideoPath: (path) => VIDEO_EXTENSIONS.includes(path.slice(path.lastIndexOf('.') + 1).toLowerCase()),
			handOverVideo: () => {}
		},
		dialogs: { projectSettings: null, openPreferences: null, openAbout: null, openWhatsNew: null },
		imports: { detx: null }
	};
}

export const homePorts: HomePorts = defaults();

export function setHomePorts(next: { [K in keyof HomePorts]?: Partial<HomePorts[K]> }): void {
	for (const key of Object.keys(next) as Array<keyof HomePorts>) Object.assign(homePorts[key], next[key]);
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Back to the unfilled ports. */
	reset(): void {
		const d = defaults();
		for (const key of Object.keys(d) as Array<keyof HomePorts>) homePorts[key] = d[key] as never;
		thumbnailRefresh.set({});
	}
};
