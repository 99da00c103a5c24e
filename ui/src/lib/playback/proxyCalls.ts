// Plain invoke wrappers of the proxy commands, as other modules call them. A video is asked
// about through the project's video owner (projectVideo.ts), never here.
import { invoke, listen } from '../ipc';
import type { RemuxStartResult } from './videoLoader';
import { videoOnlyPlayback } from './videoLoader';

export function startRemux(args: { sourcePath: string; projectId: string; stemPaths: string[] }): Promise<RemuxStartResult> {
	const videoOnly = videoOnlyPlayback();
	return invoke<RemuxStartResult>('proxy_start_remux', { args: { ...args, stemPaths: videoOnly ? [] : args.stemPaths, videoOnly } });
}

export function extractSubtitleTrack(sourcePath: string, subtitleIndex: number, codec: string): Promise<string> {
	return invoke<string>('proxy_extract_subtitle_track', { sourcePath, subtitleIndex, codec });
}

type Payload = { jobId: string; proxyPath?: string; sourceKey?: string; kind?: string; message?: string };

export const onProxyLivePlayable = (handler: (p: Payload) => void) => listen<Payload>('proxy:livePlayable', (e) => handler(e.payload));
export const onProxyComplete = (handler: (p: Payload) => void) => listen<Payload>('proxy:complete', (e) => handler(e.payload));
export const onProxyError = (handler: (p: Payload) => void) => listen<Payload>('proxy:error', (e) => handler(e.payload));
