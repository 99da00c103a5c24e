import { describe, expect, it, vi } from 'vitest';
import { PlaybackFollow, type PlaybackFollowDeps } from './playbackFollow';
import { manualFrames } from './testing/frames';

class FakeVideo extends EventTarget {
	paused = true;
	currentTime = 0;
	play(): void {
		this.paused = false;
		this.dispatchEvent(new Event('play'));
	}
	pause(): void {
		this.paused = true;
		this.dispatchEvent(new Event('pause'));
	}
}

function setUp(o: Partial<PlaybackFollowDeps> = {}) {
	const f = manualFrames();
	let element: FakeVideo | null = new FakeVideo();
	let preview: number | null = null;
	const log = { moved: [] as number[], published: [] as number[], scrolled: [] as number[], playing: [] as boolean[] };
	const follow = new PlaybackFollow({
		frames: f.frames,
		video: { current: () => element as unknown as HTMLVideoElement, previewTime: () => preview },
		mayFollow: () => true,
		busy: () => false,
		playingChanged: (on) => log.playing.push(on),
		moved: (t) => log.moved.push(t),
		publish: (t) => log.published.push(t),
		shown: () => {},
		scrollTo: (t) => log.scrolled.push(t),
		now: () => 0,
		...o
	});
	return {
		f,
		follow,
		log,
		video: () => element!,
		replace: (v: FakeVideo | null) => (element = v),
		preview: (t: number | null) => (preview = t)
	};
}

describe('PlaybackFollow', () => {
	it('while playing, every frame moves the playhead and scrolls to it; the store is written at most every 67 ms', () => {
		const s = setUp();
		s.follow.bind();
		s.video().play();
		expect(s.follow.playing).toBe(true);
		for (let i = 1; i <= 10; i++) {
			s.video().currentTime = i / 10;
			s.f.run();
		}
		// Frames come every 16 ms: written at 80 ms and 160 ms.
		expect(s.log.published).toEqual([0.5, 1]);
		expect(s.log.scrolled.slice(-3)).toEqual([0.8, 0.9, 1]);
		expect(s.log.moved.at(-1)).toBe(1);
	});

	it('a scrub preview is followed instead of the element time', () => {
		const s = setUp();
		s.follow.bind();
		s.video().currentTime = 4;
		s.preview(7.5);
		s.video().play();
		s.f.run();
		expect(s.log.scrolled).toEqual([7.5, 7.5]);
	});

	it('pausing stops the loop and leaves the playhead at the element time', () => {
		const s = setUp();
		s.follow.bind();
		s.video().play();
		s.video().currentTime = 3.25;
		s.video().pause();
		const scrolled = s.log.scrolled.length;
		s.f.run(5);
		expect(s.log.scrolled.length).toBe(scrolled);
		expect(s.log.playing).toEqual([true, false]);
		expect(s.log.published.at(-1)).toBe(3.25);
	});

	it('an element replaced while playing is left: playing stops before the new one is followed', () => {
		const s = setUp();
		s.follow.bind();
		const old = s.video();
		old.play();
		const next = new FakeVideo();
		s.replace(next);
		s.follow.bind();
		expect(s.log.playing).toEqual([true, false]);
		old.play();
		expect(s.log.playing).toEqual([true, false]);
		next.play();
		expect(s.log.playing).toEqual([true, false, true]);
	});

	it.each([
		['a band that does not drive the playhead', { mayFollow: () => false }],
		['no element', {}]
	])('%s does not follow', (name, deps) => {
		const s = setUp(deps);
		if (name === 'no element') s.replace(null);
		s.follow.bind();
		s.video()?.play();
		s.f.run(3);
		expect(s.log.playing).toEqual([]);
		expect(s.log.scrolled).toEqual([]);
	});

	it('a seek while paused moves the playhead unless a gesture holds it', () => {
		let busy = true;
		const s = setUp({ busy: () => busy });
		s.follow.bind();
		s.video().currentTime = 2;
		s.video().dispatchEvent(new Event('seeked'));
		expect(s.log.published).toEqual([]);
		busy = false;
		s.video().dispatchEvent(new Event('seeked'));
		expect(s.log.published).toEqual([2]);
	});
});
