// The project's video owner: what an import, an opening and a superseded load send to the back
// end and write into the document, and when the proxy asked for with a choice starts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { makeDoc } from '../document/fixtures/builders';
import type { ProjectDocument, VideoInfo } from '../document/types';
import { formatTimecode, parseTimecode } from '../document/timecode';
import { applyChosenVideo } from '../imports/editorWiring';
import { testing as importServicesTesting } from '../imports/services';
import { VideoImportState } from '../imports/videoImportState.svelte';
import { currentProject, loadProject } from '../state/project';
import { clearMocks, emitMockEvent, mockCalls, mockIPC, type MockArgs } from '../testing/ipc-mock';
import { testing as mediaUrlsTesting } from './mediaUrls';
import { applyLoadResult, chosenSource, ProjectVideo, projectVideo, wishedProxyStep, type ProjectVideoDeps, type VideoChoice } from './projectVideo';
import { proxyJobs, type ProxyJob, type ProxyJobState } from './proxyJobs';
import { sharedVideoSrc } from './sharedVideoStores';
import { videoLoader, VideoLoadSuperseded, type LoadPreparation, type LoadResult, type PlaybackResolution } from './videoLoader';

const BASE = 'http://127.0.0.1:4242/s3cr3t';
const PROBES = ['proxy_probe_video', 'proxy_resolve_video_for_playback'];

const probeOf = (path: string): VideoInfo => ({
	container: 'mov,mp4,m4a,3gp,3g2,mj2',
	videoCodec: 'h264',
	durationSec: path.includes('new') ? 42 : 12,
	width: 640,
	height: 360,
	fps: 24,
	hdr: false,
	audioTracks: [{ audioIndex: 0, codec: 'aac', channels: 2, default: true }],
	subtitleTracks: [{ subtitleIndex: 0, codec: 'subrip', language: 'fre', default: true, forced: false }]
});

function host(answers: Partial<Record<string, (args: MockArgs) => unknown>> = {}) {
	mockIPC((cmd, args) => {
		const own = answers[cmd];
		if (own) return own(args);
		if (cmd === 'proxy_resolve_video_for_playback' || cmd === 'proxy_probe_video') {
			const path = String(args.sourcePath);
			if (cmd === 'proxy_probe_video') return probeOf(path);
			return { kind: 'native', path, proxyState: null, sourceKey: `k-${path}`, videoInfo: probeOf(path), directPlayable: true, defaultAudioPlayable: true };
		}
		if (cmd === 'get_media_server_url') return BASE;
		if (cmd === 'plugin:fs|exists') return true;
		if (cmd === 'proxy_start_generation') return 'job-p';
		if (cmd === 'proxy_start_remux') return { jobId: 'job-r', cached: false, proxyPath: null, sourceKey: 'rk' };
		return null;
	});
}

const sent = (cmd?: string) => mockCalls().filter((c) => (cmd ? c.cmd === cmd : PROBES.includes(c.cmd)));

function open(id: string, path: string | null): ProjectDocument {
	const doc = makeDoc({ id });
	if (path) doc.video.source = { path, filename: path.split('/').pop()!, duration: 0, fps: 25, dimensions: { width: 0, height: 0 } };
	loadProject(doc);
	return doc;
}

async function dialogChoice(path: string, generateProxy = false): Promise<VideoChoice> {
	const dialog = new VideoImportState();
	await dialog.open(path, get(currentProject)?.metadata.id ?? 'P');
	dialog.generateProxy = generateProxy;
	const choice = dialog.choice();
	dialog.close();
	if (!choice) throw new Error(`no choice: ${dialog.analysisError}`);
	return choice;
}

beforeEach(() => {
	mediaUrlsTesting.reset();
	importServicesTesting.reset();
	proxyJobs.reset();
	sharedVideoSrc.set('');
	projectVideo.forget();
});
afterEach(() => {
	clearMocks();
	vi.restoreAllMocks();
});

describe('probes sent for one video', () => {
	it('an import in the editor asks about the file once, in the dialog, and reads its tracks from that answer', async () => {
		host();
		open('P1', '/v/old.mp4');
		await projectVideo.show('P1', '/v/old.mp4');
		const before = mockCalls().length;
		const choice = await dialogChoice('/v/new.mp4');
		const tracks = await applyChosenVideo(choice);
		const during = mockCalls().slice(before);
		expect(during.filter((c) => c.cmd === 'proxy_probe_video')).toEqual([]);
		expect(during.filter((c) => c.cmd === 'proxy_resolve_video_for_playback').map((c) => c.args.sourcePath)).toEqual(['/v/new.mp4']);
		expect(tracks.map((t) => t.codec)).toEqual(['subrip']);
		const doc = get(currentProject)!;
		expect(doc.video.source).toMatchObject({ path: '/v/new.mp4', filename: 'new.mp4', duration: 42, fps: 24, dimensions: { width: 640, height: 360 } });
		expect(doc.video.videoInfo?.durationSec).toBe(42);
		expect(doc.timeline.totalDuration).toBe(42);
		expect(get(sharedVideoSrc)).toBe(`${BASE}/v/new.mp4`);
		// The editor then reports the same project and path: nothing more is sent.
		const settled = mockCalls().length;
		expect(await projectVideo.show('P1', '/v/new.mp4')).toBe('unchanged');
		expect(mockCalls().length).toBe(settled);
	});

	it('a new project of the home page takes the dialog\'s answer when it opens', async () => {
		host();
		const choice = await dialogChoice('/v/new.mp4');
		projectVideo.handOver('P2', choice);
		open('P2', '/v/new.mp4');
		expect(await projectVideo.show('P2', '/v/new.mp4')).toBe('loaded');
		expect(sent().map((c) => c.cmd)).toEqual(['proxy_resolve_video_for_playback']);
		expect(get(currentProject)?.video.videoInfo?.durationSec).toBe(42);
	});

	it.each([
		['another project', 'P9', '/v/new.mp4'],
		['another file', 'P2', '/v/other.mp4']
	])('a hand-over meant for %s is not used, nor its proxy wish', async (_name, id, path) => {
		host();
		projectVideo.handOver('P2', await dialogChoice('/v/new.mp4', true));
		open(id, path);
		await projectVideo.show(id, path);
		// The slot is emptied: a later opening of the right project does not find it either.
		open('P2', '/v/new.mp4');
		await projectVideo.show('P2', '/v/new.mp4');
		await flush();
		expect(sent().map((c) => c.args.sourcePath)).toEqual(['/v/new.mp4', path, '/v/new.mp4']);
		expect(sent('proxy_start_generation')).toEqual([]);
	});

	it('a hand-over with a proxy wish starts the proxy once the new project\'s video plays', async () => {
		host();
		projectVideo.handOver('P2', await dialogChoice('/v/new.mp4', true));
		open('P2', '/v/new.mp4');
		await projectVideo.show('P2', '/v/new.mp4');
		await vi.waitFor(() => expect(sent('proxy_start_generation')).toHaveLength(1));
		expect(sent('proxy_start_generation')[0].args.args).toMatchObject({ sourcePath: '/v/new.mp4', projectId: 'P2' });
	});

	it('opening an existing project asks once, with the recorded hint, and a second report sends nothing', async () => {
		host();
		const doc = open('P3', '/v/old.mp4');
		doc.video.proxy = { sourceKey: 'k', proxyFilename: 'k/master.m3u8' };
		loadProject(doc);
		expect(await projectVideo.show('P3', '/v/old.mp4')).toBe('loaded');
		expect(sent().map((c) => [c.cmd, c.args.hint])).toEqual([['proxy_resolve_video_for_playback', { sourceKey: 'k', proxyFilename: 'k/master.m3u8' }]]);
		expect(get(currentProject)?.video.source?.duration).toBe(12);
		expect(await projectVideo.show('P3', '/v/old.mp4')).toBe('unchanged');
		expect(sent()).toHaveLength(1);
	});

	it('a missing file is reported as missing and not asked about', async () => {
		host({ 'plugin:fs|exists': () => false });
		open('P4', '/v/gone.mp4');
		expect(await projectVideo.show('P4', '/v/gone.mp4')).toBe('missing');
		expect(sent()).toEqual([]);
	});

	it('a dialog answer to another question (the project has separated stems) is asked again', async () => {
		host();
		const doc = open('P5', '/v/old.mp4');
		doc.audio.stems = [{ id: 's1', sourceId: 'x', kind: 'voice', filePath: '/s/voice.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' }];
		loadProject(doc);
		const choice = await dialogChoice('/v/new.mp4');
		await applyChosenVideo(choice);
		const asked = sent('proxy_resolve_video_for_playback').map((c) => c.args.stems);
		expect(asked).toEqual([[], [{ stemId: 's1', path: '/s/voice.wav' }]]);
	});
});

// ---------------------------------------------------------------- the owner with a scripted loader

const answer = (over: Partial<PlaybackResolution> = {}): PlaybackResolution => ({
	kind: 'native',
	path: null,
	proxyState: null,
	sourceKey: 'k',
	videoInfo: probeOf('/v/a.mp4'),
	directPlayable: true,
	defaultAudioPlayable: true,
	...over
});

function owner(options: { exists?: (path: string) => Promise<boolean>; load?: (path: string) => Promise<LoadResult>; refuseSource?: boolean } = {}) {
	let doc: ProjectDocument | null = null;
	const written: string[] = [];
	const jobs = writable<ProxyJobState>({ activeJob: null, queueLength: 0, justCompleted: 0, lastError: null, transcodedSec: 0, transcodedFor: null });
	let seq = 0;
	const loader = {
		newLoadToken: () => {
			const mine = ++seq;
			return { seq: mine, projectId: doc?.metadata.id ?? null, current: () => mine === seq };
		},
		playbackRequest: (sourcePath: string, hint: unknown) => ({ sourcePath, hint: (hint ?? null) as never, stems: [], videoOnly: false }),
		load: vi.fn(async (path: string, _id: string, _hint: unknown, _token: unknown, _ready: PlaybackResolution | null = null) =>
			options.load ? options.load(path) : result(path)
		),
		startProxyGeneration: vi.fn(async (_path: string, _projectId: string) => {}),
		reportError: vi.fn()
	};
	const video = new ProjectVideo({
		loader: loader as unknown as ProjectVideoDeps['loader'],
		project: () => doc,
		exists: options.exists ?? (async () => true),
		writeSource: (source) => {
			if (doc && !options.refuseSource) doc = { ...doc, video: { ...doc.video, source } };
		},
		writeBack: (r) => void written.push(r.sourcePath),
		jobs,
		log: { error: () => {} }
	});
	const show = (id: string, path: string) => {
		doc = makeDoc({ id });
		doc.video.source = { path, filename: 'a.mp4', duration: 0, fps: 25, dimensions: { width: 0, height: 0 } };
		return video.show(id, path);
	};
	return { video, loader, jobs, written, show, setDoc: (d: ProjectDocument | null) => (doc = d) };
}

const result = (path: string, preparation: LoadPreparation = { kind: 'none' }): LoadResult => ({
	address: `${BASE}${path}`,
	sourcePath: path,
	hint: null,
	probe: probeOf(path),
	hintChanged: false,
	preparation
});

const job = (p: Partial<ProxyJob> = {}): ProxyJob => ({ jobId: 'j1', sourcePath: '/v/a.mp4', percent: 0, etaSec: 0, phase: 'encoding', videoOnly: false, ...p });
const idle: ProxyJobState = { activeJob: null, queueLength: 0, justCompleted: 0, lastError: null, transcodedSec: 0, transcodedFor: null };
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('a superseded load', () => {
	it('stops silently, writes nothing back, and the newer load wins', async () => {
		let release!: (present: boolean) => void;
		const f = owner({ exists: (p) => (p === '/v/slow.mp4' ? new Promise((r) => (release = r)) : Promise.resolve(true)) });
		const slow = f.show('P1', '/v/slow.mp4');
		expect(await f.show('P2', '/v/b.mp4')).toBe('loaded');
		release(true);
		expect(await slow).toBe('superseded');
		expect(f.loader.load.mock.calls.map((c) => c[0])).toEqual(['/v/b.mp4']);
		expect(f.written).toEqual(['/v/b.mp4']);
		expect(f.loader.reportError).not.toHaveBeenCalled();
	});

	it('is recognised by its type, not by its text; other failures are reported', async () => {
		const failures = [new VideoLoadSuperseded(), new Error('ffprobe: fichier illisible (cancelled?)')];
		const f = owner({ load: async () => Promise.reject(failures.shift()) });
		expect(await f.show('P1', '/v/a.mp4')).toBe('superseded');
		expect(f.loader.reportError).not.toHaveBeenCalled();
		expect(await f.show('P1', '/v/b.mp4')).toBe('failed');
		expect(f.loader.reportError).toHaveBeenCalledTimes(1);
		expect(f.written).toEqual([]);
	});

	it('a load answered after the project closed writes nothing back', async () => {
		let finish!: (r: LoadResult) => void;
		const f = owner({ load: () => new Promise((r) => (finish = r)) });
		const shown = f.show('P1', '/v/a.mp4');
		await flush();
		f.video.forget();
		f.setDoc(null);
		finish(result('/v/a.mp4'));
		expect(await shown).toBe('superseded');
		expect(f.written).toEqual([]);
	});
});

describe('a choice', () => {
	it('superseded by a newer one still answers its own probe and writes nothing back', async () => {
		const gates: Array<(r: LoadResult) => void> = [];
		const f = owner({ load: () => new Promise((r) => gates.push(r)) });
		f.setDoc(makeDoc({ id: 'P1' }));
		const known = probeOf('/v/a.mp4');
		const first = f.video.choose({ path: '/v/a.mp4', clip: null, generateProxy: true, probe: known });
		await flush();
		const second = f.video.choose({ path: '/v/b.mp4', clip: null, generateProxy: false });
		await flush();
		gates[0](result('/v/a.mp4'));
		gates[1](result('/v/b.mp4'));
		expect(await first).toEqual(known);
		expect((await second)?.durationSec).toBe(12);
		expect(f.written).toEqual(['/v/b.mp4']);
		expect(f.loader.startProxyGeneration).not.toHaveBeenCalled();
	});

	it('that the document refuses (read-only) is not loaded', async () => {
		const f = owner({ refuseSource: true });
		f.setDoc(makeDoc({ id: 'P1' }));
		await f.video.choose({ path: '/v/a.mp4', clip: null, generateProxy: true });
		expect(f.loader.load).not.toHaveBeenCalled();
		expect(f.written).toEqual([]);
	});
});

describe('the frame rate a probe writes', () => {
	it("is the programme's grid, not a joined file's average, for a choice and a later load", () => {
		const joined = { ...probeOf('/v/joined.mp4'), fps: 75000 / 2999 };
		expect(chosenSource('/v/joined.mp4', null, joined).fps).toBe(25);
		const doc = makeDoc({ id: 'P9' });
		// A project made before stored the average.
		doc.video.source = { ...chosenSource('/v/joined.mp4', null), fps: 75000 / 2999 };
		loadProject(doc);
		applyLoadResult({ ...result('/v/joined.mp4'), probe: joined });
		const fps = get(currentProject)!.video.source!.fps;
		expect(fps).toBe(25);
		// "Aller au timecode 00:00:18:12" lands on frame 462 and reads back as itself.
		const t = parseTimecode('00:00:18:12', 0, fps);
		expect(Math.round(t * 25)).toBe(462);
		expect(formatTimecode(t, 0, fps)).toBe('00:00:18:12');
	});
});

describe('the proxy asked for with a choice', () => {
	it.each([
		['no job runs', idle, 'start'],
		['a proxy of this file is being made', { ...idle, activeJob: job({ phase: 'queued' }) }, 'done'],
		['a remux of this file runs', { ...idle, activeJob: job({ kind: 'remux' }) }, 'wait'],
		["another file's job runs", { ...idle, activeJob: job({ sourcePath: '/v/other.mp4' }) }, 'wait']
	] as const)('%s → %s', (_name, state, step) => {
		expect(wishedProxyStep('/v/a.mp4', state)).toBe(step);
	});

	const choose = async (f: ReturnType<typeof owner>, generateProxy = true) => {
		const doc = makeDoc({ id: 'P1' });
		f.setDoc(doc);
		return f.video.choose({ path: '/v/a.mp4', clip: null, generateProxy });
	};

	it('a directly played file gets its proxy at once, once, with no load token', async () => {
		const f = owner();
		await choose(f);
		await flush();
		expect(f.loader.startProxyGeneration.mock.calls).toEqual([['/v/a.mp4', 'P1']]);
		f.jobs.set({ ...idle, activeJob: job() });
		f.jobs.set(idle);
		expect(f.loader.startProxyGeneration).toHaveBeenCalledTimes(1);
	});

	it('nothing is started without the wish, nor when the load started a proxy itself', async () => {
		const f = owner();
		await choose(f, false);
		const g = owner({ load: async (p) => result(p, { kind: 'proxy' }) });
		await choose(g);
		await flush();
		expect([f.loader.startProxyGeneration.mock.calls, g.loader.startProxyGeneration.mock.calls]).toEqual([[], []]);
	});

	it.each([
		['plays', true, 1],
		['fails (the loader falls back to a proxy itself)', false, 0]
	])('a remux made by the load that %s comes first', async (_name, played, starts) => {
		let ended!: (played: boolean) => void;
		const f = owner({ load: async (p) => result(p, { kind: 'remux', played: new Promise((r) => (ended = r)) }) });
		await choose(f);
		await flush();
		expect(f.loader.startProxyGeneration).not.toHaveBeenCalled();
		ended(played);
		await flush();
		expect(f.loader.startProxyGeneration).toHaveBeenCalledTimes(starts);
	});

	it("waits for another file's job to end, and is dropped when another video is chosen meanwhile", async () => {
		const f = owner();
		f.jobs.set({ ...idle, activeJob: job({ sourcePath: '/v/other.mp4' }) });
		await choose(f);
		await flush();
		expect(f.loader.startProxyGeneration).not.toHaveBeenCalled();
		f.jobs.set(idle);
		expect(f.loader.startProxyGeneration).toHaveBeenCalledTimes(1);

		const g = owner();
		g.jobs.set({ ...idle, activeJob: job({ sourcePath: '/v/other.mp4' }) });
		await choose(g);
		await g.video.choose({ path: '/v/b.mp4', clip: null, generateProxy: false });
		g.jobs.set(idle);
		expect(g.loader.startProxyGeneration).not.toHaveBeenCalled();
	});
});

describe('the remux path through the real loader', () => {
	it('sends each separated stem to the remux as {stemId, path}', async () => {
		host({
			proxy_resolve_video_for_playback: (args) => ({
				kind: 'remux',
				path: null,
				proxyState: 'pending',
				sourceKey: 'rk',
				videoInfo: probeOf(String(args.sourcePath)),
				directPlayable: false,
				defaultAudioPlayable: true
			}),
			proxy_start_remux: () => ({ jobId: 'job-r', cached: false, proxyPath: null, sourceKey: 'rk' })
		});
		vi.spyOn(videoLoader, 'startProxyGeneration').mockResolvedValue(undefined);
		const doc = open('P7', '/v/old.mp4');
		doc.audio.stems = [{ id: 's1', sourceId: 'x', kind: 'voice', filePath: '/s/voice.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' }];
		loadProject(doc);
		await applyChosenVideo(await dialogChoice('/v/new.avi', true));
		await vi.waitFor(() => expect(sent('proxy_start_remux').filter((c) => 'stemPaths' in c.args.args).length).toBeGreaterThan(0));
		for (const call of sent('proxy_start_remux').filter((c) => 'stemPaths' in c.args.args))
			expect(call.args.args.stemPaths).toEqual([{ stemId: 's1', path: '/s/voice.wav' }]);
	});

	it('a file to remux plays once its remux completes, then gets the wished proxy', async () => {
		host({
			proxy_resolve_video_for_playback: (args) => ({
				kind: 'remux',
				path: null,
				proxyState: 'pending',
				sourceKey: 'rk',
				videoInfo: probeOf(String(args.sourcePath)),
				directPlayable: false,
				defaultAudioPlayable: true
			}),
			proxy_start_remux: () => ({ jobId: 'job-r', cached: false, proxyPath: null, sourceKey: 'rk' })
		});
		const start = vi.spyOn(videoLoader, 'startProxyGeneration').mockResolvedValue(undefined);
		open('P6', '/v/old.mp4');
		const choice = await dialogChoice('/v/new.avi', true);
		await applyChosenVideo(choice);
		await vi.waitFor(() => expect(sent('proxy_start_remux').filter((c) => 'stemPaths' in c.args.args)).toHaveLength(1));
		await vi.waitFor(() => expect(proxyJobs.get().activeJob?.kind).toBe('remux'));
		expect(get(sharedVideoSrc)).toBe('');
		expect(start).not.toHaveBeenCalled();
		emitMockEvent('proxy:complete', { jobId: 'job-r', proxyPath: '/cache/rk/remux.mp4', sourceKey: 'rk' });
		expect(get(sharedVideoSrc)).toBe(`${BASE}/cache/rk/remux.mp4`);
		await vi.waitFor(() => expect(start.mock.calls).toEqual([['/v/new.avi', 'P6']]));
		expect(sent('proxy_resolve_video_for_playback')).toHaveLength(1);
	});
});
