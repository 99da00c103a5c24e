// The frame of a paused video shown again after the element moved to another place of the page.
// WebKit makes a moved element's renderer anew and paints it black until a frame is decoded, and
// skips a seek to the time the element stands on as needless: a seek a hair away, then back once
// it is done, decodes that frame again.
import { HAVE_CURRENT_DATA } from './nativePlayerTypes';

/** Far enough from the current time for WebKit to seek, far below a frame. */
export const NUDGE_SEC = 0.001;

/** The element, paused with a frame, decodes and shows that frame again; answers whether it seeks. */
export function presentFrameAgain(v: HTMLVideoElement): boolean {
	if (!v.paused || v.seeking || v.readyState < HAVE_CURRENT_DATA) return false;
	const at = v.currentTime;
	const duration = Number.isFinite(v.duration) ? v.duration : Infinity;
	const aside = at + NUDGE_SEC <= duration ? at + NUDGE_SEC : Math.max(0, at - NUDGE_SEC);
	if (aside === at) return false;
	v.addEventListener(
		'seeked',
		() => {
			// Back to where it stood, unless someone else moved it meanwhile.
			if (Math.abs(v.currentTime - aside) < 1e-6 && v.paused) v.currentTime = at;
		},
		{ once: true }
	);
	v.currentTime = aside;
	return true;
}
