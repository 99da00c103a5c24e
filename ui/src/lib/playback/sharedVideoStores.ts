// The writable stores of the shared video. Only playback's own modules import this file (a test
// of the floors' script checks it): every other module reads them through sharedVideo.ts, where
// they are read-only, and changes them through playback's commands.
import { writable } from 'svelte/store';
import type { NativeAudioPlayer } from './nativeAudioPlayer';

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

/** A seek being previewed by the transport: the band's playhead follows it while set. */
export const seekPreview = writable<{ time: number | null }>({ time: null });
