import { describe, expect, it } from 'vitest';
import { loop, makeDoc } from '../../document/fixtures/builders';
import { bandVersionChoices, effectiveEncoder, encoderChoices, imageEstimateText, videoEstimateText } from './exportDialogModel';

describe('encoder choices', () => {
	const none = { videotoolbox: false, nvenc: false, amf: false, qsv: false, software: false };
	it.each([
		['before the detection', null, ['Auto', 'Apple VideoToolbox', 'NVIDIA NVENC', 'AMD AMF', 'Intel Quick Sync', 'Logiciel (CPU)']],
		['software only', { ...none, software: true }, ['Auto (CPU)', 'Logiciel (CPU)']],
		['the first available is the best', { ...none, qsv: true, nvenc: true, software: true }, ['Auto (NVENC)', 'NVIDIA NVENC', 'Intel Quick Sync', 'Logiciel (CPU)']],
		['nothing available', none, ['Auto']]
	])('%s', (_n, detected, labels) => {
		expect(encoderChoices(detected).options.map((o) => o.label)).toEqual(labels);
	});
	it('falls back to the automatic choice for an encoder this machine lacks', () => {
		const detected = { ...none, software: true };
		expect([effectiveEncoder('nvenc', detected), effectiveEncoder('software', detected), effectiveEncoder('nvenc', null), effectiveEncoder(7, null)]).toEqual(['auto', 'software', 'nvenc', 'auto']);
	});
});

describe('footer estimates', () => {
	const doc = makeDoc({ totalDuration: 60, loops: [loop('a', 0, 10, 1), loop('b', 20, 20, 2), loop('c', 30, 40, 3)] });
	const base = { selectedLoopIds: ['a', 'c'], inPoint: 10, outPoint: 20, format: '16:9', quality: 'high', fps: 60, bitrateKbps: 8000 };
	it.each([
		// (8,000 + 192) kbps over the exported seconds.
		['whole', { exportMode: 'whole' }, 'Poids estimé : ≈ 61 Mo'],
		['range', { exportMode: 'range' }, 'Poids estimé : ≈ 10 Mo'],
		// 11 s (the first roll stops at 0) and 12 s.
		['loops with their rolls', { exportMode: 'loops', loopPreRollSec: 1, loopPostRollSec: 1 }, 'Poids estimé : ≈ 24 Mo pour 2 fichiers'],
		['only empty loops', { exportMode: 'loops', selectedLoopIds: ['b'] }, null],
		['an empty range', { exportMode: 'range', inPoint: 5, outPoint: 5 }, null]
	])('%s', (_n, patch, text) => {
		expect(videoEstimateText(doc, { ...base, ...patch })).toBe(text);
	});
	it('writes the image size with French thousands and its tiles', () => {
		expect(imageEstimateText({ width: 36000, height: 480, tileCount: 3 })).toBe('Image de ≈ 36\u202f000 × 480 px · découpée en 3 fichiers');
		expect(imageEstimateText({ width: 900, height: 240, tileCount: 1 })).toBe('Image de ≈ 900 × 240 px');
	});
});

describe('band versions', () => {
	it('lists the VO then each version with its language in capitals, nothing without versions', () => {
		const doc = makeDoc();
		expect(bandVersionChoices(doc, (t) => t)).toEqual([]);
		doc.adaptation = { sourceLanguage: 'en', versions: [{ id: 'v1', name: 'Doublage', language: 'fr', phrases: [], tracks: [], cues: {} }] };
		expect(bandVersionChoices(doc, (t) => (t === 'en' ? 'Anglais' : t))).toEqual([
			{ id: 'source', label: 'VO · Anglais' },
			{ id: 'v1', label: 'FR · Doublage' }
		]);
	});
});
