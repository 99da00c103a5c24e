// Scrubbing the shared video: the time being scrubbed (null when not scrubbing) and a controller
// that moves the element, to the frame when asked to be exact.
import { writable } from 'svelte/store';

export const scrubTime = writable<number | null>(null);

export interface ScrubOptions {
	exact?: boolean;
	fps?: number;
	onPreview?: (time: number) => void;
}

interface Seekable {
	currentTime: number;
	fastSeek?: (t: number) => void;
}

export function scrubController(element: Seekable, options: ScrubOptions = {}) {
	const fps = options.fps && options.fps > 0 ? options.fps : 25;
	return {
		scrub(time: number): void {
			if (!Number.isFinite(time)) return;
			const t = Math.max(0, options.exact ? Math.round(time * fps) / fps : time);
			scrubTime.set(t);
			options.onPreview?.(t);
			if (!options.exact && typeof element.fastSeek === 'function') element.fastSeek(t);
			else element.currentTime = t;
		},
		end(): void {
			scrubTime.set(null);
		},
		destroy(): void {
			scrubTime.set(null);
		}
	};
}
