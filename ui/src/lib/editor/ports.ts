// Services of other parts of the interface that the editor calls but does not own: the cloud
// projects and collaboration client, the home page's series, the media client (video loader,
// proxies, separation), the export settings and writers, the adaptation layout and the
// collaboration room; the shared video itself is read through playback/'s face. Each port has a
// default that behaves as "not present" (a local project, no series, no cloud, nothing to flush);
// the owning module plugs its implementation in with `setEditorPorts`.
import type { ProjectDocument } from '../document/types';
import { readable, type Readable } from 'svelte/store';

/** How a request to show the project's video ended ('missing': the file is not there). */
export type VideoShowOutcome = 'none' | 'unchanged' | 'loaded' | 'missing' | 'superseded' | 'failed';

export interface CloudPort {
	/** The cloud projects module is part of this build. */
	present(): boolean;
	/** Brings the cloud document down into the local files and the row (cloud projects only). */
	pullProject(projectId: string): Promise<void>;
	/** Marks the cloud service unreachable after a network failure. */
	markUnreachable(): void;
	isNetworkError(err: unknown): boolean;
	pushSavedProject(projectId: string, doc: ProjectDocument, options: { force: boolean }): Promise<void>;
	promote(projectId: string): Promise<void>;
	leaveShared(projectId: string): Promise<void>;
	deleteCloudProject(projectId: string): Promise<void>;
	renameCloudProject(projectId: string, name: string): Promise<void>;
}

export interface SeriesPort {
	/** Prepares the series of a project about to be installed; answers the undo of that preparation. */
	prepare(doc: ProjectDocument): Promise<() => void>;
	isSeriesProject(doc: ProjectDocument): boolean;
}

export interface MediaClientPort {
	/** Lets a finished separation of this project be picked up again. */
	resumeSeparation(projectId: string): void;
	clearSeparationBanner(): void;
	/** A proxy job is running for this source path. */
	proxyJobActive(sourcePath: string | null): boolean;
	/**
	 * The project the editor shows and its video path (null: none): a change of either loads the
	 * video. 'missing' when the file is not there.
	 */
	showVideo(projectId: string | null, path: string | null): Promise<VideoShowOutcome>;
	/** A file found again for the open project: it becomes the source and is loaded (throws on failure). */
	chooseVideo(path: string): Promise<void>;
	/** The editor shows no project any more. */
	forgetVideo(): void;
	/** The shared video element's frame counts while it plays; null without one or without the API. */
	playbackQuality(): { playing: boolean; dropped: number; total: number } | null;
	/** Frames per second the band drew during the last second. */
	timelineRate(): number;
	/** Anything that rules the proxy suggestion out now (a proxy, a job, a cloud stream…). */
	proxySuggestionBlocked(): boolean;
	showProxySuggestion(): void;
}

export interface ExportPresetPort {
	/** The default export preset chosen by the user, or null. */
	defaultPreset(): { id: string; preview?: Record<string, unknown>; timelineBgColor?: string } | null;
	applyPresetAppearance(preview: Record<string, unknown>): void;
}

export interface AdaptationLayoutPort {
	/** Asks the adaptation layout, when shown, to commit its pending text edit; false refuses. */
	commitPendingEdit(): boolean;
}

/** Collaboration state the editor page reads (a local project: none of it). */
export interface EditorCollabPort {
	isRealtime(): boolean;
	peerEditing(phraseIds: readonly string[]): string | null;
	realtimeUndo(): boolean;
	undo(): void;
	redo(): void;
	follow(): void;
	toggleSession(): void;
	call(): void;
}

/** The band time shift the menubar's "Décaler la rythmo" starts and ends (the band owns it). */
export interface BandShiftPort {
	active: Readable<boolean>;
	/** Starts a shift, or ends the running one keeping its offset. */
	toggle(): void;
	/** Ends a running shift; `keep` false puts the band back. */
	end(keep: boolean): void;
}

export interface EditorPorts {
	cloud: CloudPort;
	series: SeriesPort;
	media: MediaClientPort;
	exportPresets: ExportPresetPort;
	adaptationLayout: AdaptationLayoutPort;
	collab: EditorCollabPort;
	bandShift: BandShiftPort;
}

const absent = (what: string) => () => Promise.reject(new Error(`${what} n'est pas disponible.`));

function defaults(): EditorPorts {
	return {
		cloud: {
			present: () => false,
			pullProject: async () => {},
			markUnreachable: () => {},
			isNetworkError: () => false,
			pushSavedProject: async () => {},
			promote: absent('Le service cloud'),
			leaveShared: absent('Le service cloud'),
			deleteCloudProject: absent('Le service cloud'),
			renameCloudProject: absent('Le service cloud')
		},
		series: { prepare: async () => () => {}, isSeriesProject: () => false },
		media: {
			resumeSeparation: () => {},
			clearSeparationBanner: () => {},
			proxyJobActive: () => false,
			showVideo: async () => 'none',
			chooseVideo: async () => {},
			forgetVideo: () => {},
			playbackQuality: () => null,
			timelineRate: () => 0,
			proxySuggestionBlocked: () => true,
			showProxySuggestion: () => {}
		},
		exportPresets: { defaultPreset: () => null, applyPresetAppearance: () => {} },
		adaptationLayout: { commitPendingEdit: () => true },
		collab: {
			isRealtime: () => false,
			peerEditing: () => null,
			realtimeUndo: () => false,
			undo: () => {},
			redo: () => {},
			follow: () => {},
			toggleSession: () => {},
			call: () => {}
		},
		bandShift: { active: readable(false), toggle: () => {}, end: () => {} }
	};
}

export const editorPorts: EditorPorts = defaults();

/** Plugs in one or more services; unnamed ones keep what they had. */
export function setEditorPorts(next: { [K in keyof EditorPorts]?: Partial<EditorPorts[K]> }): void {
	for (const key of Object.keys(next) as Array<keyof EditorPorts>) {
		Object.assign(editorPorts[key], next[key]);
	}
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Back to the unfilled ports. */
	reset(): void {
		const d = defaults();
		for (const key of Object.keys(d) as Array<keyof EditorPorts>) editorPorts[key] = d[key] as never;
	}
};
