// Which version of the video plays: the user's choice against the original on this computer and
// the cloud media status; a lost online stream is counted for the cloud stream loader.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../document/fixtures/builders';
import { playbackMode, resolveCloudMediaForPlayback } from './cloudMedia';
import { cloudStreamReload, playbackCloudPorts, setPlaybackCloudPorts } from './cloudPorts';
import { setWaveformSourcePorts, waveformSourcePorts, type MediaStatus } from './waveformSource';

describe('playback mode', () => {
	it.each([
		['original', true, 'ready', 'local'],
		['original', false, 'ready', 'stream'],
		['original', false, 'preparing', 'preparing'],
		['original', false, 'none', 'unavailable'],
		['online', true, 'ready', 'stream'],
		['online', true, 'preparing', 'preparing'],
		['online', true, 'failed', 'local'],
		['online', false, 'none', 'unavailable'],
		[undefined, true, 'ready', 'local']
	] as const)('choice %s, original found %s, media %s → %s', (choice, found, status, mode) => {
		expect(playbackMode(choice, found, status)).toBe(mode);
	});
});

describe('resolveCloudMediaForPlayback', () => {
	const savedWave = { ...waveformSourcePorts };
	const savedCloud = { ...playbackCloudPorts };
	afterEach(() => {
		setWaveformSourcePorts(savedWave);
		setPlaybackCloudPorts(savedCloud);
		vi.restoreAllMocks();
	});

	function project(files: string[], status: MediaStatus | Error) {
		setWaveformSourcePorts({
			exists: async (p) => files.includes(p),
			locatedOriginal: () => null,
			cloudMember: () => false,
			fetchMediaStatus: async () => {
				if (status instanceof Error) throw status;
				return status;
			}
		});
		const doc = makeDoc({ id: 'proj' });
		doc.video.source = { path: '/films/ep.mp4', filename: 'ep.mp4', duration: 10, fps: 25, dimensions: { width: 320, height: 240 } } as never;
		return doc;
	}

	it('the local original wins for "original" without asking the cloud', async () => {
		const doc = project(['/films/ep.mp4'], new Error('not asked'));
		const fetch = vi.spyOn(waveformSourcePorts, 'fetchMediaStatus');
		expect(await resolveCloudMediaForPlayback(doc, 'original')).toEqual({ mode: 'local', streamBaseUrl: null, shareMediaKey: null, localPath: '/films/ep.mp4' });
		expect(fetch).not.toHaveBeenCalled();
	});

	it('"online" plays a ready stream, from the service base when the status names none', async () => {
		setPlaybackCloudPorts({ serviceBaseUrl: () => 'https://cloud.example' });
		const doc = project(['/films/ep.mp4'], { status: 'ready', shareMediaKey: 'k1' });
		expect(await resolveCloudMediaForPlayback(doc, 'online')).toEqual({ mode: 'stream', streamBaseUrl: 'https://cloud.example', shareMediaKey: 'k1', localPath: '/films/ep.mp4' });
	});

	it('without the cloud client a missing original is unavailable; a failed status falls back offline', async () => {
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		expect((await resolveCloudMediaForPlayback(project([], new Error('Projets en ligne indisponibles.')), 'original')).mode).toBe('unavailable');
		expect((await resolveCloudMediaForPlayback(project(['/films/ep.mp4'], new Error('réseau')), 'online')).mode).toBe('local');
	});

	it('a lost online stream counts one reload by default', () => {
		const before = get(cloudStreamReload).seq;
		playbackCloudPorts.retryCloudStream();
		expect(get(cloudStreamReload).seq).toBe(before + 1);
	});
});
