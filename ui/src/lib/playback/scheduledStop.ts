// A cue played with its pre- and post-roll stops at a scheduled time. The element's `timeupdate`
// fires only every 250 ms or so (later on a busy machine), so the stop is also checked on every
// painted frame while one is set, and a check that comes late puts the picture back on the stop
// time itself rather than leaving it past the post-roll.

/** The part of the media element the stop needs. */
export interface StoppableMedia {
	currentTime: number;
	readonly paused: boolean;
	pause(): void;
}

/** Pauses `media` once it has reached `stop`; answers whether it did. */
export function reachScheduledStop(media: StoppableMedia, stop: number): boolean {
	if (media.currentTime < stop) return false;
	media.pause();
	if (media.currentTime > stop) media.currentTime = stop;
	return true;
}

/**
 * Runs `check` on every animation frame while `active()` holds; a new call replaces the loop
 * already running. Answers the function that stops it.
 */
export function watchEveryFrame(
	check: () => void,
	active: () => boolean,
	frames: { request(cb: () => void): number; cancel(id: number): void } = {
		request: (cb) => requestAnimationFrame(cb),
		cancel: (id) => cancelAnimationFrame(id)
	}
): () => void {
	let id = 0;
	let stopped = false;
	const tick = () => {
		if (stopped) return;
		check();
		if (active()) id = frames.request(tick);
	};
	if (active()) id = frames.request(tick);
	return () => {
		stopped = true;
		frames.cancel(id);
	};
}
