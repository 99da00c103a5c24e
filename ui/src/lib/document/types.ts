// Shapes of the `.rezeru` project document. Every list and record here is
// treated as immutable once it sits in the project store: edits build new
// objects along the changed path, so history snapshots can share the rest.

export type IsoDate = string;

export interface Run {
	start: number;
	end: number;
	bold?: true;
	italic?: true;
	underline?: true;
}

export interface Segment {
	text: string;
	startTime: number;
	endTime: number;
	runs?: Run[];
	/** Whole-segment styles of older files; read only when `runs` is absent. */
	bold?: boolean;
	italic?: boolean;
	underline?: boolean;
}

export interface PhraseFormatting {
	isBold: boolean;
	isItalic: boolean;
	hasUnderline: boolean;
	[key: string]: unknown;
}

export interface Phrase {
	id: string;
	trackId: number;
	roleId?: string;
	startTime: number;
	endTime: number;
	startTC: string;
	endTC: string;
	text: string;
	formatting: PhraseFormatting;
	segments: Segment[];
	/** Old files only: removed at load. */
	sign?: unknown;
	/** Old files only: ignored, cleared in copies. */
	isSelected?: boolean;
	[key: string]: unknown;
}

export type PhraseDraft = Omit<Phrase, 'id'> & { id?: string };

export interface Track {
	id: number;
	name: string;
	isVisible: boolean;
	isLocked: boolean;
	height: number;
	color?: string;
	roleId?: string;
	nameIsCustom?: true;
	colorIsCustom?: true;
	[key: string]: unknown;
}

export interface Role {
	id: string;
	name: string;
	color: string;
	font: string;
	isVisible: boolean;
	sortOrder: number;
	categoryId?: string;
	performer?: string;
	lineRate?: number;
	[key: string]: unknown;
}

export interface RoleCategory {
	id: string;
	name: string;
	sortOrder: number;
}

export type BookmarkSource = 'manual' | 'auto';

export interface Bookmark {
	id: string;
	timecode: number;
	timecodeString: string;
	label: string;
	source?: BookmarkSource;
	color?: string;
	[key: string]: unknown;
}

export interface Loop {
	id: string;
	label: string;
	startTime: number;
	endTime: number;
	startTC: string;
	endTC: string;
	roleIds: string[];
	autoNumber: number;
	[key: string]: unknown;
}

export interface CustomSign {
	code: string;
	label?: string;
}

export interface ProjectMetadata {
	id: string;
	name: string;
	createdAt: IsoDate | Date;
	updatedAt: IsoDate | Date;
	version: string;
	status: string;
	author?: string;
	description?: string;
	appDataPath?: string;
	lastSavePath?: string;
	seriesId?: string;
	transcriptionLanguage?: string;
	kind?: 'dubbing-kit' | 'full';
	thumbnail?: { source?: 'auto' | 'frame' | 'custom'; frameTime?: number };
	[key: string]: unknown;
}

export interface VideoClip {
	originalPath: string;
	startSec: number;
	endSec: number;
}

export interface VideoSource {
	path: string;
	filename: string;
	duration: number;
	fps: number;
	dimensions: { width: number; height: number };
	clip?: VideoClip;
	[key: string]: unknown;
}

export interface AudioTrackInfo {
	audioIndex: number;
	codec?: string;
	language?: string;
	channels?: number;
	channelLayout?: string | null;
	default?: boolean;
	title?: string;
	[key: string]: unknown;
}

export interface VideoInfo {
	container?: string;
	videoCodec?: string;
	durationSec?: number;
	width?: number;
	height?: number;
	fps?: number;
	hdr?: boolean;
	audioTracks?: AudioTrackInfo[];
	subtitleTracks?: Array<Record<string, unknown>>;
	[key: string]: unknown;
}

export interface VideoSettings {
	currentTime: number;
	isPlaying: boolean;
	isMuted: boolean;
	volume: number;
	playbackSpeed: number;
	source?: VideoSource;
	videoInfo?: VideoInfo;
	proxy?: { sourceKey: string; proxyFilename: string };
	[key: string]: unknown;
}

export interface TimelineSettings {
	mode: string;
	zoom: number;
	pixelsPerSecond: number;
	totalDuration: number;
	playheadPosition: number;
	tracks: Track[];
	scrollPosition?: number;
	selectedPhraseId?: string | null;
	activeRoleId?: string | null;
	activeTrackId?: number | null;
	startTimecodeOffset?: number;
	shotDetection?: { threshold: number; lastRunAt?: string };
	inPoint?: unknown;
	outPoint?: unknown;
	[key: string]: unknown;
}

export interface AudioSource {
	id: string;
	kind: 'video-embedded' | 'imported' | string;
	name: string;
	channels: number;
	sampleRate: number;
	duration: number;
	filePath?: string;
	[key: string]: unknown;
}

export type StemKind = 'original' | 'imported' | 'instrumental' | 'voice' | 'center-cut';

export interface AudioStem {
	id: string;
	sourceId: string;
	kind: StemKind | string;
	filePath: string;
	isMuted: boolean;
	isSolo: boolean;
	volume: number;
	status: string;
	audioIndex?: number;
	[key: string]: unknown;
}

export interface AudioJob {
	id: string;
	sourceId: string;
	kind: 'voice-separation' | string;
	status: 'running' | 'done' | 'failed' | string;
	progress: number;
	[key: string]: unknown;
}

export interface RoleMask {
	mutedRoleIds: string[];
	overlap: 'cut' | 'keep';
}

export type MixSource = { kind: 'embedded'; audioIndex: number } | { kind: 'stem'; stemId: string };

export interface MixEntry {
	source: MixSource;
	gain: number;
	roleMask?: RoleMask;
	[key: string]: unknown;
}

export interface AudioMix {
	entries: MixEntry[];
	[key: string]: unknown;
}

export interface ProjectAudio {
	sources: AudioSource[];
	stems: AudioStem[];
	jobs: AudioJob[];
	activeMix?: AudioMix;
	masterGain?: number;
	masterMuted?: boolean;
	lastRoleMask?: RoleMask;
	[key: string]: unknown;
}

export interface Take {
	id: string;
	phraseId: string;
	roleId: string;
	filePath: string;
	anchorTime: number;
	offset: number;
	duration: number;
	gain: number;
	recordedAt: IsoDate;
	source: 'adr' | 'continuous';
	trimStart?: number;
	trimEnd?: number;
	[key: string]: unknown;
}

export interface ProjectDubbing {
	takes: Take[];
	selectedTakeByPhrase: Record<string, string>;
	latencyOffset: number;
	mixBase: 'me' | 'vo';
	micDeviceId?: string;
	roleMix?: Record<string, { gain: number; muted: boolean; solo: boolean; pan: number }>;
	master?: { gain: number };
	[key: string]: unknown;
}

export interface VideoFraming {
	zoom: number;
	offsetXPct: number;
	offsetYPct: number;
}

export interface ProjectExport {
	outputFilename?: string;
	appliedPresetId?: string;
	selectedAudioTrackIndices?: number[];
	previewTimelineBgColor?: string;
	forceBoldAll?: boolean;
	videoFraming?: VideoFraming;
	[key: string]: unknown;
}

export interface ProjectUi {
	layout: Record<string, number>;
	panels: {
		phraseList: {
			showBookmarks: boolean;
			selectedFilter: string;
			searchQuery: string;
			sortBy: string;
			sortOrder: string;
			[key: string]: unknown;
		};
		sidePanel: {
			activeTab: string;
			reperes: { signetsCollapsed: boolean; bouclesCollapsed: boolean };
			[key: string]: unknown;
		};
		timeline: {
			showWaveform: boolean;
			showGrid: boolean;
			snapToGrid: boolean;
			showTimecodes: boolean;
			showBookmarks: boolean;
			[key: string]: unknown;
		};
		videoPreview: { showSubtitles: boolean; showSafeArea: boolean; aspectRatio: string; [key: string]: unknown };
		[key: string]: unknown;
	};
	search: {
		query: string;
		filters: { roles: string[]; hasFormatting: boolean; [key: string]: unknown };
		caseSensitive: boolean;
		useRegex: boolean;
		[key: string]: unknown;
	};
	preferences: {
		theme: string;
		language: string;
		showTooltips: boolean;
		confirmBeforeDelete: boolean;
		defaultTrackHeight: number;
		keyboardShortcuts: Record<string, string>;
		[key: string]: unknown;
	};
	hiddenRoleIds?: string[];
	[key: string]: unknown;
}

export interface Cue {
	sourceIds: string[];
	sourceFingerprints: Record<string, string>;
	validated: boolean;
	[key: string]: unknown;
}

export interface AdaptationVersion {
	id: string;
	name: string;
	language: string;
	phrases: Phrase[];
	tracks: Track[];
	cues: Record<string, Cue>;
	[key: string]: unknown;
}

export interface ProjectAdaptation {
	sourceLanguage: string;
	versions: AdaptationVersion[];
	[key: string]: unknown;
}

export interface ProjectBilling {
	defaultLineRate?: number;
	[key: string]: unknown;
}

export interface ProjectDocument {
	metadata: ProjectMetadata;
	video: VideoSettings;
	timeline: TimelineSettings;
	phrases: Phrase[];
	roles: Role[];
	roleCategories?: RoleCategory[];
	bookmarks: Bookmark[];
	loops: Loop[];
	customSigns: CustomSign[];
	audio: ProjectAudio;
	dubbing?: ProjectDubbing;
	export: ProjectExport;
	ui: ProjectUi;
	adaptation?: ProjectAdaptation;
	billing?: ProjectBilling;
	[key: string]: unknown;
}

/** Plain style flags of a piece of styled text. */
export interface StyleFlags {
	bold: boolean;
	italic: boolean;
	underline: boolean;
}

/** A piece of a text with its styles: another view of a text and its runs. */
export interface StyledPiece extends StyleFlags {
	text: string;
}

export type StyleName = 'bold' | 'italic' | 'underline';
