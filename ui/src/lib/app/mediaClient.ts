// The playback client as the editor page and the job tray see it: the editor's media port
// (loading the open project's video, the proxy job and suggestion) and the proxy job's tray entry.
import { derived, get, type Readable } from 'svelte/store';
import type { MediaClientPort } from '../editor/ports';
import { etaText, type StatusEntry } from '../shell/jobTray';
import { currentProject } from '../state/project';
import { proxyJobState, type ProxyJobState } from '../playback/proxyJobs';
import { proxyServicePorts, proxySuggestion } from '../playback/proxyService';
import { playedSource, sharedVideoElement, sharedVideoIsCloudStream, sharedVideoIsProxy, sharedVideoSrc } from '../playback/sharedVideo';
import { videoLoader } from '../playback/videoLoader';
import { takePendingProxyRequest } from '../imports/video';

/** The proxy job as one line of the status bar's job tray; null while none runs or failed. */
export function proxyTrayEntry(s: ProxyJobState): StatusEntry | null {
	const job = s.activeJob;
	if (job) {
		const label = job.kind === 'remux' ? (job.videoOnly ? 'Préparation vidéo' : 'Conversion audio') : 'Proxy vidéo';
		if (job.phase === 'queued') return { id: 'proxy', label, progress: null, tone: 'queued', active: true };
		const entry: StatusEntry = { id: 'proxy', label, progress: Math.max(0, Math.min(100, job.percent)), tone: 'progress', active: true };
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

export type RequestedProxyStep = 'start' | 'wait' | 'done';

/**
 * What to do with the proxy the user asked for in the video import dialog, seen from the state
 * after the load: nothing when a proxy already plays or is being made for this file; start it
 * once the file plays (directly or as a finished remux); wait while the load prepares a remux.
 */
export function requestedProxyStep(sourcePath: string, played: { kind: string } | null, src: string, s: ProxyJobState): RequestedProxyStep {
	if (played?.kind === 'proxy') return 'done';
	const job = s.activeJob;
	if (job && job.sourcePath === sourcePath) return job.kind === 'remux' ? 'wait' : 'done';
	if (job) return 'wait';
	return src ? 'start' : 'wait';
}

/** Follows the playback state until the requested proxy can start, or the project is left. */
function startRequestedProxy(projectId: string, sourcePath: string): void {
	const state = derived([playedSource, sharedVideoSrc, proxyJobState, currentProject], (values) => values);
	let stop: (() => void) | null = null;
	let ended = false;
	const end = () => {
		ended = true;
		stop?.();
	};
	stop = state.subscribe(([played, src, jobs, doc]) => {
		if (ended) return;
		if (doc?.metadata.id !== projectId || doc.video?.source?.path !== sourcePath) return end();
		const step = requestedProxyStep(sourcePath, played, src, jobs);
		if (step === 'wait') return;
		end();
		if (step === 'start') void videoLoader.startProxyGeneration(sourcePath, projectId).catch((err) => videoLoader.reportError(err));
	});
	if (ended) stop();
}

export const editorMediaPort: Partial<MediaClientPort> = {
	proxyJobActive: (sourcePath) => proxyJobActiveFor(get(proxyJobState), sourcePath),
	async resolveAndApply(path) {
		const doc = get(currentProject);
		if (!doc) return;
		const projectId = doc.metadata.id;
		try {
			// The loader writes the probe and the proxy hint into the project itself.
			await videoLoader.load(path, projectId, doc.video?.proxy ?? null, videoLoader.newLoadToken());
		} catch (err) {
			takePendingProxyRequest(projectId, path);
			throw err;
		}
		// The proxy asked for when the video was imported, started without a load token so that it
		// never cancels a job of the load (a remux that carries the sound).
		if (takePendingProxyRequest(projectId, path)) startRequestedProxy(projectId, path);
	},
	playbackQuality() {
		const el = get(sharedVideoElement) as (HTMLVideoElement & { getVideoPlaybackQuality?: () => VideoPlaybackQuality }) | null;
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
