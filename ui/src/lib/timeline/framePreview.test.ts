import { describe, expect, it } from 'vitest';
import { FramePreview, type SeekableVideo } from './framePreview';

function fakeVideo(paused = true) {
	const seeks: number[] = [];
	const listeners = new Map<string, () => void>();
	let time = 5;
	const v: SeekableVideo = {
		get currentTime() {
			return time;
		},
		set currentTime(t: number) {
			time = t;
			seeks.push(t);
		},
		paused,
		addEventListener: (type, fn) => void listeners.set(type, fn),
		removeEventListener: (type) => void listeners.delete(type)
	};
	return { v, seeks, fire: (type: string) => listeners.get(type)?.() };
}

describe('frame preview while dragging', () => {
	it('seeks one frame at a time, keeping only the latest request, then goes back', () => {
		const { v, seeks, fire } = fakeVideo();
		const p = new FramePreview(v);
		p.show(10);
		p.show(11);
		p.show(12);
		expect(seeks).toEqual([10]);
		fire('seeked');
		expect(seeks).toEqual([10, 12]);
		fire('seeked');
		p.end();
		expect(seeks).toEqual([10, 12, 5]);
	});

	it('does nothing on a playing video', () => {
		const { v, seeks } = fakeVideo(false);
		const p = new FramePreview(v);
		p.show(10);
		p.end();
		expect(seeks).toEqual([]);
	});

	it('starting playback forgets the place to go back to', () => {
		const { v, seeks, fire } = fakeVideo();
		const p = new FramePreview(v);
		p.show(10);
		fire('play');
		fire('seeked');
		p.end();
		expect(seeks).toEqual([10]);
	});
});
