import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { OutputSession, type AudioState, type OutputService } from './outputSession';
import type { OutputSelection } from './nativeTypes';

const clock = { now: () => Date.now(), setTimeout: (f: () => void, ms: number) => setTimeout(f, ms), clearTimeout: (h: unknown) => clearTimeout(h as number) };

function sel(over: Partial<OutputSelection> = {}): OutputSelection {
	return { host: 'wasapi', deviceKey: 'usb', channels: [0, 1], sampleRate: null, buffer: { kind: 'default' }, ...over };
}

function state(generation: number, over: Partial<AudioState> = {}): AudioState {
	return { generation, phase: 'ready', effective: null, latency: null, recording: false, playbackActive: false, error: null, ...over };
}

function fake() {
	const log: Array<{ cmd: string; generation?: number; at: number }> = [];
	let unplugged = false;
	let lastGeneration = 0;
	let last: AudioState = state(0);
	const service: OutputService = {
		enumerate: async () => [{ key: 'usb', name: 'Carte USB', host: 'wasapi', isDefault: false, ambiguous: false }],
		capabilities: async () => ({ formats: [], defaultRate: 48000, defaultChannels: 2, driverPanel: false }),
		reserve: async (generation) => void log.push({ cmd: 'reserve', generation, at: Date.now() }),
		configure: async (selection, generation) => {
			log.push({ cmd: 'configure', generation, at: Date.now() });
			lastGeneration = generation;
			if (unplugged) throw { code: 'deviceMissing', message: 'Appareil introuvable.' };
			return (last = state(generation, { effective: { requested: selection, deviceKey: selection.deviceKey ?? 'default', sampleRate: 48000, callbackFrames: 480, channels: 2 } }));
		},
		snapshot: async () =>
			unplugged ? state(lastGeneration, { phase: 'error', error: { code: 'deviceMissing', message: 'Appareil débranché.' } }) : last,
		test: async () => {},
		close: async () => {},
		recording: async () => {}
	};
	return { service, log, unplug: (v: boolean) => (unplugged = v) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('output session', () => {
	it('opens only the second of two choices made 100 ms apart', async () => {
		const f = fake();
		const saved: OutputSelection[] = [];
		const s = new OutputSession({ service: f.service, clock, platform: 'windows', save: (x) => saved.push(x) });
		s.select(sel({ deviceKey: 'first' }));
		await vi.advanceTimersByTimeAsync(100);
		s.select(sel({ deviceKey: 'usb' }));
		await vi.advanceTimersByTimeAsync(400);
		const configured = f.log.filter((l) => l.cmd === 'configure');
		expect(configured.map((l) => l.generation)).toEqual([s.generation]);
		expect(saved.map((x) => x.deviceKey)).toEqual(['usb']);
		expect(get(s.view)).toMatchObject({ busy: false, error: null, deviceName: 'Carte USB' });
		s.dispose();
	});

	it.each([
		{ host: 'wasapi', platform: 'windows', retries: 3 },
		{ host: 'alsa', platform: 'linux', retries: 0 }
	])('after an unplug on $host, reconnects every 3 s ($retries tries in 10 s)', async ({ host, platform, retries }) => {
		const f = fake();
		const s = new OutputSession({ service: f.service, clock, platform });
		s.select(sel({ host, deviceKey: 'usb' }));
		await vi.advanceTimersByTimeAsync(400);
		f.unplug(true);
		const from = f.log.length;
		await vi.advanceTimersByTimeAsync(10_000);
		const tries = f.log.slice(from).filter((l) => l.cmd === 'configure');
		expect(tries.length).toBe(retries);
		expect(tries.slice(1).map((t, i) => t.at - tries[i].at)).toEqual(tries.slice(1).map(() => 3000));
		expect(get(s.view).reconnecting).toBe(true);
		if (retries > 0) {
			f.unplug(false);
			await vi.advanceTimersByTimeAsync(3500);
			expect(get(s.view)).toMatchObject({ reconnecting: false });
			expect(get(s.view).state?.effective).not.toBeNull();
		}
		s.dispose();
	});

	it.each([
		{ what: 'twice the same channel', input: { channels: [1, 1] }, want: { channels: [0, 1] } },
		{ what: 'a 5,000-character device key', input: { deviceKey: 'x'.repeat(5000) }, want: { deviceKey: null } },
		{ what: 'a fixed buffer of 0', input: { buffer: { kind: 'fixed', frames: 0 } }, want: { buffer: { kind: 'default' } } }
	])('reads $what as the safe value', ({ input, want }) => {
		const s = new OutputSession({ service: fake().service, clock, platform: 'linux' });
		s.select({ ...sel({ host: 'alsa' }), ...(input as Partial<OutputSelection>) });
		expect(get(s.view).selection).toMatchObject(want);
		s.dispose();
	});
});
