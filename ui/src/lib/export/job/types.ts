// The records of a running video export as the engine reports it and the job state keeps it.

export interface PlanFile {
	name: string;
	loopLabel: string | null;
	inPoint: number;
	outPoint: number;
}

export interface ExportPlan {
	files: PlanFile[];
	directory: string | null;
	width: number;
	height: number;
	fps: number;
	timecodeFps: number;
	includeAudio: boolean;
	customVo: boolean;
	bandLanes: number;
	estimatedBytes: number | null;
}

export interface ExportedFile {
	path: string;
	loopLabel: string | null;
	loopIndex: number | null;
	durationSec: number;
	inPoint?: number;
	outPoint?: number;
	loopId?: string | null;
}

export interface VideoExportResult {
	files: ExportedFile[];
	directory: string | null;
}

export type Phase = 'audio' | 'prerender' | 'downscaling' | 'encoding' | 'finalizing';
export type StepId = 'audio' | 'prerender' | 'encoding' | 'finalizing';

export interface EncoderStats {
	fps: number | null;
	speed: number | null;
	totalSize: number | null;
}

export interface FileState {
	state: 'pending' | 'active' | 'done';
	bytes: number;
}

export interface JournalLine {
	at: number;
	text: string;
}

export interface RunningExport {
	projectId: string;
	projectName: string;
	startedAt: number;
	phase: Phase;
	phaseSince: number;
	phaseTimes: Record<Phase, number>;
	currentFrame: number;
	totalFrames: number;
	currentFile: number;
	totalFiles: number;
	prerenderTile: number;
	prerenderTiles: number;
	currentChunk: number;
	totalChunks: number;
	downscaleRatio: number;
	audioRatio: number;
	currentLoopLabel: string | null;
	cancelling: boolean;
	plan: ExportPlan | null;
	audioDone: boolean;
	chunked: boolean;
	prerenderUnitsDone: number;
	encoder: string | null;
	stats: EncoderStats;
	bytesDone: number;
	fileBytesStart: number;
	speedSamples: { t: number; speed: number }[];
	fileStates: FileState[];
	journal: JournalLine[];
	percentFloor: number;
}

export interface RunSummary {
	plan: ExportPlan | null;
	phaseTimes: Record<Phase, number>;
	elapsedMs: number;
	avgSpeed: number | null;
	encoder: string | null;
	totalBytes: number | null;
	videoSeconds: number;
	filesWritten: number;
	interrupted: boolean;
	chunked: boolean;
	tiles: number;
	speedSamples: { t: number; speed: number }[];
	journal: JournalLine[];
}

export interface VideoExportJobState {
	active: RunningExport | null;
	lastResult: VideoExportResult | null;
	lastError: string | null;
	lastRunSummary: RunSummary | null;
	justCompleted: number;
	maximized: boolean;
	resultViewOpen: boolean;
}

export type JobPatch = Partial<
	Pick<
		RunningExport,
		| 'phase'
		| 'currentFrame'
		| 'totalFrames'
		| 'currentFile'
		| 'totalFiles'
		| 'prerenderTile'
		| 'prerenderTiles'
		| 'currentChunk'
		| 'totalChunks'
		| 'downscaleRatio'
		| 'audioRatio'
		| 'currentLoopLabel'
	>
> & { stats?: Partial<EncoderStats> };
