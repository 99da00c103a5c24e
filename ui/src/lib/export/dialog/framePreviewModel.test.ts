import { describe, expect, it } from 'vitest';
import {
	coverZoom,
	cornerZoom,
	fittedSize,
	frameLayout,
	frameSize,
	guideLine,
	newWatermarkBox,
	normalizeFraming,
	pictureRect,
	resizeWatermark,
	snapPictureOffsets
} from './framePreviewModel';

describe('frame layout', () => {
	it.each([
		['16:9', null, { width: 1920, height: 1080 }],
		['9:16', null, { width: 1080, height: 1920 }],
		['1:1', null, { width: 1080, height: 1080 }],
		['original', { width: 1280, height: 720 }, { width: 1280, height: 720 }],
		['original', null, { width: 1920, height: 1080 }]
	])('%s frame is %j', (format, video, size) => expect(frameSize(format, video)).toEqual(size));

	it('clamps and fills the framing', () => {
		expect(normalizeFraming({ zoom: 9, offsetXPct: -400 })).toEqual({ zoom: 3, offsetXPct: -100, offsetYPct: 0 });
	});

	it('shows bands above and below a 16:9 picture in a 1:1 frame, which the covering zoom removes', () => {
		const frame = frameSize('1:1');
		const { area } = frameLayout(frame, { height: 200, position: 'bottom', offsetPct: 0, overlay: true });
		const fit = pictureRect(area, 16 / 9, normalizeFraming(null));
		expect(fit.y).toBeGreaterThan(0);
		expect(fit.y + fit.height).toBeLessThan(1080);
		const cover = pictureRect(area, 16 / 9, { zoom: coverZoom(area, 16 / 9), offsetXPct: 0, offsetYPct: 0 });
		expect(cover.y).toBeCloseTo(0, 6);
		expect(cover.height).toBeCloseTo(1080, 6);
	});

	it('keeps the picture out of a band that does not overlay, moved inward by its offset', () => {
		const { band, area } = frameLayout({ width: 1920, height: 1080 }, { height: 200, position: 'top', offsetPct: 10, overlay: false });
		expect(band.y).toBe(108);
		expect(area).toEqual({ x: 0, y: 308, width: 1920, height: 772 });
	});
});

describe('dragging', () => {
	const frame = { width: 1920, height: 1080 };
	const area = { x: 0, y: 0, width: 1920, height: 880 };
	it('snaps to the centre within 8 px and shows the guide', () => {
		const r = snapPictureOffsets({ offsetXPct: 0.3, offsetYPct: 20 }, { frame, area, aspect: 16 / 9, zoom: 1 });
		expect(r.offsetXPct).toBe(0);
		expect(r.guides).toContain('center-x');
		expect(r.guides).not.toContain('center-y');
	});
	it('snaps the picture bottom to the top of a band below it', () => {
		const fit = fittedSize(area, 16 / 9);
		const bandRect = { x: 0, y: 880, width: 1920, height: 200 };
		const wantBottom = 880 + 5;
		const y = ((wantBottom - fit.height * 0.5 - (area.height - fit.height * 0.5) / 2) / area.height) * 100;
		const r = snapPictureOffsets({ offsetXPct: 20, offsetYPct: y }, { frame, area, aspect: 16 / 9, zoom: 0.5, band: { position: 'bottom', rect: bandRect } });
		expect(r.guides).toEqual(['band']);
		const rect = pictureRect(area, 16 / 9, { zoom: 0.5, offsetXPct: r.offsetXPct, offsetYPct: r.offsetYPct });
		expect(rect.y + rect.height).toBeCloseTo(880, 6);
	});
	describe('guide lines', () => {
		const bottom = frameLayout(frame, { height: 200, position: 'bottom', offsetPct: 10, overlay: false });
		const top = frameLayout(frame, { height: 200, position: 'top', offsetPct: 0, overlay: false });
		const over = frameLayout(frame, { height: 200, position: 'bottom', offsetPct: 0, overlay: true });
		it.each([
			// a band below, 108 px up from the bottom: the picture area is 0..772
			['center-y', bottom, 'bottom', { axis: 'y', at: 386 }],
			['band', bottom, 'bottom', { axis: 'y', at: 772 }],
			// a band on top: the area starts under it
			['center-y', top, 'top', { axis: 'y', at: 640 }],
			['band', top, 'top', { axis: 'y', at: 200 }],
			// a band over the picture leaves the frame's centre
			['center-y', over, 'bottom', { axis: 'y', at: 540 }],
			['center-x', bottom, 'bottom', { axis: 'x', at: 960 }],
			['edge-right', bottom, 'bottom', { axis: 'x', at: 1920 }],
			['edge-bottom', over, 'bottom', { axis: 'y', at: 1080 }]
		] as const)('draws %s at the right place (%#)', (guide, layout, position, line) => {
			expect(guideLine(guide, frame, layout.area, { position, rect: layout.band })).toEqual(line);
		});
	});
	it('snaps a corner zoom to 100 % and to the covering zoom', () => {
		expect(cornerZoom(1030, 1000, 1.8)).toEqual({ zoom: 1, snap: 'zoom-100' });
		expect(cornerZoom(1830, 1000, 1.8)).toEqual({ zoom: 1.8, snap: 'zoom-cover' });
		expect(cornerZoom(9000, 1000, 1.8)).toEqual({ zoom: 3, snap: null });
	});
});

describe('watermark', () => {
	it('starts a square image in a 9:16 frame at x 82 %, y ≈ 88.6 %', () => {
		const w = newWatermarkBox('9:16', 1);
		expect(w.xPct).toBe(82);
		expect(w.yPct).toBeCloseTo(100 - 15 * 0.5625 - 3, 9);
	});
	it('stops shrinking at 3 % and growing at the room left', () => {
		const box = { xPct: 50, yPct: 50, widthPct: 10 };
		expect(resizeWatermark(box, 'se', 1, 16 / 9, 1).widthPct).toBe(3);
		const big = resizeWatermark(box, 'se', 90, 16 / 9, 1);
		expect(big.widthPct).toBeCloseTo(50 / (16 / 9), 9);
		const nw = resizeWatermark(box, 'nw', 3, 16 / 9, 1);
		expect(nw.xPct + nw.widthPct).toBeCloseTo(60, 9);
	});
});
