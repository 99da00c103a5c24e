// The back end's clip commands: the extract of a video into the project's clip folder, its
// cancel and progress, and the still frames of the range picker.
import { newId } from '../document/ids';
import { invoke, listen } from '../ipc';

export interface VideoClipArgs {
	projectId: string;
	srcPath: string;
	destFilename: string;
	startSec: number;
	endSec: number;
	sourceIsHdr: boolean;
}

/** "extrait-{uuid}.mp4" */
export function newClipFilename(): string {
	return `extrait-${newId()}.mp4`;
}

/** Encodes the range into the project's clip folder; answers the clip's path. */
export function extractVideoClip(args: VideoClipArgs): Promise<string> {
	return invoke<string>('run_video_clip_extract', { args });
}

export function cancelVideoClipExtract(): Promise<void> {
	return invoke<null>('cancel_video_clip_extract').then(() => undefined);
}

export function onVideoClipProgress(handler: (p: { processedSec: number; totalSec: number }) => void): Promise<() => void> {
	return listen<{ processedSec: number; totalSec: number }>('video-clip-progress', (e) => handler(e.payload));
}

/** One JPEG frame of the source as a data URL. */
export function videoPreviewFrame(srcPath: string, timeSec: number, sourceIsHdr: boolean, width = 640): Promise<string> {
	return invoke<string>('video_preview_frame', { args: { srcPath, timeSec, width }, sourceIsHdr });
}
