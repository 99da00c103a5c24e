// Sizes, ruler steps, labels and colour rules shared by the band's layout
// and painters. Every size is in CSS pixels of the band.

/** Lane scale s and chrome scale c → the band's row and band heights. */
export function laneHeight(s: number): number {
	return Math.round(56 * s);
}
export function phraseHeight(s: number): number {
	return Math.round(51 * s);
}
export function phraseTopPadding(s: number): number {
	return Math.round(2 * s);
}
export function rulerHeight(c: number, showTicks: boolean): number {
	return showTicks ? Math.round(24 * c) : 0;
}
export function bookmarksBandHeight(c: number, header: boolean, shown: boolean, count: number): number {
	return header && shown && count > 0 ? Math.round(24 * c) : 0;
}
export function loopsBandHeight(c: number, header: boolean, shown: boolean, count: number, lanes: number): number {
	return header && shown && count > 0 ? Math.round((2 + Math.max(1, lanes) * 24) * c) : 0;
}

export const TRACK_GROUP_GAP = 12;

// The sidebar width is shared state; its rules live with it and are re-exported for the band's callers.
export { DEFAULT_SIDEBAR_WIDTH, SIDEBAR_WIDTH_KEY, clampSidebarWidth, readSidebarWidth, writeSidebarWidth } from './sidebarWidth';

/** Chrome scale of previews and exports for a requested lane scale (1 in the editor). */
export function exportChromeScale(requestedScale: number): number {
	const s = Number.isFinite(requestedScale) ? requestedScale : 1;
	return 1 + (Math.min(4, Math.max(1, s)) - 1) * 0.75;
}

export function clampExportLaneScale(s: number): number {
	return Math.min(4, Math.max(0.5, Number.isFinite(s) ? s : 1));
}

const MAJOR_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600];

/** The first major step at least 80 × c pixels wide. */
export function majorStep(pps: number, c = 1): number {
	for (const step of MAJOR_STEPS) if (step * pps >= 80 * c) return step;
	return 600;
}

function pad2(n: number): string {
	return String(n).padStart(2, '0');
}

/** "MM:SS", "H:MM:SS", with one or two decimals for sub-second steps. */
export function rulerLabel(seconds: number, step: number): string {
	const t = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
	const decimals = step < 0.1 ? 2 : step < 1 ? 1 : 0;
	const factor = 10 ** decimals;
	const total = Math.round(t * factor) / factor;
	const hours = Math.floor(total / 3600);
	const minutes = Math.floor((total % 3600) / 60);
	const secs = total - hours * 3600 - minutes * 60;
	const secText = decimals === 0 ? pad2(Math.floor(secs)) : secs.toFixed(decimals).padStart(3 + decimals, '0');
	return `${hours > 0 ? `${hours}:` : ''}${pad2(minutes)}:${secText}`;
}

/** Device scale of the export's work canvas: 2 while the surface stays drawable. */
export function exportDeviceScale(width: number, height: number): number {
	return width * 2 <= 16384 && height * 2 <= 16384 && width * 2 * height * 2 <= 268_435_456 ? 2 : 1;
}

// ---------------------------------------------------------------- colours

export const FALLBACK_COLOR = '#8b5cf6';

/**
 * [r, g, b] of "#rrggbb" or a 24-bit number, or null. Role colours are read in that form only
 * (any other counts as the fallback violet); `acceptShort` also reads "#rgb", each digit doubled,
 * as band backgrounds may be written.
 */
export function parseHexColor(color: unknown, acceptShort = false): [number, number, number] | null {
	if (typeof color === 'number' && Number.isInteger(color) && color >= 0 && color <= 0xffffff) {
		return [(color >> 16) & 255, (color >> 8) & 255, color & 255];
	}
	if (typeof color !== 'string') return null;
	const m = (acceptShort ? /^#([0-9a-f]{3}|[0-9a-f]{6})$/i : /^#([0-9a-f]{6})$/i).exec(color.trim());
	if (!m) return null;
	const digits = m[1].length === 3 ? [...m[1]].map((d) => d + d).join('') : m[1];
	const n = parseInt(digits, 16);
	return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function rgbOf(color: unknown): [number, number, number] {
	return parseHexColor(color) ?? (parseHexColor(FALLBACK_COLOR) as [number, number, number]);
}

/** "rgba(r, g, b, a)" of a hex colour; an unreadable colour counts as the fallback violet. */
export function rgba(color: unknown, alpha: number): string {
	const [r, g, b] = rgbOf(color);
	return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

/** A "#rrggbb" or "#rgb" background brighter than mid grey; any other value counts as dark. */
export function isLightBackground(color: unknown): boolean {
	const rgb = parseHexColor(color, true);
	if (!rgb) return false;
	const [r, g, b] = rgb;
	return (299 * r + 587 * g + 114 * b) / 1000 > 128;
}

// The five track colours of the palette each have a class of the theme; any other is neutral grey.
const TRACK_COLOR_CLASSES: Record<string, string> = {
	'#4A90D9': 'bg-track-1',
	'#45B7A0': 'bg-track-2',
	'#C4A35A': 'bg-track-3',
	'#8B5CF6': 'bg-track-4',
	'#EC4899': 'bg-track-5'
};

/** The colour class of a track colour (hex compared whatever its case). */
export function trackColorClass(color: unknown): string {
	const key = typeof color === 'string' ? color.trim().toUpperCase() : '';
	return TRACK_COLOR_CLASSES[key] ?? 'bg-gray-500';
}

/** Text colour drawn on a role colour. */
export function inkOn(color: unknown): string {
	const [r, g, b] = rgbOf(color);
	return (0.299 * r + 0.587 * g + 0.114 * b) / 255 > 0.55 ? '#000000' : '#ffffff';
}

/** Black or white at the alpha of the band's light or dark theme. */
export function shade(light: boolean, alphaLight: number, alphaDark: number): string {
	return light ? `rgba(0, 0, 0, ${alphaLight})` : `rgba(255, 255, 255, ${alphaDark})`;
}

/** A rounded-rectangle path, radius limited to half the width and height. */
export function roundRectPath(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
	const rr = Math.max(0, Math.min(r, w / 2, h / 2));
	ctx.beginPath();
	ctx.moveTo(x + rr, y);
	ctx.lineTo(x + w - rr, y);
	ctx.arcTo(x + w, y, x + w, y + rr, rr);
	ctx.lineTo(x + w, y + h - rr);
	ctx.arcTo(x + w, y + h, x + w - rr, y + h, rr);
	ctx.lineTo(x + rr, y + h);
	ctx.arcTo(x, y + h, x, y + h - rr, rr);
	ctx.lineTo(x, y + rr);
	ctx.arcTo(x, y, x + rr, y, rr);
	ctx.closePath();
}
