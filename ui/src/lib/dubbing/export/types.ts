// The shapes the dub export shares between the dialog, the job builder and the runner: the
// source gathered from the project, the options the user picks and the back end's requests.

/** One take as the back end mixes it: trimmed, delayed, scaled and panned. */
export interface DubTakeInput {
	filePath: string;
	delayMs: number;
	trimMs: number;
	/** 0 = to the end of the file. */
	durationMs: number;
	gain: number;
	pan: number;
}

/** A placed take of the export, with what the dialog and the names need. */
export interface ExportTake extends DubTakeInput {
	id: string;
	roleId: string;
	sourceDurationMs: number;
}

/** Every take, circled or not, with its phrase's number and its rank among that phrase's takes. */
export interface NumberedTake extends ExportTake {
	phraseNo: number;
	takeNo: number;
}

export interface SourceRole {
	id: string;
	name: string;
	/** Circled takes. */
	takeCount: number;
	allTakeCount: number;
}

export interface DubExportSource {
	sourcePath: string;
	durationSec: number;
	width: number;
	height: number;
	fps: number;
	baseStemPath: string | null;
	startTimecodeSec: number;
	projectName: string;
	takes: ExportTake[];
	allTakes: NumberedTake[];
	roles: SourceRole[];
	sourceBytes: number | null;
}

export type DubCategory = 'video' | 'audio' | 'stems';
export type DubQuality = 'low' | 'medium' | 'high' | 'ultra';
export type DubCodec = 'auto' | 'hevc' | 'h264' | 'copy';
export type VideoAudio = 'mix' | 'voices' | 'none';
export type DubAudioFormat = 'wav' | 'bwf' | 'mp3';
export type AudioContent = 'voices' | 'mix' | 'takes';

export interface DubExportOptions {
	category: DubCategory;
	quality: DubQuality;
	codec: DubCodec;
	videoBitrateKbps: number | null;
	audioBitrateKbps: 128 | 192 | 256 | 320;
	videoAudio: VideoAudio;
	audioFormat: DubAudioFormat;
	bitDepth: 16 | 24 | 32;
	mp3BitrateKbps: 128 | 192 | 256 | 320;
	audioContent: AudioContent;
	stemsIncludeBase: boolean;
	range: 'whole' | 'range';
	loudnorm: boolean;
}

export interface BwfMeta {
	timeReferenceSamples: number;
	description: string;
}

export interface DubVideoExportConfig {
	sourcePath: string;
	outPath: string;
	baseStemPath: string | null;
	takes: DubTakeInput[];
	durationSec: number;
	width: number;
	height: number;
	fps: number;
	quality: DubQuality;
	codec: DubCodec;
	videoBitrateKbps: number | null;
	audioBitrateKbps: number;
	audioScope: VideoAudio;
	startSec: number | null;
	loudnorm: boolean;
}

export interface DubAudioExportConfig {
	outPath: string;
	scope: 'voices' | 'mix';
	baseStemPath: string | null;
	sourcePath: string | null;
	takes: DubTakeInput[];
	bwf: BwfMeta | null;
	durationSec: number;
	format: 'wav' | 'mp3';
	bitDepth: 16 | 24 | 32;
	mp3BitrateKbps: number;
	startSec: number | null;
	loudnorm: boolean;
}

export type DubJob =
	| { command: 'export_dub_video'; outPath: string; label: string; config: DubVideoExportConfig }
	| { command: 'export_dub_audio'; outPath: string; label: string; config: DubAudioExportConfig };

export interface SecondsRange {
	startSec: number;
	endSec: number;
}
