// New separated stems in the document, and a ready stem handed to the player: the native engine's
// mix, a new rendition of the playing remux, or a full reload.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../document/fixtures/builders';
import type { AudioMix, AudioStem, ProjectDocument } from '../document/types';

vi.mock('../ipc', async (importOriginal) => ({
	...(await importOriginal<typeof import('../ipc')>()),
	invoke: vi.fn(),
	listen: vi.fn(async () => () => {})
}));
vi.mock('../playback/projectVideo', () => ({ projectVideo: { forget: vi.fn(), show: vi.fn(async () => 'loaded') } }));
import { invoke } from '../ipc';
import { projectVideo } from '../playback/projectVideo';
import { playedSource, sharedVideoSourcePath, sharedVideoSrc } from '../playback/sharedVideoStores';
import { currentProject, loadProject } from '../state/project';
import { activeAudioEngine } from '../state/preferences';
import { addReadyStemToPlayer, stemDownloadAddress, withSeparatedStems } from './stemImport';

const stem = (id: string, kind: string, sourceId = 'src'): AudioStem => ({ id, sourceId, kind, filePath: `/stems/${id}.wav`, isMuted: false, isSolo: false, volume: 1, status: 'ready' });
const mixNow = () => get(currentProject)!.audio.activeMix;
const single = (stemId: string): AudioMix => ({ entries: [{ source: { kind: 'stem', stemId }, gain: 1 }] });

function doc(stems: AudioStem[], activeMix?: AudioMix): ProjectDocument {
	const d = makeDoc({ id: 'proj' });
	d.video.source = { path: '/films/ep1.mkv', filename: 'ep1.mkv', duration: 60, fps: 25, dimensions: { width: 1, height: 1 } };
	d.audio.stems = stems;
	if (activeMix) d.audio.activeMix = activeMix;
	return d;
}

const FILES = { instrumental: { stemId: 'new-i', path: '/stems/new-i.wav' }, voice: { stemId: 'new-v', path: '/stems/new-v.wav' } };

describe('the separated stems in the document', () => {
	it('replaces the source’s instrumental and voice, mutes its original, and leaves other sources alone', () => {
		const before = doc([stem('orig', 'original'), stem('i', 'instrumental'), stem('v', 'voice'), stem('cc', 'center-cut'), stem('other', 'instrumental', 'src2')]);
		const { doc: after, replaced } = withSeparatedStems(before, 'src', FILES);
		expect(replaced).toEqual(['i', 'v']);
		expect(after.audio.stems.map((s) => [s.id, s.kind, s.isMuted])).toEqual([
			['orig', 'original', true],
			['cc', 'center-cut', false],
			['other', 'instrumental', false],
			['new-i', 'instrumental', false],
			['new-v', 'voice', true]
		]);
	});

	it.each([
		['the custom voice-over, rebuilt on the new pair', { entries: [{ source: { kind: 'stem', stemId: 'i' }, gain: 1 }, { source: { kind: 'stem', stemId: 'v' }, gain: 1, roleMask: { mutedRoleIds: ['r1'], overlap: 'cut' } }] }, ['new-i', 'new-v']],
		['a replaced stem alone, now its successor', single('i'), ['new-i']],
		['the original, untouched', { entries: [{ source: { kind: 'embedded', audioIndex: 0 }, gain: 1 }] }, []]
	] as Array<[string, AudioMix, string[]]>)('keeps a playable mix: %s', (_label, mix, ids) => {
		const { doc: after } = withSeparatedStems(doc([stem('orig', 'original'), stem('i', 'instrumental'), stem('v', 'voice')], mix), 'src', FILES);
		expect(after.audio.activeMix!.entries.flatMap((e) => (e.source.kind === 'stem' ? [e.source.stemId] : []))).toEqual(ids);
	});

	it('empties a custom voice-over that cannot be rebuilt without a voice', () => {
		const mix: AudioMix = { entries: [{ source: { kind: 'stem', stemId: 'i' }, gain: 1 }, { source: { kind: 'stem', stemId: 'v' }, gain: 1, roleMask: { mutedRoleIds: [], overlap: 'keep' } }] };
		const { doc: after } = withSeparatedStems(doc([stem('i', 'instrumental'), stem('v', 'voice')], mix), 'src', { instrumental: FILES.instrumental });
		expect(after.audio.activeMix).toEqual({ entries: [] });
	});

	it.each([
		['https://old.example/api/v1/separations/j/stems/voice?sig=a', 'https://svc.example/api/v1/separations/j/stems/voice?sig=a'],
		['https://cdn.example/api/v1/separations/j/voice.wav', 'https://cdn.example/api/v1/separations/j/voice.wav'],
		['https://cdn.example/stems/voice.wav', 'https://cdn.example/stems/voice.wav']
	])('a stem address %s is fetched from %s', (given, used) => {
		expect(stemDownloadAddress(given, 'https://svc.example')).toBe(used);
	});
});

describe('a ready stem into the player', () => {
	beforeEach(() => {
		vi.mocked(invoke).mockReset();
		vi.mocked(projectVideo.forget).mockClear();
		vi.mocked(projectVideo.show).mockClear();
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		loadProject(doc([stem('orig', 'original'), stem('new-i', 'instrumental'), { ...stem('c', 'center-cut'), status: 'processing' }]));
		sharedVideoSourcePath.set('/films/ep1.mkv');
		sharedVideoSrc.set('http://127.0.0.1:9/s3cret/remux/key-1/master.m3u8');
		playedSource.set({ sourceKey: 'key-1', kind: 'remux' });
		activeAudioEngine.set({ active: 'standard', ready: true });
	});
	afterEach(() => {
		sharedVideoSourcePath.set('');
		playedSource.set(null);
		activeAudioEngine.set({ active: 'standard', ready: false });
		vi.restoreAllMocks();
	});

	it('with the native engine only becomes the mix', async () => {
		activeAudioEngine.set({ active: 'native', ready: true });
		await addReadyStemToPlayer('proj', 'new-i', '/stems/new-i.wav', mixNow());
		expect(invoke).not.toHaveBeenCalled();
		expect(get(currentProject)!.audio.activeMix).toEqual(single('new-i'));
	});

	it('adds a rendition to the playing remux and swaps its key in the address', async () => {
		vi.mocked(invoke).mockResolvedValue('key-2' as never);
		await addReadyStemToPlayer('proj', 'new-i', '/stems/new-i.wav', mixNow());
		expect(invoke).toHaveBeenCalledWith('proxy_add_stem_rendition', {
			args: { sourceKey: 'key-1', sourcePath: '/films/ep1.mkv', stemId: 'new-i', stemPath: '/stems/new-i.wav', allStems: [{ stemId: 'new-i', path: '/stems/new-i.wav' }] }
		});
		expect(get(sharedVideoSrc)).toBe('http://127.0.0.1:9/s3cret/remux/key-2/master.m3u8');
		expect(projectVideo.show).not.toHaveBeenCalled();
		expect(get(currentProject)!.audio.activeMix).toEqual(single('new-i'));
	});

	it('reloads the video when the rendition fails, and leaves a mix the user changed meanwhile', async () => {
		vi.mocked(invoke).mockRejectedValue(new Error('remux busy') as never);
		await addReadyStemToPlayer('proj', 'new-i', '/stems/new-i.wav', single('orig'));
		expect(projectVideo.forget).toHaveBeenCalled();
		expect(projectVideo.show).toHaveBeenCalledWith('proj', '/films/ep1.mkv');
		expect(get(currentProject)!.audio.activeMix).not.toEqual(single('new-i'));
	});

	it('does nothing while the player shows another video', async () => {
		sharedVideoSourcePath.set('/films/other.mkv');
		await addReadyStemToPlayer('proj', 'new-i', '/stems/new-i.wav', mixNow());
		expect(invoke).not.toHaveBeenCalled();
		expect(get(currentProject)!.audio.activeMix).toEqual({ entries: [] });
	});
});
