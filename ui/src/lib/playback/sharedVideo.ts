// The editor's single shared video element and the stores around it, read by the band, the
// timeline, the dubbing workspace and every panel, so that they all follow one clock.
import { get, type Readable } from 'svelte/store';
import { activeLoop, playheadTime, scheduledStopTime } from '../state/project';

import * as stores from './sharedVideoStores';

export { activeLoop, scheduledStopTime };
import type { DubbingTakesContext } from './sharedVideoStores';
export type { HlsLike, RestoreTarget, PlayedSource, DubbingTakesContext, NativePlayerState } from './sharedVideoStores';

const readOnly = <T>(store: Readable<T>): Readable<T> => ({ subscribe: store.subscribe });

// Read-only outside playback/: the writable stores live in sharedVideoStores.ts.
export const sharedVideoElement = readOnly(stores.sharedVideoElement);
export const sharedVideoSrc = readOnly(stores.sharedVideoSrc);
export const sharedVideoSourcePath = readOnly(stores.sharedVideoSourcePath);
export const sharedVideoIsCloudStream = readOnly(stores.sharedVideoIsCloudStream);
export const sharedVideoDuration = readOnly(stores.sharedVideoDuration);
export const sharedHlsInstance = readOnly(stores.sharedHlsInstance);
export const sharedVideoIsProxy = readOnly(stores.sharedVideoIsProxy);
export const sharedVideoMetadataLoaded = readOnly(stores.sharedVideoMetadataLoaded);
export const editVideoSlot = readOnly(stores.editVideoSlot);
export const pendingRestore = readOnly(stores.pendingRestore);
export const playedSource = readOnly(stores.playedSource);
export const dubbingTakesContext = readOnly(stores.dubbingTakesContext);
export const nativePlayerState = readOnly(stores.nativePlayerState);
export const seekPreview = readOnly(stores.seekPreview);

/** Asks the shared video host to create the project's native player again. */
export function retryNativePlayer(): void {
	stores.nativePlayerState.update((s) => ({ ...s, retry: s.retry + 1, dismissed: false }));
}

/** The dubbing workspace is shown (the native player then mixes the takes). */
export function markDubbingShown(on: boolean): void {
	stores.nativePlayerState.update((s) => (s.dubbing === on ? s : { ...s, dubbing: on }));
}

/** The takes the native player's mix leaves out: the muted ones and those under a running take. */
export function setDubbingTakesContext(context: DubbingTakesContext): void {
	stores.dubbingTakesContext.set(context);
}

/** Offers an element the edit workspace's picture moves into; the answer withdraws it. */
export function offerEditVideoSlot(slot: HTMLElement): () => void {
	stores.editVideoSlot.set(slot);
	return () => stores.editVideoSlot.update((s) => (s === slot ? null : s));
}

/** The cloud stream stops being the shown source (the project's video goes). */
export function dropCloudStream(): void {
	stores.sharedVideoIsCloudStream.set(false);
	stores.sharedVideoSrc.set('');
}

/** Clears the shared video before another project is shown. */
export function resetSharedVideoState(): void {
	stores.sharedVideoSrc.set('');
	stores.sharedVideoSourcePath.set('');
	stores.sharedVideoIsCloudStream.set(false);
	stores.sharedVideoIsProxy.set(false);
	stores.sharedVideoMetadataLoaded.set(false);
	stores.sharedVideoDuration.set(0);
	stores.playedSource.set(null);
	stores.pendingRestore.set(null);
	scheduledStopTime.set(null);
	stores.seekPreview.set({ time: null });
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
