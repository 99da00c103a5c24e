// The editor's export stores: the band image and audio track exports run in the editor's
// "export" mode and its overlay reads these.
import { writable } from 'svelte/store';

export type ExportKind = 'video' | 'audio' | 'image';

export interface ExportProgress {
	kind: ExportKind;
	/** The format an audio export writes (its request's, not the dialog's current choice). */
	audioFormat: string;
	currentFrame: number;
	totalFrames: number;
	currentFile: number;
	totalFiles: number;
	prerenderTile: number;
	prerenderTiles: number;
	currentLoopLabel: string | null;
	currentJobInPoint: number;
	currentJobOutPoint: number;
	currentChunk: number;
	totalChunks: number;
	isDownscaling: boolean;
	downscaleRatio: number;
	isFinalizing: boolean;
}

export interface CapturedTile {
	index: number;
	canvas: HTMLCanvasElement | OffscreenCanvas;
	startX: number;
	width: number;
}

export interface EditorExportResult {
	files: { path: string; loopLabel?: string | null; durationSec?: number }[];
	directory: string | null;
}

export const emptyProgress = (): ExportProgress => ({
	kind: 'video',
	audioFormat: 'wav',
	currentFrame: 0,
	totalFrames: 0,
	currentFile: 0,
	totalFiles: 0,
	prerenderTile: 0,
	prerenderTiles: 0,
	currentLoopLabel: null,
	currentJobInPoint: 0,
	currentJobOutPoint: 0,
	currentChunk: 0,
	totalChunks: 0,
	isDownscaling: false,
	downscaleRatio: 0,
	isFinalizing: false
});

export const isExporting = writable(false);
export const exportProgress = writable<ExportProgress>(emptyProgress());
export const exportError = writable('');
export const exportInfo = writable('');
export const exportCancelRequested = writable(false);
export const exportResult = writable<EditorExportResult | null>(null);
export const capturedTiles = writable<CapturedTile[]>([]);
/** The overlay's finished view (the result or the failure) is on screen; the editor reads it. */
export const exportResultShown = writable(false);

export function resetExportState(): void {
	isExporting.set(false);
	exportProgress.set(emptyProgress());
	exportError.set('');
	exportInfo.set('');
	exportCancelRequested.set(false);
	exportResult.set(null);
	capturedTiles.set([]);
}

/** The generic toast of the other exports. */
export interface ExportToastState {
	kind: 'success' | 'error';
	message: string;
	files: string[];
	directory: string | null;
}

export const exportToast = writable<ExportToastState | null>(null);
