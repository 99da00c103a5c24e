import { describe, expect, it } from 'vitest';
import { get, writable } from 'svelte/store';
import { NativeAudioPlayer, nativeCloseChain, type PictureElement } from './nativeAudioPlayer';
import type { NativeAudioService } from './nativeAudioService';
import { ALSA_REQUIRED, CLOUD_UNAVAILABLE, NativePlayerHost, type HostInputs } from './nativePlayerHost';
import type { NativePlayerState } from './sharedVideo';

const service: NativeAudioService = {
	open: async () => {
		throw new Error('no file player here');
	},
	openProject: async () => ({
		id: 'p',
		path: null,
		snapshot: { generation: 1, phase: 'paused', position: 0, audibleSeconds: 0, clockAgeSeconds: 0, advancing: false, speed: 1, clockRate: 1, loopIteration: null, duration: 60, fps: 25, wantsPlay: false, underruns: 0, startOffset: null, startOutcome: null, error: null, effective: null }
	}),
	command: async () => 1,
	snapshot: async () => {
		throw new Error('not polled');
	},
	close: async () => {},
	register: async () => ({}),
	registerCloud: async () => ({}),
	mix: async () => 1,
	envelope: async () => 1
};

function video(): PictureElement & { pause(): void; muted: boolean } {
	const v = new EventTarget() as PictureElement & { pause(): void; muted: boolean };
	Object.assign(v, { currentTime: 0, playbackRate: 1, muted: false, paused: true, seeking: false, readyState: 0, play: async () => {}, pause: () => {} });
	return v;
}

const quiet = { info: () => {}, warn: () => {} };

function setup() {
	const state = writable<NativePlayerState>({ active: false, preparing: false, dubbing: false, current: null, error: null, retry: 0, dismissed: false });
	const made: Array<{ suspended: boolean; player: NativeAudioPlayer }> = [];
	const host = new NativePlayerHost({
		state,
		createPlayer: (config, options) => {
			const player = new NativeAudioPlayer(config, { ...options, service, autoPoll: false, log: quiet });
			made.push({ suspended: !!options.suspended, player });
			return player;
		}
	});
	const inputs: HostInputs = {
		element: video(),
		projectId: 'proj',
		totalDuration: 60,
		sourcePath: '/v/film.mp4',
		cloud: false,
		cloudAddress: '',
		fps: 25,
		playheadPosition: 12,
		selection: { host: 'wasapi', deviceKey: null, channels: [0, 1], sampleRate: null, buffer: { kind: 'default' } },
		settingsOpen: false,
		previewHolds: 0,
		recording: false,
		retry: 0,
		effective: null
	};
	return { state, made, host, inputs };
}

describe('native player host', () => {
	it('suspends the player while the audio settings are open and re-creates it at the same time', async () => {
		const { host, made, inputs, state } = setup();
		host.update(inputs);
		expect(made.map((m) => m.suspended)).toEqual([false]);
		expect(made[0].player.currentTime).toBe(12);
		made[0].player.currentTime = 33;
		host.update({ ...inputs, settingsOpen: true });
		expect(made.map((m) => m.suspended)).toEqual([false, true]);
		expect(made[0].player.isDisposed).toBe(true);
		host.update({ ...inputs, settingsOpen: false });
		expect(made.map((m) => m.suspended)).toEqual([false, true, false]);
		expect(made[2].player.currentTime).toBe(33);
		expect(get(state).current).toBe(made[2].player);
		host.dispose();
		await nativeCloseChain();
	});

	it.each([
		{ what: 'a cloud stream address with a query', patch: { cloud: true, cloudAddress: 'https://c.example/api/v1/projects/proj/media/proxy/B1/master.m3u8?x=1' }, error: CLOUD_UNAVAILABLE },
		{ what: 'an ALSA output never opened', patch: { selection: { host: 'alsa', deviceKey: null, channels: [0, 1] as [number, number], sampleRate: null, buffer: { kind: 'default' as const } } }, error: ALSA_REQUIRED }
	])('stays suspended with a message for $what', async ({ patch, error }) => {
		const { host, made, inputs, state } = setup();
		host.update({ ...inputs, ...patch });
		expect(made.map((m) => m.suspended)).toEqual([true]);
		expect(get(state).error).toEqual(error);
		host.dispose();
		await nativeCloseChain();
	});

	it('a plan blocked before the probe gives way to the suspension reason once the probed plan arrives', async () => {
		const { host, made, inputs, state } = setup();
		host.update({ ...inputs, selection: { host: 'alsa', deviceKey: null, channels: [0, 1], sampleRate: null, buffer: { kind: 'default' } } });
		const player = made[0].player;
		player.blockPlan('Sondez les pistes du média avant la lecture native.');
		expect(get(state).error).toEqual({ message: 'Sondez les pistes du média avant la lecture native.' });
		void player.setPlan({ projectId: 'proj', generation: 1, sampleRate: 48000, durationFrames: 48000 * 60, speed: 1, masterGain: 1, muted: false, sources: [] });
		expect(get(state).error).toEqual(ALSA_REQUIRED);
		host.dispose();
		await nativeCloseChain();
	});

	it('pins an ALSA selection to the device the output session opened for it', async () => {
		const { host, made, inputs } = setup();
		const alsa = { host: 'alsa', deviceKey: null, channels: [0, 1] as [number, number], sampleRate: null, buffer: { kind: 'default' as const } };
		host.update({ ...inputs, selection: alsa, effective: { requested: alsa, deviceKey: 'hw:CARD=USB', sampleRate: 48000, callbackFrames: null, channels: 2 } });
		expect(made[0].suspended).toBe(false);
		expect(made[0].player.config.selection.deviceKey).toBe('hw:CARD=USB');
		host.dispose();
		await nativeCloseChain();
	});
});

describe('metadata of the element without a probe', () => {
	it.each([
		{ longer: 0.8, probed: 0, fixes: true },
		{ longer: 0.3, probed: 0, fixes: false },
		{ longer: 0.8, probed: 60, fixes: false }
	])('an element $longer s longer (probe $probed s) corrects the timeline: $fixes', async ({ longer, probed, fixes }) => {
		const { buildProjectTemplate } = await import('../document/template');
		const { metadataCorrections } = await import('./sharedVideo');
		const d = buildProjectTemplate('x');
		d.timeline.totalDuration = 60;
		d.video.source = { path: '/v.mp4', filename: 'v.mp4', duration: 60, fps: 0, dimensions: { width: 1920, height: 1080 } };
		d.video.videoInfo = probed ? { durationSec: probed } : undefined;
		const fix = metadataCorrections(d, { duration: 60 + longer, videoWidth: 1920, videoHeight: 1080 });
		expect(fix.totalDuration).toBe(fixes ? 60 + longer : undefined);
		expect(fix.source?.duration).toBe(fixes ? 60 + longer : undefined);
		if (fixes) expect(fix.source?.fps).toBe(25);
	});
});

describe('fatal hls.js errors', () => {
	it.each([
		{ details: 'bufferAddCodecError', type: 'mediaError', cloud: false, want: 'transcode' },
		{ details: 'manifestIncompatibleCodecsError', type: 'mediaError', cloud: true, want: 'clear' },
		{ details: 'bufferStalledError', type: 'mediaError', cloud: true, want: 'recover' },
		{ details: 'manifestLoadError', type: 'networkError', cloud: true, want: 'retry-cloud' },
		{ details: 'manifestLoadError', type: 'networkError', cloud: false, want: 'destroy' }
	])('$details on a cloud stream $cloud: $want', async ({ details, type, cloud, want }) => {
		const { hlsFatalAction } = await import('./sharedVideo');
		expect(hlsFatalAction(details, type, cloud)).toBe(want);
	});
});
