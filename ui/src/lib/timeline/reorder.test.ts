import { describe, expect, it } from 'vitest';
import { clampDragOffset, movedIds, reorderTarget, rowHeights, rowShifts } from './reorder';

const h = rowHeights([1, 2, undefined], 3, 56); // 56, 112, 56 → tops 0, 56, 168

describe('track row reorder', () => {
	it.each([
		['a small move stays', 0, 20, 0],
		['crossing the next row’s centre lands after it', 0, 60, 1],
		['down past every row', 0, 170, 2],
		['the last row moved up past a centre', 2, -60, 1],
		['the last row to the top', 2, -168, 0]
	])('%s', (_, index, offset, target) => {
		expect(reorderTarget(h, index, offset)).toBe(target);
	});

	it('keeps the dragged row inside the column', () => {
		expect(clampDragOffset(h, 0, -50)).toBe(0);
		expect(clampDragOffset(h, 0, 500)).toBe(168);
		expect(clampDragOffset(h, 1, -500)).toBe(-56);
	});

	it('shifts each row to its place in the new order', () => {
		expect(rowShifts(h, 0, 2)).toEqual([168, -56, -56]);
		expect(rowShifts(h, 2, 0)).toEqual([56, 56, -168]);
		expect(movedIds([0, 1, 2], 0, 2)).toEqual([1, 2, 0]);
	});
});
