// Plain invoke wrappers of the proxy commands, as other modules call them. A video is asked
// about through the project's video owner (projectVideo.ts), never here.
import { invoke } from '../ipc';
import type { RemuxStartResult } from './videoLoader';
import { videoOnlyPlayback } from './videoLoader';

export function startRemux(args: { sourcePath: string; projectId: string; stemPaths: string[] }): Promise<RemuxStartResult> {
	const videoOnly = videoOnlyPlayback();
	return invoke<RemuxStartResult>('proxy_start_remux', { args: { ...args, stemPaths: videoOnly ? [] : args.stemPaths, videoOnly } });
}

export function extractSubtitleTrack(sourcePath: string, subtitleIndex: number, codec: string): Promise<string> {
	return invoke<string>('proxy_extract_subtitle_track', { sourcePath, subtitleIndex, codec });
}
