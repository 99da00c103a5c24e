// Whether the shared video element plays: follows the element the store holds (it is replaced
// when another video loads) and its play, pause and end events.
import { readable, type Readable } from 'svelte/store';

type MediaLike = Pick<HTMLMediaElement, 'paused' | 'ended' | 'addEventListener' | 'removeEventListener'>;

const EVENTS = ['play', 'playing', 'pause', 'ended', 'emptied'] as const;

export function mediaPlaying(element: Readable<MediaLike | null>): Readable<boolean> {
	return readable(false, (set) => {
		let current: MediaLike | null = null;
		const update = () => set(!!current && !current.paused && !current.ended);
		const detach = () => {
			for (const name of EVENTS) current?.removeEventListener(name, update);
		};
		const stop = element.subscribe((el) => {
			detach();
			current = el;
			for (const name of EVENTS) current?.addEventListener(name, update);
			update();
		});
		return () => {
			stop();
			detach();
			current = null;
		};
	});
}
