// What the band shows while a track row is dragged in the sidebar: where each other track
// slides to, eased frame by frame, and the slot the dragged one would drop into.
import type { BandLayout } from '../band/layout';
import { reorderTarget, rowHeights, rowShifts } from './reorder';

export interface TrackDrag {
	fromIndex: number;
	deltaY: number;
}

export interface TrackDragView {
	from: number;
	target: number;
	/** Final shift of every track for the move (the dragged one: its drop slot). */
	shifts: number[];
	height: number;
	/** Top of the dragged track's strip before the drag, inside the tracks area. */
	originTop: number;
}

export function trackDragView(layout: BandLayout, count: number, drag: TrackDrag): TrackDragView | null {
	if (drag.fromIndex < 0 || drag.fromIndex >= count) return null;
	const heights = rowHeights(layout.laneCountPerTrack, count, layout.laneHeight);
	const target = reorderTarget(heights, drag.fromIndex, drag.deltaY);
	return {
		from: drag.fromIndex,
		target,
		shifts: rowShifts(heights, drag.fromIndex, target),
		height: heights[drag.fromIndex],
		originTop: layout.trackYOffsets[drag.fromIndex] ?? 0
	};
}

/** One frame of easing: 35 % of the remaining distance, snapping below half a pixel. */
export function easeShifts(current: readonly number[], target: readonly number[], reducedMotion: boolean): number[] {
	return target.map((to, i) => {
		const from = current[i] ?? 0;
		if (reducedMotion) return to;
		const next = from + (to - from) * 0.35;
		return Math.abs(to - next) < 0.5 ? to : next;
	});
}

export const settled = (current: readonly number[], target: readonly number[]) => target.every((t, i) => (current[i] ?? 0) === t);

/** The layout the band paints with, tracks moved by their current shifts. */
export function shiftedLayout(layout: BandLayout, shifts: readonly number[]): BandLayout {
	if (!shifts.some((s) => s !== 0)) return layout;
	return { ...layout, trackYOffsets: layout.trackYOffsets.map((y, i) => y + (shifts[i] ?? 0)) };
}
