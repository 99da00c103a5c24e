// The back end's band video export commands, typed once.
import { invoke, invokeRaw, listen, type UnlistenFn } from '../../ipc';
import type { VideoInfo } from '../../document/types';

export interface StemMix {
	stems: { filePath: string; volume: number }[];
	useOriginalAudio: boolean;
	originalVolume: number;
	silent: boolean;
}

export interface WatermarkConfig {
	xPct: number;
	yPct: number;
	widthPct: number;
	opacity: number;
}

export interface ExportConfig {
	videoSourcePath: string;
	outputPath: string;
	width: number;
	height: number;
	fps: number;
	encoder: string;
	quality: string;
	videoBitrateKbps: number | null;
	videoVolume: number;
	totalFrames: number;
	inPoint: number;
	bandHeight: number;
	bandY: number;
	bandScaleY: number;
	videoDrawX: number;
	videoDrawY: number;
	videoDrawWidth: number;
	videoDrawHeight: number;
	videoCropX: number;
	videoCropY: number;
	videoCropWidth: number;
	videoCropHeight: number;
	bgColorR: number;
	bgColorG: number;
	bgColorB: number;
	videoBgBlur: boolean;
	audioTrackIndices: number[];
	audioFallbackToFirst: boolean;
	sourceIsHdr: boolean;
	stemMix: StemMix | null;
	watermark: WatermarkConfig | null;
}

export interface BandMetadata {
	bandHeight: number;
	viewportWidth: number;
	sidebarWidth: number;
	pixelsPerSecond: number;
	playheadRatio: number;
	playheadColor: [number, number, number];
	playheadWidth: number;
	backgroundColor: [number, number, number];
	rangeStart: number;
	rangeEnd: number;
}

export interface ProgressEvent {
	currentFrame: number;
	fps?: number | null;
	speed?: number | null;
	totalSize?: number | null;
}

export const exportBackend = {
	probe: (sourcePath: string) => invoke<VideoInfo>('proxy_probe_video', { sourcePath }),
	start: (config: ExportConfig) => invoke<null>('start_video_export', { config }),
	initBand: (metadata: BandMetadata) => invoke<null>('init_band_data', { metadata }),
	appendTile: (body: Uint8Array) => invokeRaw<null>('append_band_tile', body),
	setSidebar: (body: Uint8Array) => invokeRaw<null>('set_band_sidebar', body),
	setWatermark: (body: Uint8Array) => invokeRaw<null>('set_export_watermark', body),
	run: () => invoke<null>('run_video_export', {}),
	cancel: () => invoke<null>('cancel_video_export', {}),
	prepareChunkDir: (chunkCount: number) => invoke<{ dir: string; paths: string[] }>('prepare_chunk_dir', { chunkCount }),
	concatChunks: (chunkPaths: string[], outputPath: string) => invoke<null>('concat_video_chunks', { chunkPaths, outputPath }),
	cleanupChunkDir: (dir: string) => invoke<null>('cleanup_chunk_dir', { dir }),
	renderCustomVo: (args: { voicePath: string; instrumentalPath: string; envelope: [number, number][]; durationSec: number }) =>
		invoke<string>('render_custom_vo', { args }),
	cancelCustomVo: () => invoke<null>('cancel_custom_vo_render', {}),
	discardCustomVo: (path: string) => invoke<null>('discard_custom_vo_render', { path }),
	listen: <T>(event: string, fn: (payload: T) => void): Promise<UnlistenFn> => listen<T>(event, (e) => fn(e.payload))
};

/** cancel_video_export, its failure ignored (there may be nothing left to cancel). */
export async function cancelQuietly(): Promise<void> {
	try {
		await exportBackend.cancel();
	} catch {
		// nothing to cancel
	}
}
