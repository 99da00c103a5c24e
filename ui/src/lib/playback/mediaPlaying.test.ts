import { describe, expect, it } from 'vitest';
import { get, writable } from 'svelte/store';
import { mediaPlaying } from './mediaPlaying';

class FakeMedia extends EventTarget {
	paused = true;
	ended = false;
	play() {
		this.paused = false;
		this.dispatchEvent(new Event('play'));
	}
	pause() {
		this.paused = true;
		this.dispatchEvent(new Event('pause'));
	}
	end() {
		this.paused = true;
		this.ended = true;
		this.dispatchEvent(new Event('ended'));
	}
}

describe('the shared video element playing', () => {
	it('follows play, pause and end, and the element the store holds', () => {
		const first = new FakeMedia();
		const second = new FakeMedia();
		const element = writable<FakeMedia | null>(null);
		const playing = mediaPlaying(element);
		const seen: boolean[] = [];
		const stop = playing.subscribe((v) => seen.push(v));
		element.set(first);
		first.play();
		expect(get(playing)).toBe(true);
		first.pause();
		first.play();
		first.end();
		expect(get(playing)).toBe(false);
		// A new video replaces the element: the old one is no longer heard.
		second.play();
		element.set(second);
		expect(get(playing)).toBe(true);
		first.play();
		second.pause();
		expect(get(playing)).toBe(false);
		element.set(null);
		stop();
		expect(seen.filter((v, i) => i === 0 || v !== seen[i - 1])).toEqual([false, true, false, true, false, true, false]);
	});
});
