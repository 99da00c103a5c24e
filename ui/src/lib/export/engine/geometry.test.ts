import { describe, expect, it } from 'vitest';
import { defaultAppearance } from '../settingsModel';
import { parseRgb, resolveCssColors } from './colors';
import {
	chunkCountFor,
	computeBandGeometry,
	exportBandLayout,
	exportPixelsPerSecond,
	layoutSizeFor,
	maxStripWidth,
	outputSizeFor,
	placeBand,
	placeVideo,
	stripDensityFor
} from './geometry';
import { exportProject } from './testProject';
import { writeSidebarWidth } from '../../band/sidebarWidth';

const appearance = () => ({ ...defaultAppearance() }) as Record<string, unknown>;

describe('sizes', () => {
	it.each([
		['16:9', 'low', 1280, 720],
		['9:16', 'ultra', 2160, 3840],
		['1:1', 'medium', 1080, 1080],
		['original', 'high', 1440, 1080],
		['4:3', 'high', 1920, 1080],
		['16:9', 'insane', 1920, 1080]
	])('%s %s → %i × %i', (format, quality, w, h) => {
		expect(outputSizeFor(format, quality, 1440, 1080)).toEqual({ width: w, height: h });
	});

	it('takes 1920 × 1080 for a missing side of the source', () => {
		expect(layoutSizeFor('original', 0, undefined)).toEqual({ width: 1920, height: 1080 });
		expect(outputSizeFor('original', 'low', 1280, 0)).toEqual({ width: 1280, height: 1080 });
	});
});

describe('maxStripWidth and chunks', () => {
	it('bounds a 400-pixel band at 482,858 columns', () => {
		expect(maxStripWidth(400)).toBe(482_858);
	});

	it.each([
		[482_858, 1],
		[482_859, 2],
		[1_000_000, 3]
	])('a strip of %i columns is %i chunk(s)', (strip, chunks) => {
		expect(chunkCountFor({ viewportWidth: 0, rangeStart: 0, rangeEnd: strip, bandHeight: 400 })).toBe(chunks);
	});

	it('captures a narrow 4K band at density 2 and a wide one at 1', () => {
		expect(stripDensityFor(10_000, 400, 2)).toBe(2);
		expect(stripDensityFor(300_000, 400, 2)).toBe(1);
		expect(stripDensityFor(10_000, 400, 1)).toBe(1);
	});
});

describe('exportBandLayout', () => {
	it('lays the tracks out at the export zoom and lane scale, hidden tracks taking no height', () => {
		const a = { ...appearance(), previewZoom: 7, previewLaneScale: 1, previewShowTicks: true, previewShowTrackNames: false };
		const l = exportBandLayout(exportProject(), a, { trackVisibility: { '1': false } });
		expect(l.pixelsPerSecond).toBe(1000);
		expect(exportPixelsPerSecond(a)).toBe(1000);
		expect(l.rulerHeight).toBe(24);
		expect(l.sidebarWidth).toBe(0);
		expect(l.tracks.map((t) => t.index)).toEqual([0]);
		expect(l.totalContentHeight).toBe(24 + 56);
		expect(l.phrases.map((p) => p.id)).toEqual(['x', 'z']);
		expect(l.phrases[0]).toMatchObject({ yOffset: 24 + 2, roleFont: 'serif', colorHex: '#ff0000' });
		expect(l.totalContentWidth).toBe(60 * 1000);
	});
});

describe('computeBandGeometry', () => {
	const job = (inPoint: number, outPoint: number) => ({ inPoint, outPoint, phrases: exportProject().phrases, trackVisibility: {} });

	it('starts the first ten seconds at column 0 with the playhead at 25 % of 1920 beside a 160-pixel sidebar', () => {
		const a = { ...appearance(), previewShowTrackNames: true, previewZoom: 1 };
		writeSidebarWidth(160);
		const g = computeBandGeometry(job(0, 10), exportProject(), 1920, { ...a, previewLaneScale: 1 });
		writeSidebarWidth(128);
		expect(g.sidebarWidth).toBe(160);
		expect(g.viewportWidth).toBe(1760);
		expect(g.rangeStart).toBe(0);
		// 10 s at 200 px/s scrolled by P = 320: 2000 - 320 + V.
		expect(g.rangeEnd).toBe(1680 + 1760);
		expect(g.totalTiles).toBe(1);
	});

	it('cuts a range near the end at the band width, never below rangeStart + 1', () => {
		const g = computeBandGeometry(job(59, 60), exportProject(), 1920, { ...appearance(), previewZoom: 1, previewShowTrackNames: false });
		expect(g.rangeEnd).toBe(60 * 200);
		const h = computeBandGeometry(job(60, 60), exportProject(), 1920, { ...appearance(), previewZoom: 1, previewShowTrackNames: false });
		expect(h.rangeEnd).toBeGreaterThanOrEqual(h.rangeStart + 1);
	});
});

describe('placement', () => {
	it('puts the band at the bottom and the picture above it', () => {
		const b = placeBand({ height: 1080, layoutBandHeight: 200, outputScale: 1, stripDensity: 1, timelinePosition: 'bottom', timelineOffsetPct: 10, overlayBand: false });
		expect(b).toEqual({ bandScaleY: 1, bandHeight: 200, bandY: 1080 - 200 - 108, videoTop: 0, videoBottom: 308 });
		const t = placeBand({ height: 2160, layoutBandHeight: 200, outputScale: 2, stripDensity: 2, timelinePosition: 'top', timelineOffsetPct: 0, overlayBand: true });
		expect(t).toMatchObject({ bandScaleY: 1, bandHeight: 400, bandY: 0, videoTop: 0 });
	});

	it('fits, crops and places the picture on even sizes', () => {
		expect(placeVideo({ sourceWidth: 1920, sourceHeight: 1080, videoTop: 0, outputWidth: 1920, pictureHeight: 780 })).toEqual({
			scaledWidth: 1386,
			scaledHeight: 780,
			cropX: 0,
			cropY: 0,
			cropWidth: 1386,
			cropHeight: 780,
			overlayX: 267,
			overlayY: 0
		});
		const off = placeVideo({ sourceWidth: 1920, sourceHeight: 1080, videoTop: 0, outputWidth: 1920, pictureHeight: 1080, framing: { offsetXPct: 100 } });
		expect(off).toMatchObject({ scaledWidth: 2, cropWidth: 2, overlayX: 1920 });
		const zoomed = placeVideo({ sourceWidth: 1920, sourceHeight: 1080, videoTop: 100, outputWidth: 1920, pictureHeight: 1080, framing: { zoom: 2 } });
		expect(zoomed).toMatchObject({ scaledWidth: 3840, cropWidth: 1920, cropX: 960, overlayX: 0, overlayY: 100 });
	});
});

describe('colours', () => {
	it.each([
		['oklch(0.7 0.1 200 / 50%)', /^rgba\(\d+, \d+, \d+, 0\.5\)$/],
		['oklab(1 0 0)', /^rgba\(255, 255, 255, 1\)$/],
		['linear-gradient(oklab(0 0 0), red)', /^linear-gradient\(rgba\(0, 0, 0, 1\), red\)$/],
		['oklch(0.5 0.1)', /^rgba\(0, 0, 0, 1\)$/],
		['#123456', /^#123456$/]
	])('%s', (text, pattern) => {
		expect(resolveCssColors(text)).toMatch(pattern);
	});

	it('reads hex colours directly', () => {
		expect(parseRgb('#0d0e14')).toEqual([13, 14, 20]);
		expect(parseRgb('#FfF')).toEqual([255, 255, 255]);
	});
});
