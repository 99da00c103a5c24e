// Geometry of a virtual list with rows of varied heights: running offsets, the rendered window and
// where `scrollToIndex` has to go.
const OVERSCAN = 5;

export interface RowOffsets {
	/** Start offset of every row. */
	starts: Float64Array;
	total: number;
}

export function rowOffsets(count: number, height: (index: number) => number): RowOffsets {
	const starts = new Float64Array(count);
	let at = 0;
	for (let i = 0; i < count; i++) {
		starts[i] = at;
		at += height(i);
	}
	return { starts, total: at };
}

/** Index of the last row starting at or before `y` (0 when none). */
function rowAt(starts: Float64Array, y: number): number {
	let lo = 0;
	let hi = starts.length - 1;
	while (lo < hi) {
		const mid = (lo + hi + 1) >> 1;
		if (starts[mid] <= y) lo = mid;
		else hi = mid - 1;
	}
	return lo;
}

export interface RenderWindow {
	/** First and one past the last rendered row. */
	from: number;
	to: number;
	/** Offset of the first rendered row. */
	offset: number;
}

export function renderWindow(o: RowOffsets, scrollTop: number, viewport: number): RenderWindow {
	const n = o.starts.length;
	if (n === 0) return { from: 0, to: 0, offset: 0 };
	const first = rowAt(o.starts, Math.max(0, scrollTop));
	let last = first;
	const bottom = scrollTop + viewport;
	while (last + 1 < n && o.starts[last + 1] < bottom) last++;
	const from = Math.max(0, first - OVERSCAN);
	const to = Math.min(n, last + 1 + OVERSCAN);
	return { from, to, offset: o.starts[from] };
}

export type ScrollAlign = 'start' | 'center' | 'end' | 'auto';

/** The scroll position that shows the row as asked, or null when no move (under 1 px) is needed. */
export function scrollTarget(
	o: RowOffsets,
	index: number,
	height: number,
	scrollTop: number,
	viewport: number,
	align: ScrollAlign
): number | null {
	if (index < 0 || index >= o.starts.length) return null;
	const top = o.starts[index];
	const bottom = top + height;
	let want: number;
	if (align === 'start') want = top;
	else if (align === 'end') want = bottom - viewport;
	else if (align === 'center') want = top + height / 2 - viewport / 2;
	else {
		if (top >= scrollTop && bottom <= scrollTop + viewport) return null;
		want = top < scrollTop ? top : bottom - viewport;
	}
	const max = Math.max(0, o.total - viewport);
	want = Math.min(max, Math.max(0, want));
	return Math.abs(want - scrollTop) < 1 ? null : want;
}
