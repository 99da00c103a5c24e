import { describe, expect, it } from 'vitest';
import { bufferSizes, deviceOptions, supportedRates } from './outputSettings';
import type { OutputCapabilities } from './outputSession';
import type { OutputSelection } from './nativeTypes';

const sel = (over: Partial<OutputSelection> = {}): OutputSelection => ({ host: 'alsa', deviceKey: null, channels: [0, 1], sampleRate: null, buffer: { kind: 'default' }, ...over });
const caps = (formats: OutputCapabilities['formats']): OutputCapabilities => ({ formats, defaultRate: 48000, defaultChannels: 2, driverPanel: false });

describe('audio settings choices', () => {
	it.each([
		{ what: 'no limits', formats: [{ channels: 2, minRate: 8000, maxRate: 192000, minBuffer: null, maxBuffer: null, sampleFormat: 's16' }], want: [64, 128, 256, 512] },
		{ what: 'limits 32..2048', formats: [{ channels: 2, minRate: 8000, maxRate: 192000, minBuffer: 32, maxBuffer: 2048, sampleFormat: 's16' }], want: [32, 64, 128, 256, 512, 2048] },
		{ what: 'a minimum of 256', formats: [{ channels: 2, minRate: 8000, maxRate: 192000, minBuffer: 256, maxBuffer: null, sampleFormat: 's16' }], want: [256, 512] }
	])('buffer sizes with $what', ({ formats, want }) => {
		expect(bufferSizes(caps(formats), sel())).toEqual(want);
	});

	it('keeps the rates a format with enough channels covers', () => {
		const c = caps([
			{ channels: 2, minRate: 44100, maxRate: 48000, minBuffer: null, maxBuffer: null, sampleFormat: 's16' },
			{ channels: 8, minRate: 96000, maxRate: 96000, minBuffer: null, maxBuffer: null, sampleFormat: 's32' }
		]);
		expect(supportedRates(c, sel())).toEqual([44100, 48000, 96000]);
		expect(supportedRates(c, sel({ channels: [4, 5] }))).toEqual([96000]);
	});

	it('lists a remembered device that is gone, disabled, and disables ambiguous ones', () => {
		const options = deviceOptions([{ key: 'a', name: 'USB', host: 'alsa', isDefault: true, ambiguous: true }], sel({ deviceKey: 'gone' }), 'linux');
		expect(options).toEqual([
			{ value: '', label: 'Route ALSA par défaut', disabled: false },
			{ value: 'a', label: 'USB (par défaut) (identifiant ambigu)', disabled: true },
			{ value: 'gone', label: 'Appareil mémorisé indisponible', disabled: true }
		]);
	});
});
