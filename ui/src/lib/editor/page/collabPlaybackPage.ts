// The editor page's side of the playback shared with collaborators: the shared video element,
// the playhead, the undo history, the page's input events and real timers.
import { historyState } from '../../state/history';
import { playheadTime, seekToTime } from '../../state/projectStore';
import { videoClockAdvancing } from '../../playback/elementWrapper';
import { sharedVideo } from '../../playback/sharedVideoFace';
import type { PagePlayback } from './collabPlayback';

const VIDEO_EVENTS = ['play', 'pause', 'seeked'] as const;
const INPUT_EVENTS = [
	['pointerdown', 'pointer'],
	['keydown', 'key'],
	['wheel', 'wheel']
] as const;

/** The window's timers, each answering its own cancel. */
export const pageTimers: Pick<PagePlayback, 'setInterval' | 'setTimeout'> = {
	setInterval: (fn, ms) => {
		const id = setInterval(fn, ms);
		return () => clearInterval(id);
	},
	setTimeout: (fn, ms) => {
		const id = setTimeout(fn, ms);
		return () => clearTimeout(id);
	}
};

export function editorPagePlayback(): PagePlayback {
	return {
		now: () => Date.now(),
		playhead: playheadTime,
		history: historyState,
		video: {
			time: () => sharedVideo.time(),
			playing: () => {
				const el = sharedVideo.current();
				return !!el && !el.paused && !el.ended;
			},
			advancing: () => videoClockAdvancing(sharedVideo.current()),
			play: () => sharedVideo.play(),
			pause: () => sharedVideo.pause(),
			listen: (on) => {
				let detach: (() => void) | null = null;
				const off = sharedVideo.subscribe((el) => {
					detach?.();
					detach = null;
					if (!el) return;
					const handlers = VIDEO_EVENTS.map((name) => [name, () => on(name)] as const);
					for (const [name, fn] of handlers) el.addEventListener(name, fn);
					detach = () => {
						for (const [name, fn] of handlers) el.removeEventListener(name, fn);
					};
				});
				return () => {
					off();
					detach?.();
				};
			}
		},
		seekToTime,
		listenInput: (on) => {
			if (typeof window === 'undefined') return () => {};
			const handlers = INPUT_EVENTS.map(([name, kind]) => [name, () => on(kind)] as const);
			for (const [name, fn] of handlers) window.addEventListener(name, fn, { capture: true, passive: true });
			return () => {
				for (const [name, fn] of handlers) window.removeEventListener(name, fn, { capture: true });
			};
		},
		...pageTimers
	};
}
