// The back-end and client services the importers call: the host's commands and the playback
// client's answers about a video file. Tests plug in fakes with `testing.use`.
import { invoke, listen, readFile, type UnlistenFn } from '../ipc';
import { openFile, type OpenOptions } from '../desktop/dialogs';
import { desktopFs } from '../desktop/fs';
import { getCurrentWindow, type DragDropEvent } from '../desktop/appWindow';
import { getMediaServerUrl } from '../playback/mediaUrls';
import { resolveChosenFile } from '../playback/projectVideo';
import { extractSubtitleTrack } from '../playback/proxyCalls';
import type { ResolvedPlayback } from '../playback/videoLoader';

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
	/** How a chosen file plays (no hint, no stems); the answer carries the file's probe. */
	resolveVideo(sourcePath: string): Promise<ResolvedPlayback>;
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

function defaults(): ImportServices {
	return {
		resolveVideo: (sourcePath) => resolveChosenFile(sourcePath),
		startRemux: (args) => invoke<RemuxStart>('proxy_start_remux', { args }),
		mediaServerUrl: () => getMediaServerUrl(),
		extractSubtitleTrack: (args) => extractSubtitleTrack(args.sourcePath, args.subtitleIndex, args.codec),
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

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Fakes in place of some of the services, until `reset`. */
	use(next: Partial<ImportServices>): void {
		Object.assign(importServices, next);
	},
	/** Back to the unfilled services. */
	reset(): void {
		Object.assign(importServices, defaults());
	}
};

/** Removes a clip of the project's clip folder; callers log a failure. */
export function deleteProjectClipFile(projectId: string, filename: string): Promise<void> {
	return importServices.deleteProjectClipFile(projectId, filename);
}
