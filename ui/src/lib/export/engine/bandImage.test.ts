import { describe, expect, it } from 'vitest';
import { bandImageScale, bandTileWidth, cutTiles } from './bandImage';

describe('band image cuts', () => {
	it('keeps a 10,000 × 400 band at scale 1 in one image', () => {
		const scale = bandImageScale(10_000, 400, 1);
		expect(scale).toBe(1);
		expect(cutTiles(10_000, bandTileWidth(10_000, 400, scale), [])).toEqual([[0, 10_000]]);
	});

	it('raises a 30,000-pixel band to scale 4 and tiles of at most 3,000 pixels', () => {
		const scale = bandImageScale(30_000, 400, 2);
		expect(scale).toBe(4);
		const T = bandTileWidth(30_000, 400, scale);
		expect(T).toBe(3000);
		const tiles = cutTiles(30_000, T, []);
		expect(tiles).toHaveLength(10);
		expect(tiles.every(([a, b]) => b - a <= 3000)).toBe(true);
	});

	it.each([
		['moves a cut left out of a label', [[2900, 3100]] as [number, number][], 2900],
		['follows a chain of labels', [[2950, 3050], [2800, 2960]] as [number, number][], 2800],
		['keeps the cut when the free place is too far left', [[1400, 3100]] as [number, number][], 3000]
	])('%s', (_l, spans, firstCut) => {
		const tiles = cutTiles(9000, 3000, spans);
		expect(tiles[0]).toEqual([0, firstCut]);
		expect(tiles[tiles.length - 1][1]).toBe(9000);
	});
});
