import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { buildProjectTemplate } from '../document/template';
import type { ProjectDocument } from '../document/types';
import { cloudMediaLocalPath, mediaServerFileUrl } from './mediaUrls';
import { clipFilenameFromPath } from '../text';
import { clampToPlayable, proxyJobState, proxyJobs, proxyToastView } from './proxyJobs';
import { sharedVideoSrc } from './sharedVideoStores';
import { VideoLoader, type LoaderDeps, type PlaybackResolution } from './videoLoader';

const BASE = 'http://127.0.0.1:4242/s3cr3t';

describe('media addresses', () => {
	it.each([
		{ path: '/home/ana/Films/plan 1.mp4', want: `${BASE}/home/ana/Films/plan%201.mp4` },
		{ path: '/home/ana/100%/a#b?.mkv', want: `${BASE}/home/ana/100%25/a%23b%3F.mkv` },
		// A backslash is part of a Linux file name, not a separator.
		{ path: '/home/ana/plan\\1.mp4', want: `${BASE}/home/ana/plan%5C1.mp4` },
		{ path: '/home/ana/\\Vidéos\\a?b.mp4', want: `${BASE}/home/ana/%5CVid%C3%A9os%5Ca%3Fb.mp4` },
		{ path: 'relative\\x.mp4', want: `${BASE}/relative%5Cx.mp4` },
		{ path: '/cache/50%25 off/master.m3u8', want: `${BASE}/cache/50%2525%20off/master.m3u8` }
	])('$path reaches the server as written', ({ path, want }) => {
		const url = mediaServerFileUrl(path, BASE);
		expect(url).toBe(want);
		// The server decodes the path once: it must give back the file's own path.
		const decoded = decodeURIComponent(new URL(url).pathname.slice('/s3cr3t'.length));
		expect(decoded).toBe(path.replace(/^(?!\/)/, '/'));
	});

	it.each([
		{ name: 'voix.wav', want: 'media/proj/m1/voix.wav' },
		{ name: '../../../.ssh/authorized_keys', want: 'media/proj/m1/authorized_keys' },
		{ name: 'a/b/c.wav', want: 'media/proj/m1/c.wav' },
		{ name: 'x\\..\\y.wav', want: 'media/proj/m1/y.wav' },
		{ name: '..', want: null },
		{ name: '', want: null }
	])('a cloud name "$name" stays in its folder', ({ name, want }) => {
		expect(cloudMediaLocalPath('proj', 'm1', name)).toBe(want);
	});

	it.each([
		['../etc', 'm1'],
		['a:b', 'm1'],
		['', 'm1'],
		['proj', '../m1'],
		['proj', 'm/1']
	])('refuses the project id "%s" with media id "%s"', (projectId, mediaId) => {
		expect(cloudMediaLocalPath(projectId, mediaId, 'f.wav')).toBeNull();
	});

	it.each([
		{ path: '/data/clips/proj/scene.mp4', want: 'scene.mp4' },
		{ path: 'C:\\data\\clips\\proj\\scene.mp4', want: 'scene.mp4' },
		{ path: '/data/clips/other/scene.mp4', want: null },
		{ path: '/data/clips/proj/..', want: null }
	])('clip file name of $path', ({ path, want }) => {
		expect(clipFilenameFromPath(path, 'proj')).toBe(want);
	});
});

function project(id: string): ProjectDocument {
	const d = buildProjectTemplate('Film');
	d.metadata.id = id;
	d.video.source = { path: '/v/film.mkv', filename: 'film.mkv', duration: 600, fps: 25, dimensions: { width: 1920, height: 1080 } };
	return d;
}

function fakeDeps(answers: Record<string, (args: Record<string, unknown>) => unknown>, native: boolean) {
	const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
	const handlers = new Map<string, Array<(p: unknown) => void>>();
	let open: ProjectDocument | null = project('A');
	const deps: LoaderDeps = {
		invoke: async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
			calls.push({ cmd, args });
			const answer = answers[cmd];
			return (answer ? await answer(args) : null) as T;
		},
		subscribe: async (event, handler) => {
			const list = handlers.get(event) ?? [];
			list.push(handler as (p: unknown) => void);
			handlers.set(event, list);
			return () => handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== handler));
		},
		mediaBase: async () => BASE,
		videoOnly: () => native,
		project: () => open,
		proxyQuality: () => 'medium',
		notify: () => {},
		log: { info: () => {}, warn: () => {}, error: () => {} }
	};
	const emit = (event: string, payload: unknown) => (handlers.get(event) ?? []).forEach((h) => h(payload));
	return { deps, calls, emit, openProject: (d: ProjectDocument | null) => (open = d) };
}

const resolution = (over: Partial<PlaybackResolution>): PlaybackResolution => ({
	kind: 'native',
	path: null,
	proxyState: null,
	sourceKey: 'key1',
	videoInfo: { audioTracks: [{ audioIndex: 0 }, { audioIndex: 1 }] },
	directPlayable: true,
	defaultAudioPlayable: true,
	...over
});

beforeEach(() => {
	proxyJobs.reset();
	sharedVideoSrc.set('');
});

describe('video loader', () => {
	it('with the native engine plays a remuxable file as is and asks without stems or audio', async () => {
		const f = fakeDeps({ proxy_resolve_video_for_playback: () => resolution({ kind: 'remux' }) }, true);
		const loader = new VideoLoader(f.deps);
		const result = await loader.load('/v/film.mkv', 'A', null);
		expect(result.address).toBe(`${BASE}/v/film.mkv`);
		expect(get(sharedVideoSrc)).toBe(`${BASE}/v/film.mkv`);
		expect(f.calls.find((c) => c.cmd === 'proxy_resolve_video_for_playback')?.args).toMatchObject({ stems: [], videoOnly: true });
		expect(f.calls.some((c) => c.cmd === 'proxy_start_remux')).toBe(false);
	});

	it('a load superseded while its remux starts cancels the job unless it was cached', async () => {
		for (const cached of [false, true]) {
			let release!: () => void;
			const gate = new Promise<void>((r) => (release = r));
			const f = fakeDeps(
				{
					proxy_resolve_video_for_playback: () => resolution({ kind: 'remux', directPlayable: false }),
					proxy_start_remux: async () => {
						await gate;
						return { jobId: 'job-r', cached, proxyPath: cached ? '/cache/r.mp4' : null, sourceKey: 'k' };
					}
				},
				false
			);
			const loader = new VideoLoader(f.deps);
			await loader.load('/v/film.mkv', 'A', null);
			f.openProject(project('B'));
			release();
			await new Promise((r) => setTimeout(r, 0));
			const cancels = f.calls.filter((c) => c.cmd === 'proxy_cancel_generation');
			expect(cancels.map((c) => c.args.jobId)).toEqual(cached ? [] : ['job-r']);
			expect(get(proxyJobState).activeJob).toBeNull();
		}
	});

	it('shows a queued proxy behind two others, then hides a "cancelled" error', async () => {
		const f = fakeDeps({ proxy_start_generation: () => 'job-p' }, false);
		const loader = new VideoLoader(f.deps);
		await loader.startProxyGeneration('/v/film.mkv', 'A');
		expect(f.calls.find((c) => c.cmd === 'proxy_start_generation')?.args).toEqual({
			args: { sourcePath: '/v/film.mkv', projectId: 'A', maxHeight: 720, crf: 25, videoOnly: false }
		});
		f.emit('proxy:queued', { jobId: 'other', position: 5 });
		f.emit('proxy:queued', { jobId: 'job-p', position: 2 });
		const view = proxyToastView(get(proxyJobState), 0, null, false);
		expect(view).toMatchObject({ lines: ["En file d'attente · 2 avant"], progress: null, closeLabel: 'Annuler' });
		f.emit('proxy:error', { jobId: 'job-p', kind: 'cancelled', message: 'cancelled by user' });
		expect(get(proxyJobState)).toMatchObject({ activeJob: null, lastError: null });
		expect(proxyToastView(get(proxyJobState), 0, null, false)).toBeNull();
	});

	it('an encoding error shows in the pop-up, cut to 200 characters', async () => {
		const f = fakeDeps({ proxy_start_generation: () => 'job-p' }, false);
		await new VideoLoader(f.deps).startProxyGeneration('/v/film.mkv', 'A');
		f.emit('proxy:progress', { jobId: 'job-p', percent: 41.6, etaSec: 75, currentTimeSec: 120 });
		expect(proxyToastView(get(proxyJobState), 0, null, false)?.lines).toEqual(['42%', 'ETA 1:15']);
		f.emit('proxy:error', { jobId: 'job-p', kind: 'ffmpeg', message: 'x'.repeat(300) });
		const view = proxyToastView(get(proxyJobState), 0, null, false);
		expect(view?.tone).toBe('error');
		expect(view?.lines[0]).toBe(`Proxy ffmpeg: ${'x'.repeat(186)}…`);
	});

	it.each([
		{ seek: 300, want: 120 },
		{ seek: 60, want: 60 },
		{ seek: -5, want: 0 }
	])('a seek to $seek s of a live proxy transcoded up to 120 s lands at $want s', async ({ seek, want }) => {
		const f = fakeDeps({ proxy_start_generation: () => 'job-p' }, false);
		await new VideoLoader(f.deps).startProxyGeneration('/v/film.mkv', 'A');
		f.emit('proxy:progress', { jobId: 'job-p', percent: 20, etaSec: 400, currentTimeSec: 120 });
		expect(clampToPlayable(seek, get(proxyJobState), '/v/film.mkv', 600)).toBe(want);
		expect(clampToPlayable(seek, get(proxyJobState), '/v/other.mkv', 600)).toBe(Math.max(0, seek));
	});
});

describe('project rewrites', () => {
	it('a shared rendition keeps the probe but plays one stereo track, without stems unless asked', async () => {
		const { replaceDocumentMedia, replaceLocalSource } = await import('./projectRewrites');
		const d = project('A');
		d.video.videoInfo = { hdr: true, fps: 24, audioTracks: [{ audioIndex: 3 }] };
		d.audio.stems = [{ id: 's', sourceId: 'x', kind: 'voice', filePath: '/s.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' }];
		d.audio.activeMix = { entries: [{ source: { kind: 'stem', stemId: 's' }, gain: 1 }, { source: { kind: 'embedded', audioIndex: 3 }, gain: 1 }] };
		const shared = replaceDocumentMedia(d, '/dl/film.mp4', { dimensions: { width: 1280, height: 720 } });
		expect(shared.video.source).toMatchObject({ path: '/dl/film.mp4', dimensions: { width: 1280, height: 720 } });
		expect(shared.video.videoInfo).toMatchObject({ hdr: false, fps: 24, audioTracks: [{ audioIndex: 0, codec: 'aac', channels: 2, default: true }] });
		expect(shared.audio.stems).toEqual([]);
		expect(shared.audio.activeMix).toEqual({ entries: [{ source: { kind: 'embedded', audioIndex: 0 }, gain: 1 }] });
		expect(shared.export.selectedAudioTrackIndices).toEqual([0]);
		expect(replaceDocumentMedia(d, '/dl/film.mp4', { keepAudioMix: true }).audio).toBe(d.audio);
		const local = replaceLocalSource(d, '/v/new.mkv', { width: 640, height: 360, hdr: false, audioTracks: [{ audioIndex: 0 }] }, ['s']);
		expect(local.audio.stems).toEqual([]);
		expect(local.audio.activeMix).toEqual({ entries: [] });
		expect(d.video.source?.path).toBe('/v/film.mkv');
	});
});

describe('job event filter', () => {
	it('holds events until the job id is known, then lets only that job through until disposed', async () => {
		const { createJobEventFilter } = await import('./jobEvents');
		const seen: string[] = [];
		const f = createJobEventFilter();
		const handler = f.wrap((p: { jobId: string; n: number }) => seen.push(`${p.jobId}:${p.n}`));
		handler({ jobId: 'a', n: 1 });
		handler({ jobId: 'b', n: 2 });
		expect(seen).toEqual([]);
		f.activate('a');
		expect(seen).toEqual(['a:1']);
		handler({ jobId: 'a', n: 3 });
		handler({ jobId: 'b', n: 4 });
		f.dispose();
		handler({ jobId: 'a', n: 5 });
		expect(seen).toEqual(['a:1', 'a:3']);
	});
});
