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
export const SIDEBAR_WIDTH_KEY = 'velmaris.timeline.sidebarWidth';
export const DEFAULT_SIDEBAR_WIDTH = 128;

export function clampSidebarWidth(v: unknown): number {
	const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
	if (!Number.isFinite(n)) return DEFAULT_SIDEBAR_WIDTH;
	return Math.min(320, Math.max(80, Math.round(n)));
}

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

/** [r, g, b] of "#rrggbb" or a 24-bit number, or null. */
export function parseHexColor(color: unknown): [number, number, number] | null {
	if (typeof color === 'number' && Number.isInteger(color) && color >= 0 && color <= 0xffffff) {
		return [(color >> 16) & 255, (color >> 8) & 255, color & 255];
	}
	if (typeof color !== 'string') return null;
	const m = /^#([0-9a-f]{6})$/i.exec(color.trim());
	if (!m) return null;
	const n = parseInt(m[1], 16);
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

export function isLightBackground(color: unknown): boolean {
	const [r, g, b] = rgbOf(color);
	return (299 * r + 587 * g + 114 * b) / 1000 > 128;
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

/** The band sidebar's width as the user left it (default 128, within 80..320). */
export function readSidebarWidth(storage: Pick<Storage, 'getItem'> | null = typeof localStorage === 'undefined' ? null : localStorage): number {
	try {
		return clampSidebarWidth(storage?.getItem(SIDEBAR_WIDTH_KEY) ?? null);
	} catch {
		return DEFAULT_SIDEBAR_WIDTH;
	}
}

export function writeSidebarWidth(width: number, storage: Pick<Storage, 'setItem'> | null = typeof localStorage === 'undefined' ? null : localStorage): number {
	const w = clampSidebarWidth(width);
	try {
		storage?.setItem(SIDEBAR_WIDTH_KEY, String(w));
	} catch {
		// A full or refused storage keeps the width for this session only.
	}
	return w;
}
