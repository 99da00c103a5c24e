import { describe, expect, it } from 'vitest';
import { qualityBitrateTags } from './dialogModel';
import { DEFAULT_DUB_EXPORT_OPTIONS } from './prefs';
import type { DubExportSource } from './types';

const source = (width: number, height: number): DubExportSource => ({
	sourcePath: '/films/film.mp4',
	durationSec: 240,
	width,
	height,
	fps: 25,
	baseStemPath: null,
	startTimecodeSec: 0,
	projectName: 'Film',
	takes: [],
	allTakes: [],
	roles: [],
	sourceBytes: null
});
const h264 = { ...DEFAULT_DUB_EXPORT_OPTIONS, codec: 'h264' as const };

describe('quality cards', () => {
	it('give each quality its own bitrate at 1080p', () => {
		expect(qualityBitrateTags(h264, source(1920, 1080), false)).toEqual({
			tags: { low: '3,1 Mbit/s', medium: '5,2 Mbit/s', high: '7,8 Mbit/s', ultra: '10,4 Mbit/s' },
			note: null
		});
	});

	it('say once that a small source gives every quality the floor, instead of four equal tags', () => {
		const small = qualityBitrateTags(h264, source(320, 240), false);
		expect(small.tags).toEqual({ low: null, medium: null, high: null, ultra: null });
		expect(small.note).toBe(
			"À cette définition, les quatre qualités visent le même débit minimal (2,0 Mbit/s) : la qualité choisie règle la finesse de l'image, pas le poids."
		);
	});

	it('mark the qualities that share the floor when only some do', () => {
		expect(qualityBitrateTags(h264, source(960, 540), false)).toEqual({
			tags: { low: '2,0 Mbit/s (minimum)', medium: '2,0 Mbit/s (minimum)', high: '2,0 Mbit/s (minimum)', ultra: '2,6 Mbit/s' },
			note: null
		});
	});
});
