import { afterEach, describe, expect, it, vi } from 'vitest';
import {
	clampClipRange,
	clipFilenameFromPath,
	createVideoDropTarget,
	formatDuration,
	isClipRangeValid,
	isVideoPath,
	videoCharacteristics,
	type VideoDragEvent
} from './video';
import { startPreviewRemux } from './previewRemux';
import { testing as importServicesTesting } from './services';

afterEach(() => {
	importServicesTesting.reset();
});

describe('video paths', () => {
	it.each([
		['/films/a.mp4', true],
		['/films/A.MXF', true],
		['/films/archive.tar.ts', true],
		['C:\\films\\clip.M4V', true],
		['/films/notes.txt', false],
		['/films/mp4', false],
		['mkv', true],
		['/films/a.mp4.srt', false]
	])('%s → %s', (path, expected) => {
		expect(isVideoPath(path)).toBe(expected);
	});

	it.each([
		['C:\\Users\\x\\clips\\P1\\extrait-x.mp4', 'P1', 'extrait-x.mp4'],
		['C:\\Users\\x\\clips\\P1\\extrait-x.mp4', 'P2', null],
		['/data/media/clips/P1/..', 'P1', null],
		['/data/media/clips//P1//a.mp4', 'P1', 'a.mp4'],
		['clips/P1', 'P1', null],
		['/data/other/P1/a.mp4', 'P1', null]
	])('clip name of %s in %s', (path, project, expected) => {
		expect(clipFilenameFromPath(path, project)).toBe(expected);
	});
});

describe('drop target', () => {
	it('shows videos dragged among other files and hands over only the videos', async () => {
		let windowHandler: ((e: VideoDragEvent) => void) | null = null;
		importServicesTesting.use({
			onDragDrop: async (h) => {
				windowHandler = h as (e: VideoDragEvent) => void;
				return () => {};
			}
		});
		const dropped: string[][] = [];
		const onCancel = vi.fn();
		const seen: boolean[] = [];
		const target = createVideoDropTarget({ onDrop: (p) => dropped.push(p), onCancel, onDraggingChange: (d) => seen.push(d) });
		const steps: Array<[VideoDragEvent, boolean]> = [
			[{ type: 'enter', paths: ['/a/notes.txt', '/a/RUSH.MXF'] }, true],
			[{ type: 'over' }, true],
			[{ type: 'drop', paths: ['/a/notes.txt', '/a/RUSH.MXF', '/a/b.mov'] }, false],
			[{ type: 'enter', paths: ['/a/notes.txt'] }, false],
			[{ type: 'drop', paths: ['/a/notes.txt'] }, false],
			[{ type: 'enter', paths: ['/a/b.mkv'] }, true],
			[{ type: 'leave' }, false]
		];
		await vi.waitFor(() => expect(windowHandler).not.toBeNull());
		for (const [event, dragging] of steps) {
			windowHandler!(event);
			expect(target.isDragging).toBe(dragging);
		}
		expect(dropped).toEqual([['/a/RUSH.MXF', '/a/b.mov']]);
		expect(onCancel).toHaveBeenCalledTimes(1);
		expect(seen).toEqual([true, false, true, false]);
	});

	it('stops listening when disposed, even before the subscription answers', async () => {
		let handler: ((e: VideoDragEvent) => void) | null = null;
		const unlisten = vi.fn();
		let answer!: (u: () => void) => void;
		const onDrop = vi.fn();
		const target = createVideoDropTarget({
			onDrop,
			subscribe: (h) => {
				handler = h;
				return new Promise((r) => (answer = r));
			}
		});
		target.dispose();
		answer(unlisten);
		await Promise.resolve();
		await Promise.resolve();
		expect(unlisten).toHaveBeenCalled();
		handler!({ type: 'drop', paths: ['/a.mp4'] });
		expect(onDrop).not.toHaveBeenCalled();
	});
});

describe('clip ranges and dialog texts', () => {
	it.each([
		[{ startSec: 0, endSec: 0.9 }, 10, { startSec: 0, endSec: 0.9 }, false],
		[{ startSec: 12, endSec: 20 }, 10, { startSec: 10, endSec: 10 }, false],
		[{ startSec: 2, endSec: 30 }, 10, { startSec: 2, endSec: 10 }, true],
		[{ startSec: -3, endSec: 1 }, 10, { startSec: 0, endSec: 1 }, true],
		[{ startSec: 5, endSec: 3 }, 10, { startSec: 5, endSec: 5 }, false],
		[{ startSec: 0, endSec: 5 }, -1, { startSec: 0, endSec: 0 }, false]
	])('%o in %d s', (range, duration, clamped, valid) => {
		expect(clampClipRange(range, duration)).toEqual(clamped);
		expect(isClipRangeValid(range, duration)).toBe(valid);
	});

	it.each([
		[3725, '1 h 02 min'],
		[127.4, '2 min 07 s'],
		[59.6, '1 min 00 s'],
		[42, '42 s']
	])('formatDuration(%d) = %s', (s, text) => {
		expect(formatDuration(s)).toBe(text);
	});

	it('shows 25,00 i/s for a probe without frame rate', () => {
		expect(videoCharacteristics({ durationSec: 60, width: 1920, height: 1080, fps: 0, videoCodec: 'h264', hdr: true })).toBe(
			'1 min 00 s · 1920×1080 · 25,00 i/s · h264 · HDR'
		);
	});
});

describe('preview remux', () => {
	type Handler = (payload: unknown) => void;
	function fakeHost() {
		const handlers = new Map<string, Set<Handler>>();
		const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h(payload));
		const listening = () => [...handlers.values()].reduce((n, s) => n + s.size, 0);
		importServicesTesting.use({
			mediaServerUrl: async () => 'http://127.0.0.1:4000/',
			listen: async (event, handler) => {
				const set = handlers.get(event) ?? new Set();
				set.add(handler as Handler);
				handlers.set(event, set);
				return () => set.delete(handler as Handler);
			}
		});
		return { emit, listening };
	}

	it('replays events that came before the job id, only for that job, and stops listening once ready', async () => {
		const host = fakeHost();
		importServicesTesting.use({
			startRemux: async () => {
				host.emit('proxy:livePlayable', { jobId: 'other', proxyPath: '/cache/other.m3u8' });
				host.emit('proxy:livePlayable', { jobId: 'j1', proxyPath: '/cache/mon film#1.m3u8' });
				return { jobId: 'j1', cached: false, proxyPath: null };
			}
		});
		const ready = vi.fn();
		await startPreviewRemux('/v.avi', 'P1', { onReady: ready, onError: vi.fn() });
		expect(ready.mock.calls).toEqual([['http://127.0.0.1:4000/cache/mon%20film%231.m3u8']]);
		expect(host.listening()).toBe(0);
	});

	it('reports a cached remux at once, and an error event as a failure', async () => {
		const host = fakeHost();
		importServicesTesting.use({ startRemux: async () => ({ jobId: 'j2', cached: true, proxyPath: '/cache/a.m3u8' }) });
		const ready = vi.fn();
		await startPreviewRemux('/v.avi', 'P1', { onReady: ready, onError: vi.fn() });
		expect(ready).toHaveBeenCalledWith('http://127.0.0.1:4000/cache/a.m3u8');

		importServicesTesting.use({ startRemux: async () => ({ jobId: 'j3', cached: false, proxyPath: null }) });
		const failed = vi.fn();
		const stop = await startPreviewRemux('/v.avi', 'P1', { onReady: vi.fn(), onError: failed });
		host.emit('proxy:error', { jobId: 'j4', message: 'pas moi' });
		host.emit('proxy:error', { jobId: 'j3', message: 'ffmpeg a échoué' });
		expect(failed.mock.calls).toEqual([['ffmpeg a échoué']]);
		expect(host.listening()).toBe(0);
		stop();
	});

	it('drops the events of a stopped remux (the dialog was reopened)', async () => {
		const host = fakeHost();
		importServicesTesting.use({ startRemux: async () => ({ jobId: 'j5', cached: false, proxyPath: null }) });
		const ready = vi.fn();
		const stop = await startPreviewRemux('/v.avi', 'P1', { onReady: ready, onError: vi.fn() });
		stop();
		host.emit('proxy:complete', { jobId: 'j5', proxyPath: '/c.m3u8' });
		expect(ready).not.toHaveBeenCalled();
		expect(host.listening()).toBe(0);
	});

	it('passes a refused start on', async () => {
		const host = fakeHost();
		importServicesTesting.use({ startRemux: () => Promise.reject('FFmpeg introuvable') });
		await expect(startPreviewRemux('/v.avi', 'P1', { onReady: vi.fn(), onError: vi.fn() })).rejects.toBe('FFmpeg introuvable');
		expect(host.listening()).toBe(0);
	});
});
