// The one shared video element as every other module reads it. The element itself belongs to the
// video host (playback/components/SharedVideoHost.svelte), which mounts it lazily and replaces it
// when it mounts again; this face reads whichever element is current, so callers never hold a
// stale one and never need to know whether the native engine drives it. It subscribes like a store
// of the element (null while none is mounted) and offers the three commands callers need.
import { get, type Readable } from 'svelte/store';
import { hasNativePlayer } from './elementWrapper';
import { mediaPlaying } from './mediaPlaying';
import { scrubTime } from './scrub';
import { seekPreview, sharedVideoElement } from './sharedVideo';
import { playheadTime } from '../state/project';

export interface SharedVideoFace extends Readable<HTMLVideoElement | null> {
	/** The element as wrapped (a native player's clock drives it), or null while none is mounted. */
	current(): HTMLVideoElement | null;
	/** Whether the element plays, told on every play, pause and end and when the element changes. */
	readonly playing: Readable<boolean>;
	/** true without an element. */
	paused(): boolean;
	/** The element's time, or null while none is mounted. */
	time(): number | null;
	/** The time a scrub or the transport's seek preview shows, else null. */
	previewTime(): number | null;
	/** The element's duration in seconds; 0 while unknown. */
	duration(): number;
	/** The native audio engine drives the element (it loops an active loop by itself). */
	nativeDriven(): boolean;
	play(): void;
	pause(): void;
	/** Moves the element, and the playhead with it, to a time; a non-finite time is ignored. */
	seek(seconds: number): void;
}

const current = (): HTMLVideoElement | null => get(sharedVideoElement);

export const sharedVideo: SharedVideoFace = {
	subscribe: (run, invalidate) => sharedVideoElement.subscribe(run, invalidate),
	current,
	playing: mediaPlaying(sharedVideoElement),
	paused: () => current()?.paused ?? true,
	time: () => current()?.currentTime ?? null,
	previewTime: () => get(seekPreview).time ?? get(scrubTime),
	duration: () => {
		const d = current()?.duration ?? 0;
		return Number.isFinite(d) && d > 0 ? d : 0;
	},
	nativeDriven: () => hasNativePlayer(current()),
	play: () => {
		// A refused start (no user gesture, a source that failed) is not the caller's error.
		void current()
			?.play()
			?.catch((err: unknown) => console.warn('[shared-video] lecture refusée :', err));
	},
	pause: () => current()?.pause(),
	seek: (seconds) => {
		const el = current();
		if (!el || !Number.isFinite(seconds)) return;
		el.currentTime = seconds;
		// The timecode and the band read the playhead: it moves with the picture, not on the
		// element's "seeked", which a paused element at its end may never send.
		const d = el.duration;
		playheadTime.set(Math.max(0, Number.isFinite(d) && d > 0 ? Math.min(seconds, d) : seconds));
	}
};
