// Sizes of the edit layout's resizable panes, in percent of their group.
export interface PaneLimits {
	min: number;
	max: number;
}

export const TOP_PANE: PaneLimits = { min: 35, max: 85 };
export const SIDE_PANE: PaneLimits = { min: 12, max: 70 };
export const VIDEO_MIN = 30;

/** The first pane's size after dragging the handle by `dx` pixels of a group `size` pixels long. */
export function resizePane(startPercent: number, dx: number, size: number, limits: PaneLimits): number {
	if (!(size > 0) || !Number.isFinite(dx)) return startPercent;
	return Math.min(limits.max, Math.max(limits.min, startPercent + (dx / size) * 100));
}

/** The side panel keeps room for the video's minimum. */
export function sidePaneLimits(): PaneLimits {
	return { min: SIDE_PANE.min, max: Math.min(SIDE_PANE.max, 100 - VIDEO_MIN) };
}
