// The playback client as the editor page and the job tray see it: the editor's media port
// (the project's video owner, the proxy job and suggestion) and the proxy job's tray entry.
import { derived, get, type Readable } from 'svelte/store';
import type { MediaClientPort } from '../editor/ports';
import { etaText, type StatusEntry } from '../shell/jobTray';
import { currentProject } from '../state/project';
import { proxyJobState, type ProxyJobState } from '../playback/proxyJobs';
import { proxyServicePorts, proxySuggestion } from '../playback/proxyService';
import { sharedVideoIsCloudStream, sharedVideoIsProxy } from '../playback/sharedVideo';
import { sharedVideo } from '../playback/sharedVideoFace';
import { projectVideo } from '../playback/projectVideo';

/** The proxy job as one line of the status bar's job tray; null while none runs or failed. */
export function proxyTrayEntry(s: ProxyJobState): StatusEntry | null {
	const job = s.activeJob;
	if (job) {
		const label = job.kind === 'remux' ? (job.videoOnly ? 'Préparation vidéo' : 'Conversion audio') : 'Proxy vidéo';
		if (job.phase === 'queued') return { id: 'proxy', label, progress: null, tone: 'queued', active: true };
		const entry: StatusEntry = { id: 'proxy', label, progress: Math.round(Math.max(0, Math.min(100, job.percent))), tone: 'progress', active: true };
		if (Number.isFinite(job.etaSec) && job.etaSec > 0) entry.eta = etaText(job.etaSec);
		return entry;
	}
	if (s.lastError) return { id: 'proxy', label: 'Proxy vidéo', progress: null, tone: 'error', active: false };
	return null;
}

export const proxyTrayStore: Readable<StatusEntry | null> = derived(proxyJobState, proxyTrayEntry);

/** A proxy job runs for this source path (any job when the path is null). */
export function proxyJobActiveFor(s: ProxyJobState, sourcePath: string | null): boolean {
	return !!s.activeJob && (sourcePath === null || s.activeJob.sourcePath === sourcePath);
}

export const editorMediaPort: Partial<MediaClientPort> = {
	proxyJobActive: (sourcePath) => proxyJobActiveFor(get(proxyJobState), sourcePath),
	showVideo: (projectId, path) => projectVideo.show(projectId, path),
	chooseVideo: async (path) => void (await projectVideo.choose({ path, clip: null, generateProxy: false })),
	forgetVideo: () => projectVideo.forget(),
	playbackQuality() {
		const el = sharedVideo.current() as (HTMLVideoElement & { getVideoPlaybackQuality?: () => VideoPlaybackQuality }) | null;
		if (!el || typeof el.getVideoPlaybackQuality !== 'function') return null;
		const q = el.getVideoPlaybackQuality();
		return { playing: !el.paused, dropped: q.droppedVideoFrames, total: q.totalVideoFrames };
	},
	proxySuggestionBlocked() {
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
	showProxySuggestion: () => proxySuggestion.update((s) => ({ ...s, visible: true, alreadySuggested: true }))
};
