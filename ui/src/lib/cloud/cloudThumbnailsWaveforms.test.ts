import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import { clearMocks, mockCalls, mockIPC, type MockArgs } from '../testing/ipc-mock';
import { setWaveformSourcePorts } from '../playback/waveformSource';
import type { ProjectRecord } from '../state/projectsDatabase';
import { testing as cloudClientTesting } from './cloudClient';
import {
	backfillCloudThumbnail,
	downloadCloudWaveform,
	downloadMissingThumbnails,
	ensureCloudVoiceWaveform,
	ensureCloudWaveform,
	isCloudVoiceWaveformSentinel,
	isCloudWaveformSentinel,
	mixWaveformSource,
	onlineThumbnailExists,
	shouldDownloadThumbnail,
	testing,
	thumbnailRevision,
	uploadCloudWaveform,
	voiceWaveformSource
} from './cloudThumbnailsWaveforms';

const BASE = 'https://cloud.example';
let heads: Record<string, number> = {};
let media: unknown = { status: 'ready', shareMediaKey: 'k1' };
let commands: (cmd: string, args: MockArgs) => unknown;
let role: ProjectRecord['syncRole'] | 'throws' = 'owner';

function doc(path = '/films/film.mp4'): ProjectDocument {
	const d = makeDoc({ id: 'p1' });
	d.video.source = { path, filename: 'film.mp4', duration: 10, fps: 25, dimensions: { width: 640, height: 360 } };
	return d;
}

beforeEach(() => {
	heads = {};
	media = { status: 'ready', shareMediaKey: 'k1' };
	commands = () => null;
	role = 'owner';
	cloudClientTesting.setDeps({
		fetch: async (url, init) => {
			if (init.method === 'HEAD') return new Response(null, { status: heads[url.slice(BASE.length)] ?? 200 });
			return new Response(JSON.stringify(media));
		},
		tokenStrict: async () => 'tok',
		baseUrl: () => BASE
	});
	testing.setDeps({
		isCloudProjectDurable: async () => true,
		row: async (id) => {
			if (role === 'throws') throw new Error('db');
			return { id, syncRole: role } as ProjectRecord;
		}
	});
	mockIPC((cmd, args) => commands(cmd, args));
});
afterEach(() => {
	testing.reset();
	clearMocks();
	vi.restoreAllMocks();
});

const called = (cmd: string) => mockCalls().filter((c) => c.cmd === cmd);

describe('thumbnails', () => {
	it.each([
		['owner without a local one', true, false, true],
		['owner with a local one', true, true, false],
		['editor with a local one', false, true, true],
		['editor without one', false, false, true]
	])('download rule: %s', (_l, owner, local, download) => {
		expect(shouldDownloadThumbnail(owner, local)).toBe(download);
	});

	it.each([
		[404, false],
		[204, true],
		[500, null],
		[403, null]
	])('an online thumbnail answering %i exists: %s', async (code, exists) => {
		heads['/api/v1/projects/p1/media/thumbnail'] = code;
		expect(await onlineThumbnailExists('p1')).toBe(exists);
	});

	it.each([
		['missing online (404)', 404, 1],
		['present online', 200, 0],
		['unknown (server error)', 500, 0]
	])('an owner at opening with the thumbnail %s uploads %i time(s)', async (_l, code, uploads) => {
		heads['/api/v1/projects/p1/media/thumbnail'] = code;
		await backfillCloudThumbnail(doc());
		expect(called('upload_cloud_thumbnail').map((c) => c.args.args)).toEqual(
			uploads ? [{ projectId: 'p1', shareMediaKey: 'k1', bearerToken: 'tok', baseUrl: BASE }] : []
		);
	});

	it('an editor at opening downloads the thumbnail even with a local one, and a change bumps the revision', async () => {
		role = 'editor';
		commands = (cmd) => (cmd === 'download_cloud_thumbnail' ? { ok: true, changed: true } : null);
		const changed = vi.fn();
		testing.setDeps({ thumbnailChanged: changed });
		await backfillCloudThumbnail(doc());
		expect(called('download_cloud_thumbnail').map((c) => c.args.args)).toEqual([
			{ projectId: 'p1', url: `${BASE}/api/v1/projects/p1/media/thumbnail`, bearerToken: 'tok' }
		]);
		expect(get(thumbnailRevision).byId).toEqual({ p1: 1 });
		expect(changed).toHaveBeenCalledWith('p1');
	});

	it('the library downloads a project shown twice in one run once; a db failure counts as owner', async () => {
		role = 'editor';
		commands = (cmd) => (cmd === 'download_cloud_thumbnail' ? { ok: true, changed: false } : null);
		await downloadMissingThumbnails(['p1', 'p1']);
		await downloadMissingThumbnails(['p1']);
		expect(called('download_cloud_thumbnail')).toHaveLength(1);
		role = 'throws';
		commands = (cmd) => (cmd === 'get_or_generate_thumbnail' ? '/thumbs/p2.jpg' : null);
		await downloadMissingThumbnails(['p2']);
		expect(called('download_cloud_thumbnail')).toHaveLength(1);
	});
});

describe('waveforms', () => {
	it('the mix waveform goes up only when it is missing online, and never without a video path', async () => {
		heads['/api/v1/projects/p1/media/waveform'] = 404;
		await ensureCloudWaveform(doc(), { status: 'ready', shareMediaKey: 'k1', streamBaseUrl: null });
		expect(called('upload_cloud_waveform').map((c) => c.args.args)).toEqual([
			{ projectId: 'p1', sourcePath: '/films/film.mp4', sentinel: 'cloud:k1', shareMediaKey: 'k1', bearerToken: 'tok', baseUrl: BASE }
		]);
		await uploadCloudWaveform(doc(''), 'k1');
		heads['/api/v1/projects/p1/media/waveform'] = 200;
		await ensureCloudWaveform(doc(), { status: 'ready', shareMediaKey: 'k1', streamBaseUrl: null });
		expect(called('upload_cloud_waveform')).toHaveLength(1);
	});

	it('the voice waveform is re-uploaded after a separation even when one exists online', async () => {
		setWaveformSourcePorts({ exists: async () => true, locatedOriginal: () => null, cloudMember: () => false, isCloudProjectDurable: async () => true });
		const d = doc();
		d.audio.stems = [{ id: 'v1', sourceId: 'a', kind: 'voice', filePath: '/stems/v.wav', status: 'ready', isMuted: false, isSolo: false, volume: 1 }];
		heads['/api/v1/projects/p1/media/waveform?kind=voice'] = 200;
		await ensureCloudVoiceWaveform(d);
		expect(called('upload_cloud_waveform')).toHaveLength(0);
		await ensureCloudVoiceWaveform(d, { force: true });
		expect(called('upload_cloud_waveform').map((c) => c.args.args)).toEqual([
			{
				projectId: 'p1',
				sourcePath: '/stems/v.wav',
				secondarySourcePath: null,
				cacheIdentity: '/stems/v.wav',
				sentinel: 'cloud-voice:k1',
				shareMediaKey: 'k1',
				kind: 'voice',
				bearerToken: 'tok',
				baseUrl: BASE
			}
		]);
	});

	it('downloads a waveform of a kind into the cache', async () => {
		commands = (cmd) => (cmd === 'download_cloud_waveform' ? true : null);
		expect(await downloadCloudWaveform('p1', 'cloud-voice:k1', 'voice')).toBe(true);
		expect(called('download_cloud_waveform')[0].args.args).toEqual({
			projectId: 'p1',
			url: `${BASE}/api/v1/projects/p1/media/waveform?kind=voice`,
			bearerToken: 'tok',
			expectedSourcePath: 'cloud-voice:k1',
			kind: 'voice'
		});
	});

	it.each([
		[{ localPath: '/a.mp4', mediaStatus: 'ready', shareMediaKey: 'k' }, { kind: 'local', path: '/a.mp4' }],
		[{ localPath: null, mediaStatus: 'ready', shareMediaKey: 'k' }, { kind: 'cloud', sentinel: 'cloud:k' }],
		[{ localPath: null, mediaStatus: 'preparing', shareMediaKey: 'k' }, { kind: 'none' }]
	])('mix source %#', (input, expected) => {
		expect(mixWaveformSource(input)).toEqual(expected);
	});

	const voice = { vocalsPath: null, originalPath: null, instrumentalPath: null, instrumentalStemId: null, isCloudProject: true, mediaStatus: 'ready', shareMediaKey: 'k' };
	it.each([
		[{ ...voice, vocalsPath: '/v.wav' }, { kind: 'vocals', path: '/v.wav' }],
		[{ ...voice, originalPath: '/o.mp4', instrumentalPath: '/i.wav', instrumentalStemId: 'i1' }, { kind: 'derived', originalPath: '/o.mp4', instrumentalPath: '/i.wav', cacheId: 'derived:/o.mp4|i1' }],
		[voice, { kind: 'cloud-voice', sentinel: 'cloud-voice:k' }],
		[{ ...voice, isCloudProject: false }, { kind: 'fallback-mix' }]
	])('voice source %#', (input, expected) => {
		expect(voiceWaveformSource(input)).toEqual(expected);
	});

	it.each([
		['cloud:k', true, false],
		['cloud-voice:k', false, true],
		['/films/cloud:k', false, false]
	])('sentinels: %s', (id, mix, voiceSentinel) => {
		expect([isCloudWaveformSentinel(id), isCloudVoiceWaveformSentinel(id)]).toEqual([mix, voiceSentinel]);
	});
});
