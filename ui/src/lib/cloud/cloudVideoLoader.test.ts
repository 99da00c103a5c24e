import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import type { CloudMediaForPlayback } from '../playback/cloudMedia';
import { CloudVideoLoader, POLL_MS, type CloudVideoDeps } from './cloudVideoLoader';

function doc(path = '/owner/film.mp4'): ProjectDocument {
	const d = makeDoc({ id: 'p1' });
	d.video.source = { path, filename: 'film.mp4', duration: 10, fps: 25, dimensions: { width: 1, height: 1 } };
	return d;
}

let resolved: CloudMediaForPlayback;
let statuses: string[];
let open: ProjectDocument | null;
let owner: boolean;
let clock: number;
const played: string[] = [];
const shownLocal: string[] = [];
const warnings: unknown[][] = [];
let loader: CloudVideoLoader;
let deps: CloudVideoDeps;

beforeEach(() => {
	vi.useFakeTimers();
	resolved = { mode: 'stream', streamBaseUrl: 'https://cdn', shareMediaKey: 'k1', localPath: null };
	statuses = [];
	open = doc();
	owner = true;
	clock = 0;
	played.length = 0;
	shownLocal.length = 0;
	warnings.length = 0;
	deps = {
		resolve: vi.fn(async () => resolved),
		preference: () => 'original',
		fetchStatus: async () => ({ status: (statuses.shift() ?? 'preparing') as never, shareMediaKey: 'k2', streamBaseUrl: null }),
		streamAddress: (id, base, key) => `${base ?? 'https://svc'}/${id}/${key}/master.m3u8`,
		playStream: (_d, a) => void played.push(a),
		clearVideo: vi.fn(),
		showLocal: async (_id, p) => {
			shownLocal.push(p);
			return 'loaded';
		},
		isStreaming: () => played.length > 0,
		isOwner: () => owner,
		forgetLocalOriginal: vi.fn(),
		refreshMediaFields: vi.fn(async () => {}),
		currentDocument: () => open,
		now: () => clock,
		log: { warn: (...a: unknown[]) => void warnings.push(a), error: () => {} }
	};
	loader = new CloudVideoLoader(deps);
});
afterEach(() => vi.useRealTimers());

describe('the video of a cloud project', () => {
	it('plays the stream, or a local original, as the resolution answers', async () => {
		loader.shown(open);
		await vi.waitFor(() => expect(played).toEqual(['https://cdn/p1/k1/master.m3u8']));
		resolved = { mode: 'local', streamBaseUrl: null, shareMediaKey: null, localPath: '/mine/film.mov' };
		loader.retry();
		await vi.waitFor(() => expect(shownLocal).toEqual(['/mine/film.mov']));
		expect(get(loader.banner)).toBeNull();
	});

	it('shows "preparing" and switches to the stream as soon as the 5-s poll answers ready', async () => {
		resolved = { mode: 'preparing', streamBaseUrl: null, shareMediaKey: null, localPath: null };
		statuses = ['preparing', 'ready'];
		loader.shown(open);
		await vi.waitFor(() => expect(get(loader.banner)).toBe('preparing'));
		expect(deps.clearVideo).toHaveBeenCalled();
		await vi.advanceTimersByTimeAsync(POLL_MS);
		expect(get(loader.banner)).toBe('preparing');
		await vi.advanceTimersByTimeAsync(POLL_MS);
		expect(get(loader.banner)).toBeNull();
		expect(played).toEqual(['https://svc/p1/k2/master.m3u8']);
	});

	it.each([
		['failed', 'unavailable'],
		['none', 'unavailable']
	])('a poll answering %s shows "%s"', async (status, banner) => {
		resolved = { mode: 'preparing', streamBaseUrl: null, shareMediaKey: null, localPath: null };
		statuses = [status];
		loader.shown(open);
		await vi.waitFor(() => expect(get(loader.banner)).toBe('preparing'));
		await vi.advanceTimersByTimeAsync(POLL_MS);
		expect(get(loader.banner)).toBe(banner);
	});

	it('honours three stream reloads in a minute, ignores a fourth, and a fifth once the first is older than 60 s', async () => {
		loader.shown(open);
		await vi.waitFor(() => expect(played).toHaveLength(1));
		const reloads = () => (deps.resolve as ReturnType<typeof vi.fn>).mock.calls.length - 1;
		for (const t of [0, 10_000, 20_000, 30_000]) {
			clock = t;
			loader.streamLost();
		}
		expect(reloads()).toBe(3);
		expect(warnings).toEqual([['[edit] rechargement du flux cloud ignoré (trop de tentatives)']]);
		clock = 60_000;
		loader.streamLost();
		expect(reloads()).toBe(4);
	});

	it.each([
		['a member', false, 1, 1],
		['the owner playing the original', true, 0, 0]
	])('a media signal for %s refreshes %i time(s) and reloads %i time(s)', async (_l, isOwner, refreshes, reloads) => {
		owner = isOwner;
		resolved = { mode: 'local', streamBaseUrl: null, shareMediaKey: null, localPath: '/mine/film.mov' };
		loader.shown(open);
		await vi.waitFor(() => expect(shownLocal).toHaveLength(1));
		await loader.signal('p1');
		expect(deps.refreshMediaFields).toHaveBeenCalledTimes(refreshes);
		expect(deps.forgetLocalOriginal).toHaveBeenCalledTimes(refreshes);
		expect((deps.resolve as ReturnType<typeof vi.fn>).mock.calls.length - 1).toBe(reloads);
	});

	it('a signal that changed the source path leaves the reload to the new path', async () => {
		owner = false;
		deps.refreshMediaFields = async () => void (open = doc('/owner/new.mp4'));
		loader.shown(open);
		await vi.waitFor(() => expect(played).toHaveLength(1));
		await loader.signal('p1');
		expect((deps.resolve as ReturnType<typeof vi.fn>).mock.calls).toHaveLength(1);
	});

	it('a superseded load changes nothing', async () => {
		let release: (r: CloudMediaForPlayback) => void = () => {};
		deps.resolve = () => new Promise((r) => (release = r));
		loader.shown(open);
		loader.shown(null);
		release({ mode: 'stream', streamBaseUrl: 'https://cdn', shareMediaKey: 'k1', localPath: null });
		await vi.advanceTimersByTimeAsync(0);
		expect(played).toEqual([]);
	});
});
