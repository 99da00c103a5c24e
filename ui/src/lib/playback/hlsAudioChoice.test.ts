// The Audio tab's choice on an HLS master: the chosen rendition becomes hls.js's audio track (the
// master's DEFAULT one is not kept), a stem the master lacks is added once, and nothing is decided
// before the master's renditions are known.
import { describe, expect, it, vi } from 'vitest';
import { makeDoc } from '../document/fixtures/builders';
import type { AudioMix, ProjectDocument } from '../document/types';
import { HlsAudioChoice, renditionIndex } from './hlsAudioChoice';

const BASE = 'http://127.0.0.1:9/s/cache/k1/';
const tracks = ['output_emb_0.m3u8', 'output_emb_1.m3u8', 'output_stem_cut.m3u8'].map((f) => ({ url: `${BASE}${f}` }));

function project(mix: AudioMix | undefined): ProjectDocument {
	const doc = makeDoc({ id: 'p' });
	doc.video.source = { path: '/v/film.mkv', filename: 'film.mkv', duration: 8, fps: 25, dimensions: { width: 1, height: 1 } };
	doc.video.videoInfo = { audioTracks: [{ audioIndex: 0, channels: 2, default: true }, { audioIndex: 1, channels: 6 }] } as never;
	doc.audio.stems = [
		{ id: 'cut', sourceId: 's', kind: 'center-cut', filePath: '/stems/cut.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' },
		{ id: 'amb', sourceId: 'i', kind: 'imported', filePath: '/stems/amb.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' }
	];
	doc.audio.activeMix = mix;
	return doc;
}
const only = (source: AudioMix['entries'][number]['source']): AudioMix => ({ entries: [{ source, gain: 1 }] });

function setUp(doc: ProjectDocument, played: { sourceKey: string } | null = { sourceKey: 'k1' }) {
	const state = { doc };
	const addStemRendition = vi.fn(async () => true);
	const choice = new HlsAudioChoice({ project: () => state.doc, played: () => played, addStemRendition, log: { warn: () => {} } });
	const hls = { audioTracks: tracks, audioTrack: 0 };
	choice.attach(hls);
	return { state, choice, hls, addStemRendition };
}

describe('the audio rendition of the active mix', () => {
	it.each<[string, AudioMix | undefined, number]>([
		['no mix: the default track', undefined, 0],
		['"Original · Piste 2"', only({ kind: 'embedded', audioIndex: 1 }), 1],
		['the centre cut', only({ kind: 'stem', stemId: 'cut' }), 2]
	])('%s plays rendition %i once the renditions are known', (_name, mix, index) => {
		const { choice, hls } = setUp(project(mix));
		choice.apply();
		expect(hls.audioTrack).toBe(0);
		choice.tracksUpdated();
		expect(hls.audioTrack).toBe(index);
	});

	it('follows a choice made while the stream plays, and a rendition named by address only', () => {
		const { state, choice, hls } = setUp(project(undefined));
		choice.tracksUpdated();
		state.doc = project(only({ kind: 'stem', stemId: 'cut' }));
		choice.apply();
		expect(hls.audioTrack).toBe(2);
		expect(renditionIndex([{ url: 'output_emb_11.m3u8' }, { url: `${BASE}output_emb_1.m3u8?x=1` }], 'output_emb_1.m3u8')).toBe(1);
	});

	it('asks once for a stem the master lacks, never for a cloud stream or a missing file', () => {
		const { choice, addStemRendition, hls } = setUp(project(only({ kind: 'stem', stemId: 'amb' })));
		choice.tracksUpdated();
		choice.apply();
		expect(addStemRendition.mock.calls).toEqual([['p', 'amb', '/stems/amb.wav']]);
		expect(hls.audioTrack).toBe(0);

		const cloud = setUp(project(only({ kind: 'stem', stemId: 'amb' })), null);
		cloud.choice.tracksUpdated();
		const gone = project(only({ kind: 'stem', stemId: 'amb' }));
		gone.audio.stems[1].filePath = '';
		const missing = setUp(gone);
		missing.choice.tracksUpdated();
		expect([cloud.addStemRendition.mock.calls.length, missing.addStemRendition.mock.calls.length]).toEqual([0, 0]);
	});

	it('forgets an instance once detached', () => {
		const { choice, hls, state } = setUp(project(undefined));
		choice.tracksUpdated();
		choice.detach();
		state.doc = project(only({ kind: 'embedded', audioIndex: 1 }));
		choice.apply();
		expect(hls.audioTrack).toBe(0);
	});
});
