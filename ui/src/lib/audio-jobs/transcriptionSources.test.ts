// What the transcription dialog offers and chooses first, and how a portion's length reads.
import { describe, expect, it } from 'vitest';
import { makeDoc } from '../document/fixtures/builders';
import type { AudioStem, ProjectDocument } from '../document/types';
import { portionDurationText, preselectedSource, transcriptionSourceOptions } from './transcriptionSources';

const stem = (id: string, kind: string, extra: Partial<AudioStem> = {}): AudioStem => ({ id, sourceId: 'v', kind, filePath: `/s/${id}.wav`, isMuted: false, isSolo: false, volume: 1, status: 'ready', ...extra });

function project(tracks: number[], stems: AudioStem[]): ProjectDocument {
	const d = makeDoc();
	d.video = { ...d.video, source: { path: '/v.mkv', filename: 'v.mkv', duration: 60, fps: 25, dimensions: { width: 1, height: 1 } }, videoInfo: { audioTracks: tracks.map((audioIndex) => ({ audioIndex, language: audioIndex === 1 ? 'fr' : undefined })) } };
	d.audio = { ...d.audio, sources: [{ id: 'v', kind: 'video-embedded', name: 'v', channels: 2, sampleRate: 48000, duration: 60 }, { id: 'imp', kind: 'imported', name: 'thème.mp3', channels: 2, sampleRate: 48000, duration: 1 }], stems };
	return d;
}

describe('the sources of a transcription', () => {
	it('lists the video tracks, then the ready stems by their names', () => {
		const d = project([0, 1], [stem('o', 'original'), stem('voice', 'voice'), stem('me', 'instrumental'), stem('cc', 'center-cut'), stem('i', 'imported', { sourceId: 'imp' }), stem('x', 'fx'), stem('busy', 'voice', { status: 'processing' })]);
		expect(transcriptionSourceOptions(d).map((o) => [o.group, o.label])).toEqual([
			['video', 'Piste 1'],
			['video', 'FR'],
			['stem', 'Voix isolée'],
			['stem', 'Musique & effets (M&E)'],
			['stem', 'Sans voix (canal central)'],
			['stem', 'Import : thème.mp3'],
			['stem', 'Piste liée']
		]);
	});

	it.each([
		['the caller’s track first', [0, 1], [stem('voice', 'voice')], 1, 'video:1'],
		['then the ready voice', [0, 1], [stem('voice', 'voice')], null, 'stem:voice'],
		['then the first track', [3, 4], [], null, 'video:3'],
		['else track 0', [], [], null, 'video:0']
	])('preselects %s', (_name, tracks, stems, preset, expected) => {
		expect(preselectedSource(project(tracks, stems), preset)).toBe(expected);
	});

	it.each([
		[0, '-'],
		[null, '-'],
		[42.4, '42 s'],
		[125, '2 m 05 s']
	])('a portion of %s s reads "%s"', (seconds, text) => expect(portionDurationText(seconds)).toBe(text));
});
