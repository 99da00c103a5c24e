// The vertical split between the panels (list, picture, inspector) and the band area.

export const PANELS_START_PERCENT = 57;
export const PANELS_MIN_PERCENT = 30;

/**
 * The band area's least share of the split, in percent: the toolbar (32 px until measured) and
 * room for the bands (280 px beside the VO, 150 px alone), kept within 30–65 % (35 % until the
 * split's height is known).
 */
export function bandMinPercent(splitHeight: number, toolbarHeight: number | null, compare: boolean): number {
	if (!(splitHeight > 0)) return 35;
	const px = (toolbarHeight ?? 32) + (compare ? 280 : 150);
	return Math.min(65, Math.max(30, (px / splitHeight) * 100));
}

/** The panels' share after a drag, within their least share and what the band area leaves. */
export function clampPanels(percent: number, bandMin: number): number {
	const max = 100 - bandMin;
	return Math.min(max, Math.max(PANELS_MIN_PERCENT, Number.isFinite(percent) ? percent : PANELS_START_PERCENT));
}
