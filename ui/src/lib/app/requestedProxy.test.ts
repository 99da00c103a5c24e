// The proxy asked for in the video import dialog is made once the editor has loaded that video,
// without cancelling what the load started.
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { makeDoc } from '../document/fixtures/builders';
import { loadProject } from '../state/project';
import { setPendingProxyRequest, clearPendingProxyRequest } from '../imports/video';
import { proxyJobs, type ProxyJob, type ProxyJobState } from '../playback/proxyJobs';
import { playedSource, sharedVideoSrc } from '../playback/sharedVideo';
import { videoLoader, type LoadResult } from '../playback/videoLoader';
import { editorMediaPort, requestedProxyStep } from './mediaClient';

const PATH = '/films/ep1.mp4';
const idle: ProxyJobState = { activeJob: null, queueLength: 0, justCompleted: 0, lastError: null, transcodedSec: 0, transcodedFor: null };
const job = (p: Partial<ProxyJob> = {}): ProxyJob => ({ jobId: 'j1', sourcePath: PATH, percent: 0, etaSec: 0, phase: 'encoding', videoOnly: false, ...p });

describe('requested proxy: what the state after the load asks', () => {
	it.each([
		['the file plays directly', null, 'http://m/ep1.mp4', idle, 'start'],
		['a finished remux plays', { kind: 'remux' }, 'http://m/r.mp4', idle, 'start'],
		['a cached proxy plays', { kind: 'proxy' }, 'http://m/master.m3u8', idle, 'done'],
		['the load started a proxy of this file', null, '', { ...idle, activeJob: job({ phase: 'queued' }) }, 'done'],
		['a remux of this file runs', null, '', { ...idle, activeJob: job({ kind: 'remux' }) }, 'wait'],
		['the load has not started its job yet', null, '', idle, 'wait'],
		["another file's job runs", null, 'http://m/ep1.mp4', { ...idle, activeJob: job({ sourcePath: '/films/other.mp4' }) }, 'wait']
	] as const)('%s → %s', (_name, played, src, state, step) => {
		expect(requestedProxyStep(PATH, played, src, state as ProxyJobState)).toBe(step);
	});
});

describe('requested proxy through the editor media port', () => {
	let generation: MockInstance<typeof videoLoader.startProxyGeneration>;
	let onLoad: () => void;

	beforeEach(() => {
		proxyJobs.reset();
		playedSource.set(null);
		sharedVideoSrc.set('');
		const doc = makeDoc({ id: 'p1' });
		doc.video.source = { path: PATH, filename: 'ep1.mp4', duration: 10, fps: 25, dimensions: { width: 320, height: 240 } } as never;
		loadProject(doc);
		onLoad = () => {};
		vi.spyOn(videoLoader, 'load').mockImplementation(async () => {
			onLoad();
			return { address: '', sourcePath: PATH, hint: null, probe: null, hintChanged: false } as LoadResult;
		});
		generation = vi.spyOn(videoLoader, 'startProxyGeneration').mockResolvedValue(undefined);
	});
	afterEach(() => {
		vi.restoreAllMocks();
		clearPendingProxyRequest();
		proxyJobs.reset();
	});

	it('a directly played file gets its proxy at once, with no load token', async () => {
		setPendingProxyRequest('p1', PATH);
		onLoad = () => sharedVideoSrc.set('http://m/ep1.mp4');
		await editorMediaPort.resolveAndApply!(PATH);
		expect(generation).toHaveBeenCalledTimes(1);
		expect(generation.mock.calls[0]).toEqual([PATH, 'p1']);
	});

	it('a request for another file or project is dropped', async () => {
		setPendingProxyRequest('p2', PATH);
		onLoad = () => sharedVideoSrc.set('http://m/ep1.mp4');
		await editorMediaPort.resolveAndApply!(PATH);
		expect(generation).not.toHaveBeenCalled();
		// The slot was emptied: the next load of the right project does not find it either.
		await editorMediaPort.resolveAndApply!(PATH);
		expect(generation).not.toHaveBeenCalled();
	});

	it('a remux made by the load finishes first, then the proxy starts', async () => {
		setPendingProxyRequest('p1', PATH);
		await editorMediaPort.resolveAndApply!(PATH);
		proxyJobs.setActive(job({ kind: 'remux' }));
		expect(generation).not.toHaveBeenCalled();
		proxyJobs.clear();
		playedSource.set({ sourceKey: 'k', kind: 'remux' });
		sharedVideoSrc.set('http://m/remux.mp4');
		expect(generation).toHaveBeenCalledTimes(1);
		sharedVideoSrc.set('http://m/remux2.mp4');
		expect(generation).toHaveBeenCalledTimes(1);
	});

	it('a proxy the load started itself is not asked twice', async () => {
		setPendingProxyRequest('p1', PATH);
		await editorMediaPort.resolveAndApply!(PATH);
		proxyJobs.setActive(job({ phase: 'queued' }));
		proxyJobs.clear();
		sharedVideoSrc.set('http://m/master.m3u8');
		expect(generation).not.toHaveBeenCalled();
	});
});
