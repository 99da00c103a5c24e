import { afterEach, describe, expect, it } from 'vitest';
import { buildProjectTemplate } from '../document/template';
import type { ProjectDocument, Role } from '../document/types';
import { transportKeyAction } from './transportKeys';
import { PREVIEW_MESSAGES, reserve, testing as previewHoldTesting, resolvePin } from './previewHold';
import { cloudBundleFromStream } from './sharedVideo';
import { customVoiceOverLabel, embeddedTrackLabel, previewAudioChoice, sampleRateText, trackList } from './trackLabels';
import { resolveLocalStemPath, resolveWaveformLoadSource, setWaveformSourcePorts, waveformSourcePorts } from './waveformSource';

function project(): ProjectDocument {
	const d = buildProjectTemplate('Film');
	d.metadata.id = 'proj';
	d.video.source = { path: '/v/film.mp4', filename: 'film.mp4', duration: 60, fps: 25, dimensions: { width: 1920, height: 1080 } };
	d.video.videoInfo = {
		audioTracks: [
			{ audioIndex: 0, language: 'fre', title: 'Stéréo', channels: 2, codec: 'aac', default: true },
			{ audioIndex: 1, language: 'und', channels: 6, codec: 'ac3' }
		]
	};
	d.audio.sources = [
		{ id: 'src', kind: 'video-embedded', name: 'VO', channels: 2, sampleRate: 44100, duration: 60 },
		{ id: 'imp', kind: 'imported', name: 'Mix final', channels: 1, sampleRate: 48000, duration: 60 }
	];
	d.audio.stems = [
		{ id: 'cc', sourceId: 'src', kind: 'center-cut', filePath: '/s/cc.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready', audioIndex: 1 },
		{ id: 'voice', sourceId: 'src', kind: 'voice', filePath: '/s/voice.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' },
		{ id: 'pending', sourceId: 'src', kind: 'instrumental', filePath: '', isMuted: false, isSolo: false, volume: 1, status: 'running' },
		{ id: 'mine', sourceId: 'imp', kind: 'imported', filePath: '/s/mine.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' }
	];
	return d;
}

describe('track labels', () => {
	it('lists embedded tracks, generated stems in kind order, then imported ones', () => {
		expect(trackList(project()).map((e) => [e.key, e.label, e.origin, e.detail, e.actions.map((a) => a.kind).join('+')])).toEqual([
			['embedded:0', 'Original · FRE · Stéréo', 'integrated', 'stéréo · AAC', ''],
			['embedded:1', 'Original · Piste 2', 'integrated', '6 canaux · AC3', ''],
			['stem:voice', 'Voix', 'generated', 'stéréo · 44,1 kHz', 'download'],
			['stem:cc', 'Sans voix (canal central) · Piste 2', 'generated', 'stéréo · 44,1 kHz', 'download+remove-stem'],
			['stem:mine', 'Mix final', 'imported', 'mono · 48 kHz', 'remove']
		]);
	});

	it.each([
		{ track: { audioIndex: 0 }, count: 1, want: "Audio d'origine" },
		{ track: { audioIndex: 2, language: ' ENG ' }, count: 3, want: 'Original · ENG' },
		{ track: { audioIndex: 2, language: 'zxx', title: 'Commentaire' }, count: 3, want: 'Original · Commentaire' }
	])('embedded track $track reads "$want"', ({ track, count, want }) => {
		expect(embeddedTrackLabel(track, count, true)).toBe(want);
	});

	it.each([
		[48000, '48 kHz'],
		[44100, '44,1 kHz'],
		[22050, '22,1 kHz']
	])('%d Hz reads %s', (hz, want) => expect(sampleRateText(hz)).toBe(want));

	const roles = ['Ana', 'Bo', 'Cy', 'Di'].map((name, i) => ({ id: `r${i}`, name }) as Role);
	it.each([
		{ muted: [], want: 'VO personnalisée' },
		{ muted: ['r0'], want: 'VO personnalisée (sans Ana)' },
		{ muted: ['r0', 'gone', 'r1'], want: 'VO personnalisée (sans Ana, Bo)' },
		{ muted: ['r0', 'r1', 'gone', 'r3'], want: 'VO personnalisée (sans Ana et 2 autres)' }
	])('custom voice-over muting $muted reads "$want"', ({ muted, want }) => {
		expect(customVoiceOverLabel(muted, roles)).toBe(want);
	});

	it.each([
		{ what: 'nothing selectable', entry: null, want: { previewAudioLabel: 'Piste indisponible', audioGain: 0 } },
		{ what: 'a stem still running', entry: { source: { kind: 'stem' as const, stemId: 'pending' }, gain: 1 }, want: { previewAudioLabel: 'Piste liée', audioGain: 0 } },
		{ what: 'the imported stem', entry: { source: { kind: 'stem' as const, stemId: 'mine' }, gain: 1 }, want: { previewAudioLabel: 'Mix final', audioRenditionFile: 'output_stem_mine.m3u8' } },
		{ what: 'the default track', entry: undefined, want: { previewAudioLabel: 'Original · FRE · Stéréo', audioNativeCompatible: true, audioRenditionFile: 'output_emb_0.m3u8' } }
	])('a preview of $what', ({ entry, want }) => {
		expect(previewAudioChoice(project(), entry)).toMatchObject(want);
	});
});

describe('waveform source', () => {
	const saved = { ...waveformSourcePorts };
	afterEach(() => setWaveformSourcePorts(saved));

	function ports(files: string[], cloud: { durable: boolean; status?: string; key?: string } = { durable: false }) {
		setWaveformSourcePorts({
			exists: async (p) => files.includes(p),
			appDataDir: async () => '/data',
			locatedOriginal: () => null,
			cloudMember: () => false,
			isCloudProjectDurable: async () => cloud.durable,
			fetchMediaStatus: async () => ({ status: cloud.status ?? 'preparing', shareMediaKey: cloud.key ?? null })
		});
	}

	function stems(d: ProjectDocument, list: Array<[string, string, string, string?]>): ProjectDocument {
		d.audio.stems = list.map(([id, kind, filePath, status]) => ({ id, sourceId: 'src', kind, filePath, isMuted: false, isSolo: false, volume: 1, status: status ?? 'ready' }));
		return d;
	}

	it.each([
		{ what: 'a voice stem moved into the stem folder', files: ['/data/media/stems/proj/v.wav'], stems: [['v', 'voice', '/old/v.wav']], kind: 'voice', want: { id: '/data/media/stems/proj/v.wav', kind: 'voice', analyze: { sourcePath: '/data/media/stems/proj/v.wav' } } },
		{ what: 'the original and an instrumental stem', files: ['/v/film.mp4', '/s/i.wav'], stems: [['inst', 'instrumental', '/s/i.wav']], kind: 'voice', want: { id: 'derived:/v/film.mp4|inst', kind: 'voice', analyze: { sourcePath: '/v/film.mp4', secondarySourcePath: '/s/i.wav' } } },
		{ what: 'no stem at all', files: ['/v/film.mp4'], stems: [], kind: 'voice', want: { id: '/v/film.mp4', kind: 'mix', analyze: { sourcePath: '/v/film.mp4' } } },
		{ what: 'nothing on this computer', files: [], stems: [], kind: 'mix', want: null },
		{ what: 'the mix of the video', files: ['/v/film.mp4'], stems: [], kind: 'mix', want: { id: '/v/film.mp4', kind: 'mix', analyze: { sourcePath: '/v/film.mp4' } } },
		{ what: 'a ready voice stem in place', files: ['/v/film.mp4', '/s/v.wav'], stems: [['v', 'voice', '/s/v.wav']], kind: 'voice', want: { id: '/s/v.wav', kind: 'voice', analyze: { sourcePath: '/s/v.wav' } } },
		{ what: 'a voice stem still running falls back to the mix', files: ['/v/film.mp4', '/s/v.wav'], stems: [['v', 'voice', '/s/v.wav', 'running']], kind: 'voice', want: { id: '/v/film.mp4', kind: 'mix', analyze: { sourcePath: '/v/film.mp4' } } },
		{ what: 'a voice stem whose file is gone falls back to the mix', files: ['/v/film.mp4'], stems: [['v', 'voice', '/s/v.wav']], kind: 'voice', want: { id: '/v/film.mp4', kind: 'mix', analyze: { sourcePath: '/v/film.mp4' } } },
		{ what: 'the second voice stem when the first one is gone', files: ['/s/w.wav'], stems: [['v', 'voice', '/s/v.wav'], ['w', 'voice', '/s/w.wav']], kind: 'voice', want: { id: '/s/w.wav', kind: 'voice', analyze: { sourcePath: '/s/w.wav' } } },
		{ what: 'an instrumental stem without the video is no voice', files: ['/s/i.wav'], stems: [['inst', 'instrumental', '/s/i.wav']], kind: 'voice', want: null },
		{ what: 'a video the document names but that is gone', files: [], stems: [['v', 'voice', '/s/v.wav']], kind: 'mix', want: null }
	])('$what', async ({ files, stems: list, kind, want }) => {
		ports(files);
		expect(await resolveWaveformLoadSource(stems(project(), list as Array<[string, string, string, string?]>), kind as 'mix' | 'voice')).toEqual(want);
	});

	it('a cloud project whose video is elsewhere gets cloud identities once its media are ready', async () => {
		ports([], { durable: true, status: 'preparing' });
		expect(await resolveWaveformLoadSource(project(), 'mix')).toBeNull();
		ports([], { durable: true, status: 'ready', key: 'K-1' });
		expect(await resolveWaveformLoadSource(project(), 'mix')).toEqual({ id: 'cloud:K-1', kind: 'mix' });
		expect(await resolveWaveformLoadSource(stems(project(), []), 'voice')).toEqual({ id: 'cloud-voice:K-1', kind: 'voice' });
	});

	it.each([
		{ what: 'a file path ending in ".."', projectId: 'proj', filePath: '/s/..' },
		{ what: 'a project id with a slash', projectId: 'a/b', filePath: '/s/v.wav' }
	])('$what never resolves to the stem folder', async ({ projectId, filePath }) => {
		ports(['/data/media/stems/a/b/v.wav', '/data/media/stems/proj/..', '/data/media/stems/proj']);
		const d = stems(project(), [['v', 'voice', filePath]]);
		d.metadata.id = projectId;
		expect(await resolveLocalStemPath(d, 'v')).toBeNull();
	});
});

describe('preview holds and ALSA pin', () => {
	afterEach(() => previewHoldTesting.reset());

	it('refuses a second preview while the first plays, then lets it open once closed', async () => {
		let paused = 0;
		const editor = { captureActive: false, pause: () => void paused++ };
		const first = reserve(editor, null);
		await first.ready;
		expect(() => reserve(editor, null)).toThrow(PREVIEW_MESSAGES.busy);
		let closed!: () => void;
		first.release(new Promise<void>((r) => (closed = r)));
		const second = reserve(editor, null);
		let ready = false;
		void second.ready.then(() => (ready = true));
		await Promise.resolve();
		expect(ready).toBe(false);
		closed();
		await second.ready;
		expect(previewHoldTesting.holdCount()).toBe(1);
		second.release(Promise.resolve());
		await new Promise((r) => setTimeout(r, 0));
		expect(previewHoldTesting.holdCount()).toBe(0);
		expect(paused).toBe(2);
		expect(() => reserve({ captureActive: true, pause: () => {} }, null)).toThrow(PREVIEW_MESSAGES.capturing);
	});

	it('pins ALSA to a candidate with the same settings and a device key', () => {
		const alsa = { host: 'alsa', deviceKey: null, channels: [0, 1] as [number, number], sampleRate: null, buffer: { kind: 'default' as const } };
		expect(() => resolvePin(alsa, [null, { ...alsa, deviceKey: 'hw:1', channels: [2, 3] }])).toThrow(PREVIEW_MESSAGES.alsa);
		expect(resolvePin(alsa, [{ ...alsa, deviceKey: 'hw:2' }])).toMatchObject({ deviceKey: 'hw:2' });
		expect(resolvePin(alsa, [])).toMatchObject({ deviceKey: 'hw:2' });
		const wasapi = { ...alsa, host: 'wasapi' };
		expect(resolvePin(wasapi, [])).toBe(wasapi);
	});
});

describe('cloud bundle of a stream address', () => {
	const base = 'https://cloud.example/api/v1/projects/proj/media/proxy';
	it.each([
		{ address: `${base}/B_1-x/master.m3u8`, want: 'B_1-x' },
		{ address: `${base}/B1/master.m3u8?token=1`, want: null },
		{ address: `${base}/B1/master.m3u8#t`, want: null },
		{ address: 'https://u:p@cloud.example/api/v1/projects/proj/media/proxy/B1/master.m3u8', want: null },
		{ address: 'https://cloud.example/api/v1/projects/other/media/proxy/B1/master.m3u8', want: null },
		{ address: `${base}/${'b'.repeat(161)}/master.m3u8`, want: null },
		{ address: `ftp://cloud.example/api/v1/projects/proj/media/proxy/B1/master.m3u8`, want: null }
	])('$address gives $want', ({ address, want }) => {
		expect(cloudBundleFromStream(address, 'proj')).toBe(want);
	});
});

describe('transport keys', () => {
	const el = (tagName: string, extra: Record<string, unknown> = {}) => ({ tagName, closest: () => null, ...extra });
	it.each([
		{ key: ' ', target: null, want: 'toggle-play' },
		{ key: 'k', target: el('DIV'), want: 'toggle-play' },
		{ key: 'Escape', target: null, state: { fullscreen: false, windowed: true }, want: 'exit-windowed' },
		{ key: 'm', target: el('INPUT', { type: 'text' }), want: null },
		{ key: 'm', target: el('INPUT', { type: 'range' }), want: 'toggle-mute' },
		{ key: 'ArrowLeft', target: el('INPUT', { type: 'range' }), want: null },
		{ key: 'ArrowUp', target: el('BUTTON'), want: 'volume-up' },
		{ key: ' ', target: el('BUTTON', { closest: () => ({}) }), want: null }
	])('$key on $target.tagName gives $want', ({ key, target, state, want }) => {
		expect(transportKeyAction(key, target, state ?? { fullscreen: false, windowed: false })).toBe(want);
	});
});
