// What the editor page asks of playback: the project's video owner (show, choose, forget), the
// proxy job and suggestion, and the shared element's frame counts for the stutter sampler.
import { get } from 'svelte/store';
import { currentProject } from '../state/project';
import { proxyJobState, type ProxyJobState } from './proxyJobs';
import { proxyServicePorts, proxySuggestion } from './proxyService';
import { sharedVideoIsCloudStream, sharedVideoIsProxy } from './sharedVideo';
import { sharedVideo } from './sharedVideoFace';
import { projectVideo, type VideoShowOutcome } from './projectVideo';

/** A proxy job runs for this source path (any job when the path is null). */
export function proxyJobActiveFor(s: ProxyJobState, sourcePath: string | null): boolean {
	return !!s.activeJob && (sourcePath === null || s.activeJob.sourcePath === sourcePath);
}

export const editorMedia = {
	/** A proxy job is running for this source path. */
	proxyJobActive: (sourcePath: string | null): boolean => proxyJobActiveFor(get(proxyJobState), sourcePath),
	/**
	 * The project the editor shows and its video path (null: none): a change of either loads the
	 * video. 'missing' when the file is not there.
	 */
	showVideo: (projectId: string | null, path: string | null): Promise<VideoShowOutcome> => projectVideo.show(projectId, path),
	/** A file found again for the open project: it becomes the source and is loaded (throws on failure). */
	chooseVideo: async (path: string): Promise<void> => void (await projectVideo.choose({ path, clip: null, generateProxy: false })),
	/** The editor shows no project any more. */
	forgetVideo: (): void => projectVideo.forget(),
	/** The shared video element's frame counts while it plays; null without one or without the API. */
	playbackQuality(): { playing: boolean; dropped: number; total: number } | null {
		const el = sharedVideo.current() as (HTMLVideoElement & { getVideoPlaybackQuality?: () => VideoPlaybackQuality }) | null;
		if (!el || typeof el.getVideoPlaybackQuality !== 'function') return null;
		const q = el.getVideoPlaybackQuality();
		return { playing: !el.paused, dropped: q.droppedVideoFrames, total: q.totalVideoFrames };
	},
	/** Anything that rules the proxy suggestion out now (a proxy, a job, a cloud stream…). */
	proxySuggestionBlocked(): boolean {
		const doc = get(currentProject);
		return (
			!doc?.video?.source?.path ||
			!!doc.video.proxy ||
			get(sharedVideoIsProxy) ||
			get(sharedVideoIsCloudStream) ||
			get(proxyJobState).activeJob !== null ||
			proxyServicePorts.exportRunning() ||
			get(proxySuggestion).dismissed
		);
	},
	showProxySuggestion: (): void => proxySuggestion.update((s) => ({ ...s, visible: true, alreadySuggested: true }))
};
