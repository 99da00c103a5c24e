// What the project store needs of the floors above it (collaboration, playback, the band, the
// importers, the export dialog, the archive, the shell's notices). Where "not present" is a real
// state (no collaboration, a local project, no video element yet) the default says so; the
// importers' and the archive's calls have no such state, so a wiring left out throws (see
// `unwired`). The preferences and the analytics queue sit on this floor: their defaults are the
// modules themselves, kept as members so a test can hand the store other values.
import { get } from 'svelte/store';
import { cutNearestFraction } from '../document/graphemes';
import type { ProjectDocument } from '../document/types';
import { recordEvent } from './analyticsSink';
import { appPreferences, clampSignDuration } from './preferences';
import { unwired } from '../unwired';

export interface RealtimeShiftHandler {
	preview(offset: number): void;
	finish(keep: boolean): void;
}

export type RealtimeShiftCallback = (update: { offset: number; minOffset?: number; maxOffset?: number }) => void;

export interface CollaborationPort {
	/** The user may only view the open project. */
	isReadOnly(): boolean;
	isCloudProject(projectId: string): boolean;
	/** Throws `AdaptationError` ACCESS_DENIED when the adaptation may not be edited. */
	assertAdaptationAccess(project: ProjectDocument): void;
	/** Told on every change of the open project whether it is multilingual. */
	setMultilingual(multilingual: boolean): void;
	/** Schedules the upload of a cloud project's media. */
	kickCloudMedia(project: ProjectDocument): void;
	/** false refuses the shift; null shifts locally; a handler shares it with the room. */
	realtimeShiftHandler(projectId: string, fps: number, callback: RealtimeShiftCallback): RealtimeShiftHandler | false | null;
}

export interface AdaptationWorkspacePort {
	isActive(): boolean;
	reconcile(project: ProjectDocument | null): void;
	reset(): void;
}

/** The shared video as playback/'s face shows it (the store sits below playback; app/ fills this). */
export interface SharedVideoPort {
	/** Time of the shared video element, or null when there is none. */
	currentTime(): number | null;
	seek(time: number): void;
	play(): void;
	/** Clears the player state before another project is displayed. */
	reset(): void;
}

export interface StorePreferences {
	defaultVolume: number;
	newProjectsBoldByDefault: boolean;
	preRollSec: number;
	postRollSec: number;
	defaultSignDurationSec: number;
	playbackSpeedPresets: number[];
}

export interface PreferencesPort {
	get(): StorePreferences;
}

export interface AnalyticsPort {
	track(name: string, properties?: Record<string, unknown>): void;
}

export interface NoticePort {
	/** Shows a failure to the user (the history's refused undo, for instance). */
	error(message: string): void;
}

/** The shell's side of the account, for the sign-in flow (the shell sits above the store). */
export interface AccountPort {
	showNotice(message: string, kind: 'info' | 'error'): void;
	/** Drops everything the signed-in account had (caches, inbox, streams). */
	clearAccountState(): void;
}

export interface BandViewPort {
	/** Band resolution scale of the editor (1 where nothing adapts it). */
	resolutionScale(): number;
}

export interface TextStyle {
	italic: boolean;
	bold: boolean;
	fontSize: number;
	fontFamily: string;
}

export interface TextMeasurePort {
	/** Where a text drawn in this style is cut (between whole characters) at a fraction of its width. */
	indexAtFraction(text: string, style: TextStyle, fraction: number): number;
}

export interface ImportPort {
	mergeDialogueDraft(
		project: ProjectDocument,
		draft: unknown,
		options: { allowDurationExtension: boolean }
	): ProjectDocument | Promise<ProjectDocument>;
}

export interface ExportChoicesPort {
	/** Sets the export dialog's per-project choices back; called when a project is installed. */
	resetProjectChoices(): void;
}

export interface ArchiveProgress {
	phase: string;
	currentBytes: number;
	totalBytes: number;
}

/** The home page's archive client and project duplication (used by the opened-files flow). */
export interface HomeImportsPort {
	importProjectArchive(args: { archivePath: string; destDir: string; projectId: string }): Promise<{
		projectPath: string;
		videoPath?: string | null;
		[key: string]: unknown;
	}>;
	beginArchiveOp(operation: 'import' | 'export', archiveName: string): void;
	archiveProgress(progress: ArchiveProgress): void;
	finishArchiveOp(success: boolean, message?: string): void;
	duplicateProject(args: {
		sourceData: ProjectDocument;
		sourceUserPath: string;
		sourceId: string;
		source: string;
		sourceSeriesId: string | null;
	}): Promise<{ project: Record<string, unknown> & { id: string; name: string }; assetsCopied: boolean }>;
}

export interface StorePorts {
	collaboration: CollaborationPort;
	adaptationWorkspace: AdaptationWorkspacePort;
	sharedVideo: SharedVideoPort;
	preferences: PreferencesPort;
	analytics: AnalyticsPort;
	notices: NoticePort;
	account: AccountPort;
	bandView: BandViewPort;
	textMeasure: TextMeasurePort;
	imports: ImportPort;
	exportChoices: ExportChoicesPort;
	homeImports: HomeImportsPort;
}

export const DEFAULT_STORE_PREFERENCES: StorePreferences = {
	defaultVolume: 100,
	newProjectsBoldByDefault: false,
	preRollSec: 2,
	postRollSec: 2,
	defaultSignDurationSec: 0.5,
	playbackSpeedPresets: [0.5, 0.75, 1, 1.25, 1.5]
};

/** The store's values of the preferences, as the preferences file holds them now. */
function currentStorePreferences(): StorePreferences {
	const p = get(appPreferences);
	return {
		defaultVolume: p.defaultVolume,
		newProjectsBoldByDefault: p.newProjectsBoldByDefault,
		preRollSec: p.preRollSec,
		postRollSec: p.postRollSec,
		defaultSignDurationSec: clampSignDuration(p.defaultSignDurationSec),
		playbackSpeedPresets: [...p.playbackSpeedPresets]
	};
}

function defaults(): StorePorts {
	return {
		collaboration: {
			isReadOnly: () => false,
			isCloudProject: () => false,
			assertAdaptationAccess: () => {},
			setMultilingual: () => {},
			kickCloudMedia: () => {},
			realtimeShiftHandler: () => null
		},
		adaptationWorkspace: { isActive: () => false, reconcile: () => {}, reset: () => {} },
		sharedVideo: { currentTime: () => null, seek: () => {}, play: () => {}, reset: () => {} },
		preferences: { get: currentStorePreferences },
		analytics: { track: (name, props) => recordEvent(name, props) },
		notices: { error: (message) => console.error('[project-store]', message) },
		account: {
			showNotice: (message) => console.info('[auth]', message),
			clearAccountState: () => {}
		},
		bandView: { resolutionScale: () => 1 },
		// Without a drawn font every character is taken as equally wide.
		textMeasure: { indexAtFraction: (text, _style, fraction) => cutNearestFraction(text, fraction) },
		imports: { mergeDialogueDraft: unwired('imports.mergeDialogueDraft') },
		exportChoices: { resetProjectChoices: () => {} },
		homeImports: {
			importProjectArchive: unwired('homeImports.importProjectArchive'),
			beginArchiveOp: () => {},
			archiveProgress: () => {},
			finishArchiveOp: () => {},
			duplicateProject: unwired('homeImports.duplicateProject')
		}
	};
}

export const ports: StorePorts = defaults();

/** Plugs in one or more services; unnamed ones keep what they had. */
export function setStorePorts(next: { [K in keyof StorePorts]?: Partial<StorePorts[K]> }): void {
	for (const key of Object.keys(next) as Array<keyof StorePorts>) {
		Object.assign(ports[key], next[key]);
	}
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Back to the "not present" defaults. */
	reset(): void {
		const d = defaults();
		for (const key of Object.keys(d) as Array<keyof StorePorts>) {
			ports[key] = d[key] as never;
		}
	}
};
