// The editor's single shared video element and the stores around it, read by the band, the
// timeline, the dubbing workspace and every panel, so that they all follow one clock.
import { get, writable } from 'svelte/store';
import { activeLoop, playheadTime, scheduledStopTime } from '../state/project';
import type { NativeAudioPlayer } from './nativeAudioPlayer';

export { activeLoop, scheduledStopTime };

/** The minimal surface of hls.js kept in a store (the instance itself in the app). */
export interface HlsLike {
	destroy(): void;
}

export const sharedVideoElement = writable<HTMLVideoElement | null>(null);
export const sharedVideoSrc = writable('');
export const sharedVideoSourcePath = writable('');
export const sharedVideoIsCloudStream = writable(false);
export const sharedVideoDuration = writable(0);
export const sharedHlsInstance = writable<HlsLike | null>(null);
/** The element plays a proxy or remux file of the cache. */
export const sharedVideoIsProxy = writable(false);
export const sharedVideoMetadataLoaded = writable(false);
export const editVideoSlot = writable<HTMLElement | null>(null);

export interface RestoreTarget {
	time: number;
	playing: boolean;
	projectId: string;
	sourcePath: string;
}
export const pendingRestore = writable<RestoreTarget | null>(null);

export interface PlayedSource {
	sourceKey: string;
	kind: 'remux' | 'proxy';
}
/** The cached file being played, or null. */
export const playedSource = writable<PlayedSource | null>(null);

/**
 * What the dubbing workspace tells the native player's mix: the takes muted by the user, and the
 * window a running take records over (the takes under it are silenced).
 */
export interface DubbingTakesContext {
	mutedTakeIds: readonly string[];
	recording: { start: number; end: number } | null;
}
export const dubbingTakesContext = writable<DubbingTakesContext>({ mutedTakeIds: [], recording: null });

export interface NativePlayerState {
	active: boolean;
	preparing: boolean;
	dubbing: boolean;
	current: NativeAudioPlayer | null;
	error: { message: string; code?: string } | null;
	retry: number;
	dismissed: boolean;
}
export const nativePlayerState = writable<NativePlayerState>({
	active: false,
	preparing: false,
	dubbing: false,
	current: null,
	error: null,
	retry: 0,
	dismissed: false
});
export const nativePlaybackState = nativePlayerState;

/** Asks the shared video host to create the project's native player again. */
export function retryNativePlayer(): void {
	nativePlayerState.update((s) => ({ ...s, retry: s.retry + 1, dismissed: false }));
}

/** A seek being previewed by the transport: the band's playhead follows it while set. */
export const seekPreview = writable<{ time: number | null }>({ time: null });

/** Clears the shared video before another project is shown. */
export function resetSharedVideoState(): void {
	sharedVideoSrc.set('');
	sharedVideoSourcePath.set('');
	sharedVideoIsCloudStream.set(false);
	sharedVideoIsProxy.set(false);
	sharedVideoMetadataLoaded.set(false);
	sharedVideoDuration.set(0);
	playedSource.set(null);
	pendingRestore.set(null);
	scheduledStopTime.set(null);
	seekPreview.set({ time: null });
	playheadTime.set(0);
}

/** The element as the rest of the interface should use it (the wrapped one). */
export function sharedElement(): HTMLVideoElement | null {
	return get(sharedVideoElement);
}

const BUNDLE_RE = /^[A-Za-z0-9_-]{1,160}$/;

/**
 * The cloud media bundle named by a cloud stream address: an http(s) address without credentials,
 * query or fragment whose path is "/api/v1/projects/{projectId}/media/proxy/{bundle}/master.m3u8".
 */
export function cloudBundleFromStream(address: string, projectId: string): string | null {
	let url: URL;
	try {
		url = new URL(address);
	} catch {
		return null;
	}
	if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.username || url.password) return null;
	if (address.includes('?') || address.includes('#')) return null;
	const parts = url.pathname.split('/');
	// "", "api", "v1", "projects", id, "media", "proxy", bundle, "master.m3u8"
	if (parts.length !== 9 || parts[1] !== 'api' || parts[2] !== 'v1' || parts[3] !== 'projects') return null;
	if (decodeURIComponent(parts[4]) !== projectId || parts[5] !== 'media' || parts[6] !== 'proxy' || parts[8] !== 'master.m3u8') return null;
	return BUNDLE_RE.test(parts[7]) ? parts[7] : null;
}

/**
 * What the element's metadata corrects in a project that has no probed duration: the timeline's
 * total duration and the source's duration when they differ by more than 0.5 s, and its size.
 */
export function metadataCorrections(
	doc: import('../document/types').ProjectDocument,
	el: { duration: number; videoWidth: number; videoHeight: number }
): { totalDuration?: number; source?: import('../document/types').VideoSource } {
	const probed = doc.video?.videoInfo?.durationSec ?? 0;
	if (probed > 0 || !Number.isFinite(el.duration) || !(el.duration > 0)) return {};
	const out: { totalDuration?: number; source?: import('../document/types').VideoSource } = {};
	if (Math.abs((doc.timeline?.totalDuration ?? 0) - el.duration) > 0.5) out.totalDuration = el.duration;
	const source = doc.video?.source;
	if (source) {
		const longer = Math.abs((source.duration ?? 0) - el.duration) > 0.5;
		const sized = el.videoWidth > 0 && el.videoHeight > 0 && (source.dimensions?.width !== el.videoWidth || source.dimensions?.height !== el.videoHeight);
		if (longer || sized) {
			out.source = {
				...source,
				fps: source.fps > 0 ? source.fps : 25,
				duration: longer ? el.duration : source.duration,
				dimensions: sized ? { width: el.videoWidth, height: el.videoHeight } : source.dimensions
			};
		}
	}
	return out;
}

export type HlsFatalAction = 'transcode' | 'clear' | 'recover' | 'retry-cloud' | 'destroy';

const CODEC_ERRORS = new Set(['manifestIncompatibleCodecsError', 'bufferIncompatibleCodecsError', 'bufferAddCodecError']);

/** What a fatal hls.js error leads to: codec errors fall back to a transcode (not for a cloud stream). */
export function hlsFatalAction(details: string, type: string, cloud: boolean): HlsFatalAction {
	if (CODEC_ERRORS.has(details)) return cloud ? 'clear' : 'transcode';
	if (type === 'mediaError') return 'recover';
	return cloud ? 'retry-cloud' : 'destroy';
}
