// A stem added to the cached rendition being played: the element reloads on the answered key at
// its time, even when the key stays (a proxy), and one addition per stem runs at a time.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../document/fixtures/builders';
import { clearMocks, mockIPC } from '../testing/ipc-mock';
import { open } from '../state/testing';
import { pendingRestore, playedSource, sharedVideoIsCloudStream, sharedVideoSrc } from './sharedVideoStores';
import { addStemRendition } from './stemRendition';

let asked: Array<Record<string, unknown>>;
let answer: string;
let addresses: string[];
let stop: () => void;

beforeEach(() => {
	asked = [];
	answer = 'k2';
	mockIPC((cmd, args) => {
		if (cmd !== 'proxy_add_stem_rendition') return null;
		asked.push((args as { args: Record<string, unknown> }).args);
		return answer;
	});
	const doc = makeDoc({ id: 'p' });
	doc.video.source = { path: '/v/film.avi', filename: 'film.avi', duration: 8, fps: 25, dimensions: { width: 1, height: 1 } };
	doc.audio.stems = [{ id: 'cut', sourceId: 's', kind: 'center-cut', filePath: '/stems/cut.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' }];
	open(doc);
	sharedVideoSrc.set('http://127.0.0.1:9/s/cache/k1/master.m3u8');
	addresses = [];
	stop = sharedVideoSrc.subscribe((a) => addresses.push(a));
});
afterEach(() => {
	stop();
	clearMocks();
	sharedVideoSrc.set('');
	playedSource.set(null);
	pendingRestore.set(null);
	sharedVideoIsCloudStream.set(false);
});

describe('adding a stem rendition to what plays', () => {
	it.each([
		['a remux moves to its new key', 'remux' as const, 'k2', 'http://127.0.0.1:9/s/cache/k2/master.m3u8'],
		['a proxy keeps its key and is loaded again', 'proxy' as const, 'k1', 'http://127.0.0.1:9/s/cache/k1/master.m3u8']
	])('%s', async (_name, kind, key, address) => {
		answer = key;
		playedSource.set({ sourceKey: 'k1', kind });
		const [a, b] = [addStemRendition('p', 'cut', '/stems/cut.wav'), addStemRendition('p', 'cut', '/stems/cut.wav')];
		expect(await a).toBe(true);
		expect(await b).toBe(true);
		expect(asked).toEqual([{ sourceKey: 'k1', sourcePath: '/v/film.avi', stemId: 'cut', stemPath: '/stems/cut.wav', allStems: [{ stemId: 'cut', path: '/stems/cut.wav' }] }]);
		expect(addresses.slice(-2)).toEqual(['', address]);
		expect(get(playedSource)).toEqual({ sourceKey: key, kind });
		expect(get(pendingRestore)).toMatchObject({ projectId: 'p', sourcePath: '/v/film.avi' });
	});

	it('does nothing for a plain file or a cloud stream', async () => {
		expect(await addStemRendition('p', 'cut', '/stems/cut.wav')).toBe(false);
		playedSource.set({ sourceKey: 'k1', kind: 'remux' });
		sharedVideoIsCloudStream.set(true);
		expect(await addStemRendition('p', 'cut', '/stems/cut.wav')).toBe(false);
		expect(asked).toEqual([]);
	});
});
