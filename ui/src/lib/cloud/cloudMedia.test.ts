import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import { clearMocks, emitMockEvent, mockCalls, mockIPC, type MockArgs } from '../testing/ipc-mock';
import { setWaveformSourcePorts } from '../playback/waveformSource';
import type { ProjectRecord } from '../state/projectsDatabase';
import { testing as cloudClientTesting } from './cloudClient';
import {
	cloudMedia,
	downloadCloudMediaForExport,
	fetchCloudStemRenditions,
	fetchMediaStatus,
	GENERATION_STALL_MS,
	kickCloudMedia,
	mediaStatusMessage,
	onlineMediaAddress,
	raiseMediaSignal,
	resolveLocalOriginal,
	testing
} from './cloudMedia';

const BASE = 'https://cloud.example';
let token: string | null = 'tok';
let status: () => Response;
let master: () => Response;
const requests: { url: string; method: string; headers: Record<string, string> }[] = [];
let commands: (cmd: string, args: MockArgs) => unknown;

const json = (code: number, body: unknown) => new Response(JSON.stringify(body), { status: code });

function doc(path = '/films/film.mp4'): ProjectDocument {
	const d = makeDoc({ id: 'p1' });
	d.video.source = { path, filename: 'film.mp4', duration: 42, fps: 25, dimensions: { width: 1920, height: 1080 } };
	d.audio.stems = [
		{ id: 'st1', sourceId: 'a', kind: 'voice', filePath: '/stems/v.wav', status: 'ready', isMuted: false, isSolo: false, volume: 1 },
		{ id: 'st2', sourceId: 'a', kind: 'instrumental', filePath: '', status: 'ready', isMuted: false, isSolo: false, volume: 1 },
		{ id: 'st0', sourceId: 'a', kind: 'original', filePath: '/o.wav', status: 'ready', isMuted: false, isSolo: false, volume: 1 }
	];
	return d;
}

beforeEach(() => {
	token = 'tok';
	requests.length = 0;
	status = () => json(200, { status: 'none' });
	master = () => new Response('#EXTM3U\noutput_video.m3u8\noutput_emb_0.m3u8\n', { status: 200 });
	commands = () => null;
	cloudClientTesting.setDeps({
		fetch: async (url, init) => {
			requests.push({ url, method: init.method, headers: init.headers });
			return url.endsWith('/media') ? status() : master();
		},
		tokenStrict: async () => token,
		tokenLenient: async () => token,
		baseUrl: () => `${BASE}/`
	});
	mockIPC((cmd, args) => commands(cmd, args));
	// No project open, the private fields pushed, nothing listening to the media's arrival.
	testing.setDeps({ row: async () => null, openDocument: () => null, pushPrivateNow: async () => true, mediaFoundReady: () => {}, mediaUploaded: () => {} });
});
afterEach(() => {
	testing.reset();
	clearMocks();
	vi.useRealTimers();
	vi.restoreAllMocks();
});

const flush = async (n = 10) => {
	for (let i = 0; i < n; i++) await Promise.resolve();
};

describe('media status and addresses', () => {
	it.each([
		[401, 'Session expirée, reconnectez-vous.'],
		[403, 'Erreur serveur média (403).'],
		[413, 'Média trop volumineux pour le cloud.'],
		[503, 'Service média cloud temporairement indisponible. Réessayez.'],
		[418, 'Erreur serveur média (418).']
	])('status %i reads "%s"', async (code, text) => {
		expect(mediaStatusMessage(code)).toBe(text);
		status = () => json(code, {});
		await expect(fetchMediaStatus('p1')).rejects.toThrow(text);
	});

	it('refuses without a token before any request, and reads unknown states as none', async () => {
		token = null;
		await expect(fetchMediaStatus('p1')).rejects.toThrow('Session expirée, reconnectez-vous.');
		expect(requests).toEqual([]);
		token = 'tok';
		status = () => json(200, { status: 'weird', shareMediaKey: 'k1' });
		expect(await fetchMediaStatus('p1')).toEqual({ status: 'none', shareMediaKey: 'k1', streamBaseUrl: null });
	});

	it('never lets an id name another path', async () => {
		await expect(fetchMediaStatus('..')).rejects.toThrow('Identifiant invalide');
		expect(() => onlineMediaAddress(BASE, 'p1', '..', 'master.m3u8')).toThrow('Identifiant invalide');
		expect(requests).toEqual([]);
	});

	it.each([
		['with a key', 'k 1', 'master.m3u8', `${BASE}/api/v1/projects/p%2F1/media/proxy/k%201/master.m3u8`],
		['without a key', null, 'output_video.m3u8', `${BASE}/api/v1/projects/p%2F1/media/proxy/output_video.m3u8`]
	])('builds the online address %s', (_l, key, file, url) => {
		expect(onlineMediaAddress(`${BASE}/`, 'p/1', key, file)).toBe(url);
	});
});

describe('signals', () => {
	it('numbers every signal with one counter across projects', () => {
		raiseMediaSignal('a', 'k1');
		raiseMediaSignal('b', '');
		raiseMediaSignal('a', 'k2');
		expect(get(cloudMedia).signalById).toEqual({ a: { shareMediaKey: 'k2', seq: 3 }, b: { shareMediaKey: '', seq: 2 } });
	});
});

describe('preparing and uploading the online version', () => {
	function owner(role: ProjectRecord['syncRole'] = 'owner') {
		testing.setDeps({ row: async () => ({ id: 'p1', syncRole: role }) as ProjectRecord });
	}

	it('two kicks in a row upload once, from the second run', async () => {
		owner();
		const uploads: MockArgs[] = [];
		let second: Promise<void> | null = null;
		commands = (cmd, args) => {
			if (cmd === 'proxy_start_share_generation') {
				// The second kick lands while the first run waits for its generation.
				second ??= kickCloudMedia(doc());
				return { shareMediaKey: 'k1', masterPath: '/cache/share/k1/master.m3u8', wasCached: true };
			}
			if (cmd === 'upload_project_media') uploads.push(args);
			return null;
		};
		const uploaded = vi.fn();
		testing.setDeps({ mediaUploaded: uploaded });
		await kickCloudMedia(doc());
		await second;
		expect(uploads).toEqual([{ projectId: 'p1', shareDir: '/cache/share/k1', shareMediaKey: 'k1', bearerToken: 'tok', baseUrl: BASE }]);
		expect(uploaded).toHaveBeenCalledTimes(1);
		expect(get(cloudMedia).byId.p1.status).toBe('ready');
		const gen = mockCalls().find((c) => c.cmd === 'proxy_start_share_generation')!;
		expect(gen.args.args.stemPaths).toEqual([{ stemId: 'st1', path: '/stems/v.wav' }]);
	});

	it('uploads nothing when the service already has this key ready', async () => {
		owner();
		status = () => json(200, { status: 'ready', shareMediaKey: 'k1', streamBaseUrl: 'https://cdn.example/' });
		commands = (cmd) => (cmd === 'proxy_start_share_generation' ? { shareMediaKey: 'k1', masterPath: '/m/master.m3u8', wasCached: false } : null);
		const found = vi.fn();
		testing.setDeps({ mediaFoundReady: found });
		await kickCloudMedia(doc());
		expect(mockCalls().some((c) => c.cmd === 'upload_project_media')).toBe(false);
		expect(found).toHaveBeenCalledTimes(1);
		expect(get(cloudMedia).byId.p1).toMatchObject({ status: 'ready', streamBaseUrl: 'https://cdn.example' });
	});

	it('fails a generation that reports nothing for three minutes', async () => {
		vi.useFakeTimers();
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		owner();
		commands = (cmd) => (cmd === 'proxy_start_share_generation' ? { shareMediaKey: 'k9', masterPath: '/m/master.m3u8', wasCached: false } : null);
		const run = kickCloudMedia(doc());
		await vi.waitFor(() => expect(get(cloudMedia).byId.p1?.status).toBe('preparing'));
		await flush(30);
		emitMockEvent('cloud-media://gen-progress', { projectId: 'p1', shareMediaKey: 'k9', percent: 12, done: false });
		expect(get(cloudMedia).byId.p1).toMatchObject({ phase: 'generating', percent: 12 });
		await vi.advanceTimersByTimeAsync(GENERATION_STALL_MS - 1);
		expect(get(cloudMedia).byId.p1.status).toBe('preparing');
		await vi.advanceTimersByTimeAsync(1);
		await run;
		expect(get(cloudMedia).byId.p1.status).toBe('failed');
		expect(mockCalls().some((c) => c.cmd === 'upload_project_media')).toBe(false);
	});

	it.each([
		['a member', 'editor', false],
		['the owner', 'owner', true]
	] as const)('%s prepares the media: %s', async (_l, role, prepares) => {
		owner(role);
		commands = (cmd) => (cmd === 'proxy_start_share_generation' ? { shareMediaKey: 'k1', masterPath: '/m/master.m3u8', wasCached: true } : null);
		await kickCloudMedia(doc());
		expect(mockCalls().some((c) => c.cmd === 'proxy_start_share_generation')).toBe(prepares);
	});

	it('stops without uploading when the open document has another video, and fails when the private push fails', async () => {
		owner();
		commands = (cmd) => (cmd === 'proxy_start_share_generation' ? { shareMediaKey: 'k1', masterPath: '/m/master.m3u8', wasCached: true } : null);
		testing.setDeps({ openDocument: () => doc('/films/other.mp4') });
		await kickCloudMedia(doc());
		expect(mockCalls().some((c) => c.cmd === 'upload_project_media')).toBe(false);

		vi.spyOn(console, 'warn').mockImplementation(() => {});
		testing.setDeps({ openDocument: () => null, pushPrivateNow: async () => false });
		await kickCloudMedia(doc());
		expect(get(cloudMedia).byId.p1.status).toBe('failed');
		expect(mockCalls().some((c) => c.cmd === 'upload_project_media')).toBe(false);
	});

	it('a project without a video has no online media', async () => {
		await kickCloudMedia(doc(''));
		expect(get(cloudMedia).byId.p1.status).toBe('none');
		expect(mockCalls()).toEqual([]);
	});
});

describe('members and exports', () => {
	it('an editor whose recorded path exists gets "choose", an owner the path', async () => {
		setWaveformSourcePorts({ exists: async () => true, locatedOriginal: () => null, cloudMember: () => false });
		testing.setDeps({ row: async () => ({ id: 'p1', syncRole: 'editor' }) as ProjectRecord });
		expect(await resolveLocalOriginal(doc(), { isCloudProject: true })).toEqual({ kind: 'choose' });
		testing.setDeps({ row: async () => ({ id: 'p1', syncRole: 'owner' }) as ProjectRecord });
		expect(await resolveLocalOriginal(doc(), { isCloudProject: true })).toEqual({ kind: 'original', path: '/films/film.mp4', usedOverride: false });
		testing.setDeps({ row: async () => null });
		expect(await resolveLocalOriginal(doc(), { isCloudProject: true })).toEqual({ kind: 'choose' });
		setWaveformSourcePorts({ locatedOriginal: () => '/mine/film.mov' });
		expect(await resolveLocalOriginal(doc(), { isCloudProject: true })).toEqual({ kind: 'original', path: '/mine/film.mov', usedOverride: true });
	});

	it.each([
		['a valid key', 'k_1-A', { bundle: 'k_1-A', stemIds: ['st1', 'st2'] }],
		['a key with a dot', 'k.1', null],
		['a key over 160 characters', 'k'.repeat(161), null]
	])('stem renditions with %s', async (_l, key, expected) => {
		status = () => json(200, { status: 'ready', shareMediaKey: key });
		master = () => new Response('#EXTM3U\noutput_stem_st1.m3u8\noutput_stem_st2.m3u8\noutput_stem_st1.m3u8\n');
		expect(await fetchCloudStemRenditions('p1')).toEqual(expected);
	});

	it.each([
		['the stem is in the bundle', 'output_stem_st1.m3u8\noutput_emb_0.m3u8', 'output_stem_st1.m3u8'],
		['only the embedded track is', 'output_video.m3u8\noutput_emb_0.m3u8', 'output_emb_0.m3u8'],
		['neither is', 'output_video.m3u8', 'output_stem_st1.m3u8']
	])('downloads the audio rendition when %s', async (_l, listing, rendition) => {
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		status = () => json(200, { status: 'ready', shareMediaKey: 'k1' });
		master = () => new Response(`#EXTM3U\n${listing}\n`);
		const progress: number[][] = [];
		commands = (cmd) => {
			if (cmd === 'download_cloud_media') {
				emitMockEvent('cloud-media://download-progress', { processedSec: 21, totalSec: 42 });
				return '/cache/cloud-export/p1.mp4';
			}
			if (cmd === 'proxy_probe_video') return { width: 1280, height: 720 };
			return null;
		};
		const d = doc();
		d.audio.activeMix = { entries: [{ source: { kind: 'stem', stemId: 'st1' }, gain: 1 }] };
		const file = await downloadCloudMediaForExport(d, (p, t) => progress.push([p, t]));
		expect(file).toEqual({ path: '/cache/cloud-export/p1.mp4', width: 1280, height: 720 });
		const call = mockCalls().find((c) => c.cmd === 'download_cloud_media')!;
		expect(call.args.args).toEqual({
			projectId: 'p1',
			videoUrl: `${BASE}/api/v1/projects/p1/media/proxy/k1/output_video.m3u8`,
			audioUrl: `${BASE}/api/v1/projects/p1/media/proxy/k1/${rendition}`,
			bearerToken: 'tok',
			totalDurationSec: 42
		});
		expect(progress).toEqual([[21, 42]]);
	});

	it('refuses a download while the online version is not ready', async () => {
		status = () => json(200, { status: 'preparing' });
		await expect(downloadCloudMediaForExport(doc(), () => {})).rejects.toThrow("La version en ligne n'est pas disponible pour le moment.");
	});
});
