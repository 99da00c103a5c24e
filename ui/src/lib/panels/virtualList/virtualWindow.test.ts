import { describe, expect, it } from 'vitest';
import { renderWindow, rowOffsets, scrollTarget } from './virtualWindow';

// 100 rows: every tenth a 30 px header, the others 62 px.
const heights = (i: number) => (i % 10 === 0 ? 30 : 62);
const o = rowOffsets(100, heights);

describe('virtual list window', () => {
	it('renders the visible rows plus five on each side', () => {
		const top = o.starts[20];
		const w = renderWindow(o, top, 300);
		// Rows 20 (30 px) and 21..25 (62 px) start within the 300 px viewport.
		expect([w.from, w.to]).toEqual([15, 31]);
		expect(w.offset).toBe(o.starts[15]);
		expect(renderWindow(o, 0, 300)).toMatchObject({ from: 0, to: 11 });
		expect(renderWindow(rowOffsets(0, heights), 0, 300)).toEqual({ from: 0, to: 0, offset: 0 });
	});

	it.each([
		{ name: 'auto leaves a wholly visible row', index: 22, align: 'auto' as const, want: null },
		{ name: 'auto goes to the top edge for a row above', index: 10, align: 'auto' as const, want: o.starts[10] },
		{ name: 'auto goes to the bottom edge for a row below', index: 30, align: 'auto' as const, want: o.starts[30] + 30 - 300 },
		{ name: 'start', index: 25, align: 'start' as const, want: o.starts[25] },
		{ name: 'center', index: 40, align: 'center' as const, want: o.starts[40] + 15 - 150 },
		{ name: 'clamped at the end', index: 99, align: 'start' as const, want: o.total - 300 },
		{ name: 'clamped at the top', index: 0, align: 'center' as const, want: 0 }
	])('scrollToIndex $name', ({ index, align, want }) => {
		expect(scrollTarget(o, index, heights(index), o.starts[20], 300, align)).toBe(want);
	});

	it('does not move under one pixel', () => {
		expect(scrollTarget(o, 21, 62, o.starts[21] - 0.5, 300, 'start')).toBeNull();
	});
});
