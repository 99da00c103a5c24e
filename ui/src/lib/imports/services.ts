// The back-end and client services the importers call. The defaults talk to the host
// directly; the playback client plugs in its own wrappers with `setImportServices` when it
// loads (tests plug in fakes the same way).
import { invoke, listen, readFile, type UnlistenFn } from '../ipc';
import { openFile, type OpenOptions } from '../desktop/dialogs';
import { desktopFs } from '../desktop/fs';
import { getCurrentWindow, type DragDropEvent } from '../desktop/appWindow';
import type { VideoInfo } from '../document/types';

export interface PlaybackResolution {
	kind: 'native' | 'remux' | 'proxy' | string;
	directPlayable: boolean;
	defaultAudioPlayable: boolean;
	[key: string]: unknown;
}

export interface RemuxStart {
	jobId: string;
	cached: boolean;
	proxyPath: string | null;
	[key: string]: unknown;
}

export interface SubtitleTrackInfo {
	subtitleIndex: number;
	codec: string;
	language?: string | null;
	title?: string | null;
	default?: boolean;
	forced?: boolean;
	[key: string]: unknown;
}

export interface ImportServices {
	probeVideo(sourcePath: string): Promise<VideoInfo>;
	/** Resolution for a video-only preview: no hint, no stems. */
	resolveVideoForPlayback(sourcePath: string): Promise<PlaybackResolution>;
	startRemux(args: { sourcePath: string; projectId: string }): Promise<RemuxStart>;
	/** The loopback media server's base address, asked once and reused. */
	mediaServerUrl(): Promise<string>;
	extractSubtitleTrack(args: { sourcePath: string; subtitleIndex: number; codec: string }): Promise<string>;
	deleteProjectClipFile(projectId: string, filename: string): Promise<void>;
	listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn>;
	readBytes(path: string): Promise<Uint8Array>;
	fileSize(path: string): Promise<number>;
	pickFile(options: OpenOptions): Promise<string | null>;
	/** The window's drag-and-drop events (files dragged over and dropped, with absolute paths). */
	onDragDrop(handler: (event: DragDropEvent) => void): Promise<UnlistenFn>;
}

let mediaBase: Promise<string> | null = null;

function defaults(): ImportServices {
	return {
		probeVideo: (sourcePath) => invoke<VideoInfo>('proxy_probe_video', { sourcePath }),
		resolveVideoForPlayback: (sourcePath) =>
			invoke<PlaybackResolution>('proxy_resolve_video_for_playback', { sourcePath, videoOnly: true }),
		startRemux: (args) => invoke<RemuxStart>('proxy_start_remux', { args }),
		mediaServerUrl() {
			if (!mediaBase) {
				mediaBase = invoke<string>('get_media_server_url').catch((err) => {
					mediaBase = null;
					throw err;
				});
			}
			return mediaBase;
		},
		extractSubtitleTrack: (args) => invoke<string>('proxy_extract_subtitle_track', args),
		deleteProjectClipFile: async (projectId, filename) => {
			await invoke('delete_project_clip_file', { projectId, filename });
		},
		listen: (event, handler) => listen(event, (e) => handler(e.payload as never)),
		readBytes: (path) => readFile(path),
		fileSize: async (path) => (await desktopFs.stat(path)).size,
		pickFile: (options) => openFile(options),
		onDragDrop: (handler) => getCurrentWindow().onDragDrop(handler)
	};
}

export const importServices: ImportServices = defaults();

export function setImportServices(next: Partial<ImportServices>): void {
	Object.assign(importServices, next);
}

export function resetImportServices(): void {
	mediaBase = null;
	Object.assign(importServices, defaults());
}

/**
 * The media server's address of a local file: backslashes become slashes, a leading slash
 * is added when missing, and each path component is percent-encoded so that spaces, "#",
 * "?" and "%" in file names reach the server as the file's own characters.
 */
export function mediaAddress(base: string, path: string): string {
	let p = String(path).replace(/\\/g, '/');
	if (!p.startsWith('/')) p = '/' + p;
	const encoded = p
		.split('/')
		.map((part) => encodeURIComponent(part))
		.join('/');
	return base.replace(/\/+$/, '') + encoded;
}

/** Removes a clip of the project's clip folder; callers log a failure. */
export function deleteProjectClipFile(projectId: string, filename: string): Promise<void> {
	return importServices.deleteProjectClipFile(projectId, filename);
}
