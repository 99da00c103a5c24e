import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { attach, wrap } from './elementWrapper';
import type { NativeAudioPlayer } from './nativeAudioPlayer';
import { scrubTime } from './scrub';
import { seekPreview, sharedVideoElement } from './sharedVideoStores';
import { sharedVideo } from './sharedVideoFace';
import { playheadTime } from '../state/project';
import { FakeSharedVideo, publishFakeSharedVideo, unpublishSharedVideo } from './testing/fakeSharedVideo';

afterEach(() => {
	unpublishSharedVideo();
	seekPreview.set({ time: null });
	scrubTime.set(null);
	vi.restoreAllMocks();
});

describe('the shared video face', () => {
	it('without an element: paused, no time, no duration, and every command does nothing', () => {
		expect(sharedVideo.current()).toBeNull();
		expect([sharedVideo.paused(), sharedVideo.time(), sharedVideo.duration(), sharedVideo.nativeDriven()]).toEqual([true, null, 0, false]);
		expect(() => (sharedVideo.play(), sharedVideo.pause(), sharedVideo.seek(3))).not.toThrow();
		expect(get(sharedVideo.playing)).toBe(false);
	});

	it('reads whichever element the host publishes, never one it replaced', () => {
		const seen: (HTMLVideoElement | null)[] = [];
		const stop = sharedVideo.subscribe((el) => seen.push(el));
		const first = publishFakeSharedVideo({ duration: 20 });
		sharedVideo.seek(4);
		const second = publishFakeSharedVideo({ duration: Number.POSITIVE_INFINITY });
		sharedVideo.seek(7);
		sharedVideo.seek(Number.NaN);
		expect(first.seeks).toEqual([4]);
		expect(second.seeks).toEqual([7]);
		expect(sharedVideo.time()).toBe(7);
		// A live stream's endless duration is not a length.
		expect(sharedVideo.duration()).toBe(0);
		unpublishSharedVideo();
		stop();
		expect(seen).toEqual([null, first, second, null]);
	});

	it('moves the playhead with the picture on every seek, a seek to the end and back included', () => {
		// A fake that, like WebKit at its end, sends no "seeked": the playhead must not wait for it.
		publishFakeSharedVideo({ duration: 120 });
		for (const [to, at] of [[120, 120], [0, 0], [500, 120], [-3, 0], [18.48, 18.48]]) {
			sharedVideo.seek(to);
			expect(get(playheadTime)).toBe(at);
		}
		sharedVideo.seek(Number.NaN);
		expect(get(playheadTime)).toBe(18.48);
	});

	it('tells playing and paused from the element, through a replacement', () => {
		const playing: boolean[] = [];
		const stop = sharedVideo.playing.subscribe((on) => playing.push(on));
		const first = publishFakeSharedVideo();
		sharedVideo.play();
		expect(sharedVideo.paused()).toBe(false);
		sharedVideo.pause();
		first.play();
		publishFakeSharedVideo();
		first.pause();
		first.play();
		stop();
		expect(playing).toEqual([false, true, false, true, false]);
	});

	it('a refused start is logged, not thrown at the caller', async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const video = publishFakeSharedVideo();
		video.play = () => Promise.reject(new Error('NotAllowedError'));
		sharedVideo.play();
		await vi.waitFor(() => expect(warn).toHaveBeenCalled());
	});

	it('the preview time is the transport seek preview, else the scrub, else none', () => {
		expect(sharedVideo.previewTime()).toBeNull();
		scrubTime.set(3);
		expect(sharedVideo.previewTime()).toBe(3);
		seekPreview.set({ time: 12.5 });
		expect(sharedVideo.previewTime()).toBe(12.5);
	});

	it('knows when the native engine drives the element it holds wrapped, and reads the engine then', () => {
		const raw = new FakeSharedVideo();
		raw.currentTime = 2;
		const player = Object.assign(new EventTarget(), { currentTime: 42, paused: false, duration: 60 }) as unknown as NativeAudioPlayer;
		sharedVideoElement.set(wrap(raw) as unknown as HTMLVideoElement);
		expect(sharedVideo.nativeDriven()).toBe(false);
		const detach = attach(raw as unknown as HTMLVideoElement, player);
		expect(sharedVideo.nativeDriven()).toBe(true);
		expect([sharedVideo.time(), sharedVideo.duration(), sharedVideo.paused()]).toEqual([42, 60, false]);
		sharedVideo.seek(9);
		expect((player as unknown as { currentTime: number }).currentTime).toBe(9);
		expect(raw.currentTime).toBe(2);
		detach();
		expect(sharedVideo.nativeDriven()).toBe(false);
		expect(sharedVideo.time()).toBe(2);
	});
});
