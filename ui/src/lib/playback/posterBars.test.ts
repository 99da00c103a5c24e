import { describe, expect, test } from 'vitest';
import { detectBlackBars, posterAspect, posterCanvasSize } from './posterBars';

/** An RGBA image of `w`×`h` black pixels with a grey picture inside `inner`. */
function letterboxed(w: number, h: number, inner: { x: number; y: number; width: number; height: number } | null, noise = 0) {
	const data = new Uint8ClampedArray(w * h * 4);
	for (let y = 0; y < h; y++)
		for (let x = 0; x < w; x++) {
			const o = (y * w + x) * 4;
			const inside = inner && x >= inner.x && x < inner.x + inner.width && y >= inner.y && y < inner.y + inner.height;
			const v = inside ? 128 : (x * 7 + y * 13) % (noise + 1);
			data[o] = data[o + 1] = data[o + 2] = v;
			data[o + 3] = 255;
		}
	return data;
}

describe('black bars of a thumbnail', () => {
	test.each([
		['4:3 picture between side bars', 48, 27, { x: 6, y: 0, width: 36, height: 27 }],
		['2.39:1 picture between top and bottom bars', 48, 27, { x: 0, y: 4, width: 48, height: 19 }],
		['picture filling the box', 48, 27, { x: 0, y: 0, width: 48, height: 27 }],
		['bars on all four sides', 48, 27, { x: 3, y: 2, width: 40, height: 20 }]
	])('%s', (_name, w, h, inner) => {
		expect(detectBlackBars(letterboxed(w, h, inner, 12), w, h)).toEqual(inner);
	});

	test('a black picture keeps its whole rectangle', () => {
		expect(detectBlackBars(letterboxed(16, 9, null), 16, 9)).toEqual({ x: 0, y: 0, width: 16, height: 9 });
	});

	test('a dark but lit row at the edge is kept', () => {
		const data = letterboxed(20, 10, { x: 0, y: 1, width: 20, height: 9 });
		for (let x = 0; x < 20; x++) data[x * 4] = 60; // red-tinted first row
		expect(detectBlackBars(data, 20, 10).y).toBe(0);
	});

	test('a short buffer is not read past its end', () => {
		expect(detectBlackBars(new Uint8ClampedArray(8), 4, 4)).toEqual({ x: 0, y: 0, width: 4, height: 4 });
	});
});

describe('poster aspect and size', () => {
	test.each([
		['element first', { videoWidth: 640, videoHeight: 480 }, { width: 1920, height: 1080 }, null, 4 / 3],
		['element without size falls to the probe', { videoWidth: 0, videoHeight: 0 }, { width: 1920, height: 800 }, null, 2.4],
		['source dimensions last', null, null, { width: 720, height: 576 }, 1.25],
		['nothing known', null, { width: null, height: null }, undefined, null]
	])('%s', (_name, el, probe, dims, expected) => {
		const a = posterAspect(el, probe, dims);
		if (expected === null) expect(a).toBeNull();
		else expect(a).toBeCloseTo(expected, 6);
	});

	test('the canvas takes the video aspect at the crop width', () => {
		expect(posterCanvasSize({ x: 60, y: 0, width: 360, height: 270 }, 16 / 9)).toEqual({ width: 360, height: 203 });
		expect(posterCanvasSize({ x: 60, y: 0, width: 360, height: 270 }, null)).toEqual({ width: 360, height: 270 });
	});
});
