// The export settings file: its shape, its defaults and the migration of older files, as pure
// functions (the store in exportSettings.ts reads, writes and publishes it).
import { normalizeRangesByProject, type ExportRange } from './range';

const APPEARANCE_VERSION = 5;

export interface Watermark {
	enabled?: boolean;
	imageData?: string;
	xPct?: number;
	yPct?: number;
	widthPct?: number;
	opacity?: number;
	[key: string]: unknown;
}

export interface ExportAppearance {
	previewBgColor: string;
	previewTimelineBgColor: string;
	previewVideoBgColor: string;
	previewVideoBgMode: string;
	previewOverlayBand: boolean;
	previewShowTicks: boolean;
	previewShowTrackNames: boolean;
	previewShowRoleBadge: boolean;
	previewRoleBadgeMode: string;
	previewPlayheadColor: string;
	previewPlayheadPosition: number | string;
	previewPlayheadWidth: number;
	previewShowLoops: boolean;
	previewShowBookmarks: boolean;
	previewTimelinePosition: string;
	previewTimelineOffset: number;
	previewLaneScale: number;
	previewZoom: number;
	previewVideoFormat: string;
	bandMarkerStyle?: unknown;
	previewWatermark?: Watermark | null;
	[key: string]: unknown;
}

export interface ExportOptions {
	exportMode: string;
	selectedLoopIds: string[];
	loopPreRollSec: number;
	loopPostRollSec: number;
	selectedTrackIds: string[];
	videoQuality: string;
	videoFps: number;
	videoEncoder: string;
	videoVolume: number;
	pngScale: number;
	pngTransparent: boolean;
	srtRolePrefix: boolean;
	audioFormat: string;
	subtitleFormat: string;
	croisilleFormat: string;
	[key: string]: unknown;
}

export interface LastUsed {
	type: string;
	category: string;
	format: string;
	quality: string;
	options: ExportOptions;
	[key: string]: unknown;
}

export interface ExportSettings {
	appearance: ExportAppearance;
	lastUsed: LastUsed;
	lastOutputFolder: string | null;
	_bootstrappedFromProject: boolean;
	_appearanceVersion: number;
	rangesByProject: Record<string, ExportRange>;
}

export function defaultAppearance(): ExportAppearance {
	return {
		previewBgColor: '#0d0e14',
		previewTimelineBgColor: '#0d0e14',
		previewVideoBgColor: '#000000',
		previewVideoBgMode: 'blur',
		previewOverlayBand: false,
		previewShowTicks: false,
		previewShowTrackNames: false,
		previewShowRoleBadge: true,
		previewRoleBadgeMode: 'smart',
		previewPlayheadColor: '#8b5cf6',
		previewPlayheadPosition: 25,
		previewPlayheadWidth: 4,
		previewShowLoops: false,
		previewShowBookmarks: false,
		previewTimelinePosition: 'bottom',
		previewTimelineOffset: 0,
		previewLaneScale: 2,
		previewZoom: 2,
		previewVideoFormat: '16:9'
	};
}

function defaultOptions(): ExportOptions {
	return {
		exportMode: 'whole',
		selectedLoopIds: [],
		loopPreRollSec: 2,
		loopPostRollSec: 2,
		selectedTrackIds: [],
		videoQuality: 'high',
		videoFps: 60,
		videoEncoder: 'auto',
		videoVolume: 1,
		pngScale: 3,
		pngTransparent: false,
		srtRolePrefix: true,
		audioFormat: 'wav',
		subtitleFormat: 'srt',
		croisilleFormat: 'rtf'
	};
}

function defaultLastUsed(): LastUsed {
	return { type: 'video', category: 'video', format: '16:9', quality: 'high', options: defaultOptions() };
}

export function defaultExportSettings(): ExportSettings {
	return {
		appearance: defaultAppearance(),
		lastUsed: defaultLastUsed(),
		lastOutputFolder: null,
		_bootstrappedFromProject: false,
		_appearanceVersion: APPEARANCE_VERSION,
		rangesByProject: {}
	};
}

// Every category the export dialog offers, "roles" (the actors' documents) among them: one left
// out here would be forgotten at the next start.
const CATEGORIES = new Set(['video', 'image', 'audio', 'detx', 'srt', 'rtf', 'roles']);
const MODES = new Set(['whole', 'loops', 'range']);
const OLD_OPTION_KEYS = ['exportByLoops', 'exportByCharacter', 'limitToInOut'];

export const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const copy = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

/** The options' export mode once the old names and unknown values are mapped. */
function migrateExportMode(mode: unknown, selectedLoopIds: unknown, allowed: ReadonlySet<string> = MODES): string {
	if (mode === 'inout' && allowed.has('range')) return 'range';
	if (typeof mode === 'string' && allowed.has(mode)) return mode;
	return Array.isArray(selectedLoopIds) && selectedLoopIds.length > 0 ? 'loops' : 'whole';
}

/** Old option keys out; the role selection becomes the track selection. Answers the moved video format. */
function migrateOptions(options: Record<string, unknown>): unknown {
	for (const k of OLD_OPTION_KEYS) delete options[k];
	const videoFormat = options.videoFormat;
	delete options.videoFormat;
	if (Array.isArray(options.selectedRoleIds) && !Array.isArray(options.selectedTrackIds)) options.selectedTrackIds = [];
	delete options.selectedRoleIds;
	return videoFormat;
}

/** A text playhead position of an old file or preset as a percentage. */
export function playheadFromText(value: string, withEnd: boolean): number {
	if (value === 'center') return 50;
	if (withEnd && value === 'end') return 83;
	return 17;
}

const DROPPED_BELOW_5 = [
	'previewVideoBgMode',
	'previewOverlayBand',
	'previewShowTicks',
	'previewShowTrackNames',
	'previewShowRoleBadge',
	'previewPlayheadPosition',
	'previewPlayheadWidth'
];

/**
 * The settings as read from a file (already parsed): old keys renamed or dropped, defaults for
 * everything missing, the version brought to the current one. Never throws on a record.
 */
export function migrateExportSettings(raw: Record<string, unknown>): ExportSettings {
	const file = copy(raw);
	const lastUsedIn = isRecord(file.lastUsed) ? file.lastUsed : {};
	const optionsIn = isRecord(lastUsedIn.options) ? lastUsedIn.options : {};
	const movedVideoFormat = migrateOptions(optionsIn);

	const appearanceIn = isRecord(file.appearance) ? file.appearance : {};
	if (appearanceIn.previewShowTrackNames === undefined && 'previewShowCharacterNames' in appearanceIn) {
		appearanceIn.previewShowTrackNames = appearanceIn.previewShowCharacterNames;
	}
	delete appearanceIn.previewShowCharacterNames;
	if (typeof appearanceIn.previewPlayheadPosition === 'string') {
		appearanceIn.previewPlayheadPosition = playheadFromText(appearanceIn.previewPlayheadPosition, false);
	}

	const version = typeof file._appearanceVersion === 'number' && Number.isFinite(file._appearanceVersion) ? file._appearanceVersion : 0;
	if (version < 2) delete appearanceIn.previewLaneScale;
	if (version < 3) delete appearanceIn.previewZoom;
	if (version < 4 && appearanceIn.previewVideoFormat === undefined && movedVideoFormat !== undefined) {
		appearanceIn.previewVideoFormat = movedVideoFormat;
	}
	if (version < 5) for (const k of DROPPED_BELOW_5) delete appearanceIn[k];

	const options = { ...defaultOptions(), ...optionsIn } as ExportOptions;
	options.exportMode = migrateExportMode(options.exportMode, options.selectedLoopIds);
	const lastUsed = { ...defaultLastUsed(), ...lastUsedIn, options } as LastUsed;
	if (typeof lastUsed.category !== 'string' || !CATEGORIES.has(lastUsed.category)) {
		lastUsed.category = lastUsed.type === 'rezeru' ? 'image' : 'video';
	}
	return {
		appearance: { ...defaultAppearance(), ...appearanceIn } as ExportAppearance,
		lastUsed,
		lastOutputFolder: typeof file.lastOutputFolder === 'string' ? file.lastOutputFolder : null,
		_bootstrappedFromProject: file._bootstrappedFromProject === true,
		_appearanceVersion: APPEARANCE_VERSION,
		rangesByProject: normalizeRangesByProject(file.rangesByProject)
	};
}

const LEGACY_TEXT_KEYS = ['previewBgColor', 'previewTimelineBgColor', 'previewVideoBgColor', 'previewPlayheadColor'];
const LEGACY_BOOL_KEYS = ['previewOverlayBand', 'previewShowTicks'];
const LEGACY_NUMBER_KEYS = ['previewTimelineOffset', 'previewLaneScale', 'previewZoom'];

/** The settings taken over from the export part of an old project document. */
export function settingsFromLegacyProject(legacy: Record<string, unknown>, current: ExportSettings): ExportSettings {
	const appearance = defaultAppearance();
	for (const k of LEGACY_TEXT_KEYS) if (typeof legacy[k] === 'string') appearance[k] = legacy[k];
	for (const k of LEGACY_BOOL_KEYS) if (typeof legacy[k] === 'boolean') appearance[k] = legacy[k];
	for (const k of LEGACY_NUMBER_KEYS) if (typeof legacy[k] === 'number' && Number.isFinite(legacy[k])) appearance[k] = legacy[k];
	const names = typeof legacy.previewShowTrackNames === 'boolean' ? legacy.previewShowTrackNames : legacy.previewShowCharacterNames;
	if (typeof names === 'boolean') appearance.previewShowTrackNames = names;
	const playhead = legacy.previewPlayheadPosition;
	if (typeof playhead === 'number' && Number.isFinite(playhead)) appearance.previewPlayheadPosition = playhead;
	else if (playhead === 'start') appearance.previewPlayheadPosition = 17;
	else if (playhead === 'center') appearance.previewPlayheadPosition = 50;
	if (legacy.previewTimelinePosition === 'top' || legacy.previewTimelinePosition === 'bottom') {
		appearance.previewTimelinePosition = legacy.previewTimelinePosition;
	}

	const lastUsedIn = isRecord(legacy.lastUsed) ? copy(legacy.lastUsed) : {};
	const optionsIn = isRecord(lastUsedIn.options) ? lastUsedIn.options : {};
	const movedVideoFormat = migrateOptions(optionsIn);
	if (typeof movedVideoFormat === 'string') appearance.previewVideoFormat = movedVideoFormat;
	const options = { ...defaultOptions(), ...optionsIn } as ExportOptions;
	if (optionsIn.videoFps === undefined) options.videoFps = 60;
	if (optionsIn.videoEncoder === undefined) options.videoEncoder = 'auto';
	if (options.outputFormat === 'pdf') options.outputFormat = 'rtf';
	if (!Array.isArray(options.selectedLoopIds)) options.selectedLoopIds = [];
	if (!Array.isArray(options.selectedTrackIds)) options.selectedTrackIds = [];
	options.exportMode = migrateExportMode(options.exportMode, options.selectedLoopIds, new Set(['whole', 'loops']));
	const lastUsed = { ...defaultLastUsed(), ...lastUsedIn, options } as LastUsed;
	if (lastUsed.outputFormat === 'pdf') lastUsed.outputFormat = 'rtf';
	if (typeof lastUsed.category !== 'string' || !CATEGORIES.has(lastUsed.category)) {
		lastUsed.category = lastUsed.type === 'rezeru' ? 'image' : 'video';
	}
	return {
		appearance,
		lastUsed,
		lastOutputFolder: typeof legacy.outputFolder === 'string' ? legacy.outputFolder : null,
		_bootstrappedFromProject: true,
		_appearanceVersion: APPEARANCE_VERSION,
		rangesByProject: { ...current.rangesByProject }
	};
}
