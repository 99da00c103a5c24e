// Services of other parts of the interface that the editor calls but does not own: the cloud
// projects and collaboration client, the home page's series, the export
// settings and writers, the adaptation layout, the collaboration room and the dubbing recorder;
// the video and the band's time shift are imported from playback/ and timeline/. Each port has a
// default that behaves as "not present" (a local project, no series, no cloud, nothing to flush);
// the owning module plugs its implementation in with `setEditorPorts`.
import { readable, type Readable } from 'svelte/store';
import type { ProjectDocument } from '../document/types';
import type { BandEditingPort } from '../timeline/cueLane';
import type { CollabPlaybackPort } from './page/collabPlayback';
import { unwired } from '../unwired';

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

export interface ExportPresetPort {
	/** The default export preset chosen by the user, or null. */
	defaultPreset(): { id: string; preview?: Record<string, unknown>; timelineBgColor?: string } | null;
	applyPresetAppearance(preview: Record<string, unknown>): void;
}

/** What the page shows of the adaptation: a version edited, beside the VO, or the start card. */
export interface AdaptationView {
	active: boolean;
	compare: boolean;
	start: boolean;
}

export interface AdaptationLayoutPort {
	/** Asks the adaptation layout, when shown, to commit its pending text edit; false refuses. */
	commitPendingEdit(): boolean;
	view: Readable<AdaptationView>;
	/** The switch's "Adaptation": the version beside the VO (the start card without a version). */
	enter(): void;
	/** The switch's "Édition" while adapting: back to the VO. */
	leave(): boolean;
	/** The port the edit layout's band works through while a version is edited alone. */
	editLayoutPort(): BandEditingPort | null;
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

/** The dubbing workspace's recorder, as the page's keys need it. */
export interface DubbingPort {
	/** A take records now: Escape reaches the workspace only then. */
	isRecording(): boolean;
}

/** The importers, as the menu's "Ouvrir…" hands them a DETX file. */
export interface EditorImportsPort {
	importDetx(path: string): void;
}

/** The shared playback of a collaboration room (following someone, a playback session); none without it. */
export interface CollabPlaybackSection {
	session: CollabPlaybackPort | null;
}

export interface EditorPorts {
	cloud: CloudPort;
	series: SeriesPort;
	exportPresets: ExportPresetPort;
	adaptationLayout: AdaptationLayoutPort;
	collab: EditorCollabPort;
	dubbing: DubbingPort;
	imports: EditorImportsPort;
	collabPlayback: CollabPlaybackSection;
}


function defaults(): EditorPorts {
	return {
		cloud: {
			present: () => false,
			pullProject: async () => {},
			markUnreachable: () => {},
			isNetworkError: () => false,
			pushSavedProject: async () => {},
			promote: unwired('editorPorts.cloud.promote'),
			leaveShared: unwired('editorPorts.cloud.leaveShared'),
			deleteCloudProject: unwired('editorPorts.cloud.deleteCloudProject'),
			renameCloudProject: unwired('editorPorts.cloud.renameCloudProject')
		},
		series: { prepare: async () => () => {}, isSeriesProject: () => false },
		exportPresets: { defaultPreset: () => null, applyPresetAppearance: () => {} },
		adaptationLayout: {
			commitPendingEdit: () => true,
			view: readable({ active: false, compare: false, start: false }),
			enter: () => {},
			leave: () => true,
			editLayoutPort: () => null
		},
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
		dubbing: { isRecording: () => false },
		imports: { importDetx: unwired('editorPorts.imports.importDetx') },
		collabPlayback: { session: null }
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
