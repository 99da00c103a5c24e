import { describe, expect, it } from 'vitest';
import { DEFAULT_DUB_EXPORT_OPTIONS } from './prefs';
import { PREVIEW_ERRORS, PREVIEW_NOTES, previewAudio, previewSoundProps, type PreviewAudioInput } from './previewAudio';
import type { DubExportOptions, DubExportSource, ExportTake } from './types';

const take = (id: string, more: Partial<ExportTake> = {}): ExportTake => ({
	id, roleId: 'a', filePath: `/rec/${id}.wav`, delayMs: 1500, trimMs: 500, durationMs: 0, sourceDurationMs: 2500, gain: 0.8, pan: -0.5, ...more
});
const source = (takes: ExportTake[], baseStemPath: string | null = null): DubExportSource => ({
	sourcePath: '/films/film.mp4', durationSec: 10, width: 1920, height: 1080, fps: 25, baseStemPath, startTimecodeSec: 0, projectName: 'F',
	takes, allTakes: [], roles: [], sourceBytes: null
});
const input = (options: Partial<DubExportOptions>, more: Partial<PreviewAudioInput> = {}): PreviewAudioInput => ({
	options: { ...DEFAULT_DUB_EXPORT_OPTIONS, ...options },
	source: source([take('t1'), take('t2', { roleId: 'b' }), take('t3', { durationMs: 9000 })]),
	projectId: 'p',
	roleIds: ['a'],
	video: { volume: 50, isMuted: false },
	nativeEngine: true,
	cloud: null,
	...more
});

describe('the range preview’s sound', () => {
	it('plays the film’s sound under the checked roles’ circled takes, at frames of 48 kHz', () => {
		const r = previewAudio(input({ loudnorm: true }));
		expect(r).toMatchObject({ silent: false, label: 'Mix complet du doublage (avant normalisation)', gain: 0.5, error: null });
		if (r.silent || !r.plan) throw new Error('no plan');
		expect(r.plan).toMatchObject({ generation: 1, projectId: 'p', sampleRate: 48_000, durationFrames: 480_000, masterGain: 1, muted: false });
		expect(r.plan.sources.map((s) => [s.id, s.mediaKey, s.startFrame, s.sourceStartFrame, s.frameCount, s.preservePitch])).toEqual([
			['base:0', '/films/film.mp4', 0, 0, 480_000, true],
			['take:t1', '/rec/t1.wav', 72_000, 24_000, 96_000, false],
			// an explicit length longer than the file is cut to what the file holds
			['take:t3', '/rec/t3.wav', 72_000, 24_000, 96_000, false]
		]);
	});

	it.each([
		[{ category: 'audio', audioContent: 'voices' }, {}, 'Voix doublées seules', ['take:t1', 'take:t3']],
		[{ category: 'stems', stemsIncludeBase: true }, { video: { volume: 80, isMuted: true } }, 'Rôles sélectionnés ensemble avec la base', ['base:0', 'take:t1', 'take:t3']]
	] as const)('%j is labelled %s', (options, more, label, ids) => {
		const r = previewAudio(input(options as Partial<DubExportOptions>, more as Partial<PreviewAudioInput>));
		if (r.silent) throw new Error('silent');
		expect(r.label).toBe(label);
		expect(r.plan?.sources.map((s) => s.id)).toEqual(ids);
		if ('video' in more) expect(r.gain).toBe(0);
	});

	it.each([
		[{ nativeEngine: false }, {}, PREVIEW_NOTES.noEngine],
		[{}, { category: 'audio', audioContent: 'takes' }, PREVIEW_NOTES.perTake],
		[{}, { videoAudio: 'none' }, PREVIEW_NOTES.silentVideo]
	] as const)('stays silent: %j %j', (more, options, note) => {
		expect(previewAudio(input(options as Partial<DubExportOptions>, more))).toEqual({ silent: true, note });
	});

	it.each([
		['a cloud stream without the M&E stem', { cloud: { meStemId: null }, source: source([take('t1')], '/stems/me.wav') }, PREVIEW_ERRORS.cloudMe],
		['a take without its file', { source: source([take('t1', { filePath: '' })]) }, PREVIEW_ERRORS.take],
		['a negative gain', { source: source([take('t1', { gain: -1 })]) }, PREVIEW_ERRORS.setting],
		['a position out of reach', { source: source([take('t1', { delayMs: 1e300 })]) }, PREVIEW_ERRORS.position]
	])('%s replaces the plan with its error', (_name, more, error) => {
		expect(previewAudio(input({}, more))).toMatchObject({ silent: false, plan: null, error });
	});

	it('a cloud stream plays its stems by name', () => {
		const r = previewAudio(input({}, { cloud: { meStemId: 's9' }, source: source([], '/stems/me.wav') }));
		if (r.silent) throw new Error('silent');
		expect(r.plan?.sources[0].mediaKey).toBe('cloud:output_stem_s9.m3u8');
		const vo = previewAudio(input({}, { cloud: { meStemId: null }, source: source([]) }));
		if (vo.silent) throw new Error('silent');
		expect(vo.plan?.sources[0].mediaKey).toBe('cloud:output_emb_0.m3u8');
	});
});

describe('what the range preview is given to play', () => {
	const plan = { generation: 1, projectId: 'p', sampleRate: 48_000, speed: 1, durationFrames: 1, masterGain: 1, muted: false, sources: [] };
	it.each([
		['silent', { silent: true, note: PREVIEW_NOTES.perTake }, false, { nativeAudio: null, nativePath: null, previewAudioUnavailable: PREVIEW_NOTES.perTake, audioGain: 0 }],
		['a local mix', { silent: false, label: 'L', gain: 0.5, plan, error: null }, false, { nativeAudio: { plan, error: null }, nativePath: '/f.mp4', previewAudioUnavailable: null, previewAudioLabel: 'L', audioGain: 0.5 }],
		// the local path still takes the native player, which shows the error
		['a local error', { silent: false, label: 'L', gain: 1, plan: null, error: 'E' }, false, { nativeAudio: { plan: null, error: 'E' }, nativePath: '/f.mp4', previewAudioUnavailable: null }],
		// a stream without a plan has no native player: the picture plays without its own sound
		['a stream error', { silent: false, label: 'L', gain: 1, plan: null, error: 'E' }, true, { nativePath: null, previewAudioUnavailable: 'E' }]
	] as const)('%s', (_name, audio, cloud, expected) => {
		expect(previewSoundProps(audio as Parameters<typeof previewSoundProps>[0], { path: '/f.mp4', cloud })).toMatchObject(expected);
	});
});
