// Reordering track rows by dragging them in the sidebar.
export const REORDER_THRESHOLD_PX = 4;

export function rowHeights(laneCounts: readonly (number | undefined)[], count: number, laneHeight: number): number[] {
	return Array.from({ length: count }, (_, i) => (laneCounts[i] ?? 1) * laneHeight);
}

const tops = (heights: readonly number[]) => heights.reduce<number[]>((acc, h, i) => (acc.push(i === 0 ? 0 : acc[i - 1] + heights[i - 1]), acc), []);

/** Keeps the dragged row between the first row's top and the last row's bottom. */
export function clampDragOffset(heights: readonly number[], index: number, offset: number): number {
	const t = tops(heights);
	const total = heights.reduce((a, b) => a + b, 0);
	const v = Math.min(total - heights[index] - t[index], Math.max(-t[index], offset));
	return v === 0 ? 0 : v;
}

/** Where the dragged row lands: past every other row whose centre it has crossed. */
export function reorderTarget(heights: readonly number[], index: number, offset: number): number {
	const t = tops(heights);
	const top = t[index] + offset;
	const bottom = top + heights[index];
	let target = 0;
	for (let i = 0; i < heights.length; i++) {
		if (i === index) continue;
		const centre = t[i] + heights[i] / 2;
		if (i < index ? centre <= top : centre < bottom) target++;
	}
	return target;
}

/** How far each row moves for a move from a to b: its top in the new order minus its top now. */
export function rowShifts(heights: readonly number[], a: number, b: number): number[] {
	const order = heights.map((_, i) => i);
	const [moved] = order.splice(a, 1);
	order.splice(b, 0, moved);
	const now = tops(heights);
	const next = tops(order.map((i) => heights[i]));
	const shifts = new Array<number>(heights.length).fill(0);
	order.forEach((row, pos) => (shifts[row] = next[pos] - now[row]));
	return shifts;
}

export function movedIds(ids: readonly number[], from: number, to: number): number[] {
	const out = [...ids];
	const [x] = out.splice(from, 1);
	out.splice(to, 0, x);
	return out;
}
