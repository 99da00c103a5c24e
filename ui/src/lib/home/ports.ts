// What the home page reads of the modules under it: the editor's project life, the cloud
// projects and members, playback's media, the DETX importer, the settings, preferences, About
// and what's-new dialogs. All sit on floors below; the page reaches them through this one object
// so that its tests can hand it others (`testing.setPorts`).
import { derived, type Readable, type Writable, writable } from 'svelte/store';
import type { Component } from 'svelte';
import type { ProjectDocument } from '../document/types';
import { resolutionScaleAuto } from '../band/resolutionScale';
import { downloadCloudThumbnail, downloadMissingThumbnails, refreshCloudThumbnail } from '../cloud/cloudThumbnailsWaveforms';
import { cloudListRevision, cloudSync, isCloud, isProjectOwner, promoteProjectToCloud, refreshCloudList, removeFromCloud } from '../cloud/cloudSync';
import { membersOf } from '../cloud/memberCaches';
import NotificationInboxButton from '../cloud/components/NotificationInboxButton.svelte';
import PresentationLinkDialog from '../cloud/components/PresentationLinkDialog.svelte';
import { deleteProjectCompletely, leaveSharedProject, renameProject, setProjectStatus } from '../editor/library';
import { projectLoadingState, requestOpenProject, requestRestoreFromSnapshot, type LoadingState } from '../editor/projectLoading';
import { saveProject } from '../editor/saves';
import { convertDetx, detxImporter, detxWarningsNotice, hasSplitCandidates, isValidPause, type DetxData } from '../imports/detx';
import { isVideoPath } from '../imports/video';
import { mediaUrlForPathAsync } from '../playback/mediaUrls';
import type { VideoChoice } from '../playback/projectVideo';
import { projectVideo } from '../playback/projectVideo';
import { resolveLocalOriginalPath } from '../playback/waveformSource';
import { openAbout, openPreferences } from '../preferences/sections';
import { showNotice } from '../shell/notices';
import type { ProjectLoadingState } from '../shell/ports';
import { whatsNewRequest } from '../shell/whatsNew';
import { resolveAvatarUrl } from '../state/accountService';
import type { ProjectRecord } from '../state/projectsDatabase';
import DetxSplitControl from './components/DetxSplitControl.svelte';
import HomeProjectSettings from './components/HomeProjectSettings.svelte';
import { requestVideoImport } from './videoImportRequest';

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

/** The per-project thumbnail refresh counts (missing = 0). */
export const thumbnailRefresh: Writable<Record<string, number>> = writable({});
export const bumpThumbnailRefresh = (id: string) => thumbnailRefresh.update((m) => ({ ...m, [id]: (m[id] ?? 0) + 1 }));

/** The loader's state in the home's shape: an error names where it came from. */
function homeLoadingState(s: LoadingState): HomeLoadingState {
	switch (s.phase) {
		case 'idle':
			return { phase: 'idle' };
		case 'error':
			return { phase: 'error', projectId: s.projectId, message: s.message, source: s.source };
		case 'missing-file':
			return { phase: s.phase, projectId: s.projectId, projectName: s.projectName, recordedPath: s.recordedPath, hasBackup: s.hasBackup };
		case 'recovery':
			return { phase: s.phase, projectId: s.projectId, projectName: s.projectName, candidate: s.candidate };
		default:
			return { phase: s.phase, projectId: s.projectId, projectName: s.projectName };
	}
}

/** The home's save of the settings it edited; a cancelled file dialog is not a success. */
async function saveFromHome(): Promise<void> {
	if (!(await saveProject())) throw new Error("L'enregistrement a été annulé.");
}

const detx: DetxImporter = {
	parseDetxFile: (path) => detxImporter.parseDetxFile(path),
	convertToRezeruProject: (parsed, name, options) => {
		const { document, warnings } = convertDetx(parsed as DetxData, name, options);
		const left = detxWarningsNotice(warnings);
		if (left) showNotice(left, 'warn', 12000);
		return document;
	},
	hasSplitCandidates: (parsed) => hasSplitCandidates((parsed as DetxData | null)?.lines ?? []),
	defaultSplitGapSeconds: detxImporter.defaultSplitGapSeconds,
	isValidPause: (gap) => isValidPause(gap),
	splitOptions: DetxSplitControl
};

function defaults(): HomePorts {
	return {
		editor: {
			openProjectById: (id, options) => requestOpenProject(id, { isNewProject: options?.isNewProject }),
			loadingState: derived(projectLoadingState, homeLoadingState),
			renameProject: (row, name) => renameProject(row, name),
			setProjectStatus: (row, key) => setProjectStatus(row, key),
			deleteProjectCompletely: (row) => deleteProjectCompletely(row),
			leaveSharedProject: async (row) => (await leaveSharedProject(row)).localCleanupFailed,
			restoreVersionFromHome: (projectId, backupPath) => requestRestoreFromSnapshot(projectId, backupPath),
			saveProject: saveFromHome
		},
		cloud: {
			available: true,
			cloudSync,
			cloudListRevision: derived(cloudListRevision, (r) => r.n),
			refreshCloudList: () => refreshCloudList(),
			catchUpThumbnails: (ids) => downloadMissingThumbnails(ids),
			isCloudProject: (id) => isCloud(id),
			isProjectOwner: (id) => isProjectOwner(id),
			members: async (projectId) =>
				(await membersOf(projectId)).map((m) => ({ userId: m.userId, name: m.name, email: m.email ?? null, image: resolveAvatarUrl(m.avatarUrl), role: m.role })),
			promoteProjectToCloud: (doc) => promoteProjectToCloud(doc),
			demoteProjectFromCloud: (id) => removeFromCloud(id),
			uploadCloudThumbnailIfOwner: (id) => refreshCloudThumbnail(id),
			downloadCloudThumbnail: (id) => downloadCloudThumbnail(id),
			inboxButton: NotificationInboxButton,
			publicShareDialog: PresentationLinkDialog,
			// No cloud role narrows the settings opened from the home page.
			setReadOnlyRole: () => {}
		},
		media: {
			mediaUrlForPath: mediaUrlForPathAsync,
			resolveLocalOriginalPath: (doc) => resolveLocalOriginalPath(doc),
			resolutionScaleAuto,
			importVideo: requestVideoImport,
			isVideoPath,
			handOverVideo: (projectId, choice) => projectVideo.handOver(projectId, choice)
		},
		dialogs: {
			projectSettings: HomeProjectSettings,
			openPreferences: () => openPreferences(),
			openAbout: () => openAbout(),
			openWhatsNew: () => whatsNewRequest.set({ open: true })
		},
		imports: { detx }
	};
}

export const homePorts: HomePorts = defaults();

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the page other modules than the real ones (unnamed members keep what they had). */
	setPorts(next: { [K in keyof HomePorts]?: Partial<HomePorts[K]> }): void {
		for (const key of Object.keys(next) as Array<keyof HomePorts>) Object.assign(homePorts[key], next[key]);
	},
	/** Back to the unfilled ports. */
	reset(): void {
		const d = defaults();
		for (const key of Object.keys(d) as Array<keyof HomePorts>) homePorts[key] = d[key] as never;
		thumbnailRefresh.set({});
	}
};
