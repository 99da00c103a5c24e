import { describe, expect, it, vi } from 'vitest';
import { PeaksCache, WaveformCanvasManager, encodePeaks, decodePeaks, type WaveformDeps, type WaveformSource } from './waveform';
import { createRecordingContext } from './testing/recordingContext';

type Handler = (args: Record<string, unknown>) => unknown;

function peaks(n = 30 * 500, v = 0.5): Float32Array {
	return new Float32Array(n).fill(v);
}

const flush = async () => {
	for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};

function harness(handlers: Record<string, Handler>, extra: Partial<WaveformDeps> = {}) {
	const calls: { cmd: string; args: Record<string, unknown> }[] = [];
	const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
	const frames: (() => void)[] = [];
	const timers: (() => void)[] = [];
	let canvases = 0;
	const invalidate = vi.fn();
	const deps: Partial<WaveformDeps> = {
		invoke: async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
			calls.push({ cmd, args });
			const h = handlers[cmd];
			if (!h) throw `Command ${cmd} not found`;
			return (await h(args)) as T;
		},
		listen: async (event, handler) => {
			const set = listeners.get(event) ?? new Set();
			listeners.set(event, set);
			set.add(handler as never);
			return () => set.delete(handler as never);
		},
		createCanvas: (w, h) => {
			canvases++;
			const rec = createRecordingContext();
			return { width: w, height: h, getContext: () => rec.ctx } as unknown as HTMLCanvasElement;
		},
		requestFrame: (cb) => frames.push(cb),
		cancelFrame: () => {},
		setTimer: (cb, ms) => (ms === 0 ? setTimeout(cb, 0) : timers.push(cb)),
		clearTimer: () => {},
		cache: new PeaksCache(3),
		downloadCloudWaveform: async () => false,
		...extra
	};
	const m = new WaveformCanvasManager(invalidate, deps);
	return {
		m,
		calls,
		invalidate,
		frames,
		timers,
		deps,
		rendered: () => canvases,
		named: (cmd: string) => calls.filter((c) => c.cmd === cmd),
		emit(event: string, payload: unknown) {
			for (const h of listeners.get(event) ?? []) h({ event, payload });
		},
		listenerCount: () => [...listeners.values()].reduce((n, s) => n + s.size, 0)
	};
}

const local: WaveformSource = { id: '/media/film.mov', kind: 'mix', analyze: { sourcePath: '/media/film.mov' } };
const goodInfo = { sourcePath: '/media/film.mov', tileDuration: 30, peaksPerSec: 500, totalTiles: 3 };

describe('loading', () => {
	it('cuts 65 s into 3 tiles, the last 5 s long', () => {
		const h = harness({ get_waveform_cache_info: () => null });
		h.m.load(local, 'p1', 65, 1);
		expect(h.m.tiles.map((t) => t.actualDuration)).toEqual([30, 30, 5]);
	});

	it.each([
		['no cache', null, true],
		['20-s tiles', { ...goodInfo, tileDuration: 20 }, true],
		['another peak rate', { ...goodInfo, peaksPerSec: 100 }, true],
		['another source', { ...goodInfo, sourcePath: '/media/other.mov' }, true],
		['a matching cache', goodInfo, false]
	])('with %s the audio is analysed again: %s', async (_n, info, analysed) => {
		const h = harness({
			get_waveform_cache_info: () => info,
			get_waveform_tiles: (a) => ({ tiles: (a.tileIndices as number[]).map(() => encodePeaks(peaks(10))) }),
			proxy_start_waveform_extraction: () => 'job-1'
		});
		h.m.load(local, 'p1', 65, 1);
		await flush();
		expect(h.named('proxy_start_waveform_extraction')).toHaveLength(analysed ? 1 : 0);
		expect(h.named('get_waveform_tiles')).toHaveLength(analysed ? 0 : 1);
		if (analysed) {
			expect(h.named('proxy_start_waveform_extraction')[0].args).toEqual({
				args: { sourcePath: '/media/film.mov', secondarySourcePath: null, tileDurationSec: 30, peaksPerSec: 500 }
			});
		} else expect(h.m.tiles.every((t) => t.status === 'ready')).toBe(true);
	});

	it('saves the analysed peaks, empty texts for tiles without peaks, and ignores other jobs', async () => {
		const h = harness({ get_waveform_cache_info: () => null, proxy_start_waveform_extraction: () => 'job-1', save_waveform_cache: () => null });
		h.m.load(local, 'p1', 65, 1);
		await flush();
		h.emit('waveform:tile', { jobId: 'job-2', tileIndex: 1, peaksB64: encodePeaks(peaks(4, 0.9)) });
		h.emit('waveform:tile', { jobId: 'job-1', tileIndex: 0, peaksB64: encodePeaks(peaks(4, 0.25)) });
		h.emit('waveform:complete', { jobId: 'job-1' });
		await flush();
		const save = h.named('save_waveform_cache');
		expect(save).toHaveLength(1);
		const payload = save[0].args.payload as { tiles: string[]; sourcePath: string };
		expect(payload.sourcePath).toBe('/media/film.mov');
		expect(payload.tiles.map((t) => (t === '' ? '' : Array.from(decodePeaks(t))))).toEqual([[0.25, 0.25, 0.25, 0.25], '', '']);
		expect(h.m.tiles.every((t) => t.status === 'ready')).toBe(true);
		expect(h.listenerCount()).toBe(0);
	});

	it('keeps the empty result of a source without sound, so opening it again analyses nothing', async () => {
		const cache = new PeaksCache(3);
		const handlers = { get_waveform_cache_info: () => null, proxy_start_waveform_extraction: () => 'job-1', save_waveform_cache: () => null };
		const first = harness(handlers, { cache });
		first.m.load(local, 'p1', 65, 1);
		await flush();
		first.emit('waveform:complete', { jobId: 'job-1' });
		await flush();
		expect((first.named('save_waveform_cache')[0].args.payload as { tiles: string[] }).tiles).toEqual(['', '', '']);
		expect(first.m.tiles.every((t) => t.status === 'ready' && t.peaks?.length === 0)).toBe(true);

		const again = harness(handlers, { cache });
		again.m.load(local, 'p1', 65, 1);
		await flush();
		expect(again.calls).toEqual([]);
		expect(again.m.tiles.every((t) => t.status === 'ready')).toBe(true);
		expect(again.m.getReadyTiles(0, 1000, 10, 40)).toEqual([]);
	});

	it('only updates the gain on a repeated load', async () => {
		const h = harness({ get_waveform_cache_info: () => goodInfo, get_waveform_tiles: (a) => ({ tiles: (a.tileIndices as number[]).map(() => null) }) });
		h.m.load(local, 'p1', 65, 1);
		await flush();
		const before = h.calls.length;
		const gen = h.m.gen;
		h.m.load(local, 'p1', 65, 2);
		expect(h.calls.length).toBe(before);
		expect(h.m.gen).toBe(gen);
		expect(h.m.gain).toBe(2);
	});

	it.each([
		['a missing voice calls back once', 'cloud-voice:p1', 1],
		['a missing mix calls nothing', 'cloud:p1', 0]
	])('%s', async (_n, id, times) => {
		const unavailable = vi.fn();
		const h = harness({ get_waveform_cache_info: () => null, get_waveform_tiles: () => ({ tiles: [] }) });
		h.m.load({ id, kind: id.startsWith('cloud-voice:') ? 'voice' : 'mix' }, 'p1', 65, 1, unavailable);
		await flush();
		expect(unavailable).toHaveBeenCalledTimes(times);
		expect(h.named('proxy_start_waveform_extraction')).toHaveLength(0);
	});

	it('re-analyses and saves once when the cache header reads but its tiles do not', async () => {
		const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
		const h = harness({
			get_waveform_cache_info: () => goodInfo,
			get_waveform_tiles: () => {
				throw 'waveform cache unreadable';
			},
			proxy_start_waveform_extraction: () => 'job-1',
			save_waveform_cache: () => null
		});
		h.m.load(local, 'p1', 65, 1);
		await flush();
		expect(h.named('proxy_start_waveform_extraction')).toHaveLength(1);
		for (const i of [0, 1, 2]) h.emit('waveform:tile', { jobId: 'job-1', tileIndex: i, peaksB64: encodePeaks(peaks(8)) });
		h.emit('waveform:complete', { jobId: 'job-1' });
		await flush();
		h.timers.forEach((t) => t());
		await flush();
		expect(h.named('save_waveform_cache')).toHaveLength(1);
		expect(h.named('proxy_start_waveform_extraction')).toHaveLength(1);
		expect(h.m.tiles.every((t) => t.status === 'ready' && t.peaks!.length === 8)).toBe(true);
		expect(errors.mock.calls.some((c) => String(c[0]).includes('[WaveformCanvasManager] get_waveform_tiles failed:'))).toBe(true);
		errors.mockRestore();
	});
});

describe('tile images', () => {
	async function ready() {
		const cache = new PeaksCache(3);
		[0, 1, 2, 3, 4].forEach((i) => cache.set('p1:/media/film.mov', i, peaks(1000)));
		const h = harness({}, { cache });
		h.m.load(local, 'p1', 150, 1);
		await flush();
		expect(h.calls).toEqual([]);
		return h;
	}

	it('renders each visible tile once and keeps the images within 10 % of their zoom', async () => {
		const h = await ready();
		expect(h.m.getReadyTiles(0, 1000, 10, 100)).toHaveLength(5);
		expect(h.rendered()).toBe(5);
		h.m.getReadyTiles(0, 1000, 10.5, 100);
		expect(h.rendered()).toBe(5);
		// +15 %: stale images go one per call, the rest on later frames.
		h.m.getReadyTiles(0, 1000, 11.5, 100);
		expect(h.rendered()).toBe(6);
		expect(h.frames).toHaveLength(1);
		h.frames.shift()!();
		expect(h.invalidate).toHaveBeenCalled();
		for (let k = 0; k < 4; k++) h.m.getReadyTiles(0, 1000, 11.5, 100);
		expect(h.rendered()).toBe(10);
		h.m.getReadyTiles(0, 1000, 11.5, 100);
		expect(h.rendered()).toBe(10);
	});

	it.each([
		[1.0005, 0],
		[1.5, 1]
	])('a gain of %s re-renders %s imaged tile per frame', async (gain, perFrame) => {
		const h = await ready();
		h.m.getReadyTiles(0, 1000, 10, 100);
		h.m.setGain(gain);
		h.m.getReadyTiles(0, 1000, 10, 100);
		expect(h.rendered() - 5).toBe(perFrame);
	});

	it('renders for the height it is given, capped at 512 device pixels', async () => {
		const h = await ready();
		h.m.setDpr(2);
		const tiles = h.m.getReadyTiles(0, 1000, 10, 300);
		expect((tiles[0].canvas as HTMLCanvasElement).height).toBe(512);
		expect((tiles[0].canvas as HTMLCanvasElement).width).toBe(600);
		expect(tiles.map((t) => t.startTime)).toEqual([0, 30, 60, 90, 120]);
	});
});

describe('PeaksCache', () => {
	it('holds three sources, the least recently used out first', () => {
		const c = new PeaksCache(3);
		c.set('a', 0, peaks(1));
		c.set('b', 0, peaks(1));
		c.set('c', 0, peaks(1));
		c.get('a', 0);
		c.set('d', 0, peaks(1));
		expect(c.keys().sort()).toEqual(['a', 'c', 'd']);
	});
});
