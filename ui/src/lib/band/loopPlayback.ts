// The active loop: drawn at full ink, and played over and over while the
// shared video plays.
import { get, type Readable, type Writable } from 'svelte/store';
import type { Loop } from '$lib/document/types';
import { activeLoop, playheadTime } from '$lib/state/project';
import { sharedVideo } from '$lib/playback/sharedVideoFace';

/** Clears the active loop when it is this one; else seeks to its start and makes it active. */
export function toggleActiveLoop(loop: Loop, store: Writable<Loop | null> = activeLoop): void {
	const current = get(store);
	if (current && current.id === loop.id) {
		store.set(null);
		return;
	}
	sharedVideo.seek(loop.startTime);
	store.set(loop);
}

export const LOOP_JUMP_TOLERANCE = 0.05;

export interface LoopPlaybackDeps {
	playhead?: Readable<number>;
	active?: Writable<Loop | null>;
	isPlaying: () => boolean;
	seek?: (time: number) => void;
	isNativePlayerAttached?: () => boolean;
}

/**
 * Installs the loop rule on the playhead; returns its removal. Just after a
 * jump the first time near the start is ignored (a seek may land a little
 * early); a time well before the start means the user sought away; a time at
 * or past the end jumps back, unless the native engine loops by itself. A play
 * begun in the loop may first read a little before its start while the picture
 * settles on the sound: that is no seek away until the playhead has been seen
 * inside the loop.
 */
export function installLoopPlayback(deps: LoopPlaybackDeps): () => void {
	const active = deps.active ?? activeLoop;
	const seek = deps.seek ?? ((t: number) => sharedVideo.seek(t));
	// The native engine wraps its own sound and its player brings the picture back with it; a seek
	// of ours would restart the engine's sound and race its wrap.
	const native = deps.isNativePlayerAttached ?? (() => sharedVideo.nativeDriven());
	let jumpedTo: number | null = null;
	let pausedAt: number | null = null;
	let seenInside = false;
	return (deps.playhead ?? playheadTime).subscribe((t) => {
		if (!Number.isFinite(t)) return;
		if (!deps.isPlaying()) {
			pausedAt = t;
			seenInside = false;
			return;
		}
		const loop = get(active);
		if (!loop) return;
		if (jumpedTo !== null) {
			const start = jumpedTo;
			jumpedTo = null;
			if (Math.abs(t - start) <= LOOP_JUMP_TOLERANCE) return;
		}
		if (t < loop.startTime - LOOP_JUMP_TOLERANCE) {
			const begunInside = pausedAt !== null && pausedAt >= loop.startTime - LOOP_JUMP_TOLERANCE && pausedAt < loop.endTime;
			if (seenInside || !begunInside) active.set(null);
			return;
		}
		seenInside = true;
		if (t >= loop.endTime && !native()) {
			jumpedTo = loop.startTime;
			seek(loop.startTime);
		}
	});
}
