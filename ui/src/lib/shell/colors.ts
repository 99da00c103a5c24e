// Colour maths and the colour lists of the colour picker: hex normalisation, HSV conversions,
// the recent and saved colour lists and the stacking of the picker's popover.

export const PRESET_COLORS = [
	'#FFFFFF',
	'#000000',
	'#9CA3AF',
	'#EF4444',
	'#F97316',
	'#EAB308',
	'#84CC16',
	'#22C55E',
	'#14B8A6',
	'#06B6D4',
	'#3B82F6',
	'#8B5CF6',
	'#A855F7',
	'#EC4899'
] as const;

export const RECENT_COLORS_KEY = 'velmaris:color-history';
export const SAVED_COLORS_KEY = 'velmaris:saved-colors';
export const MAX_RECENT_COLORS = 12;
export const MAX_SAVED_COLORS = 24;

/** "#abc", "AABBCC", " #AaBbCc " → "#aabbcc"; anything else → null. */
export function normalizeHexColor(text: string | null | undefined): string | null {
	if (typeof text !== 'string') return null;
	const hex = text.trim().replace(/^#/, '').toLowerCase();
	if (/^[0-9a-f]{6}$/.test(hex)) return `#${hex}`;
	if (/^[0-9a-f]{3}$/.test(hex)) return `#${[...hex].map((c) => c + c).join('')}`;
	return null;
}

export interface Hsv {
	h: number;
	s: number;
	v: number;
}

/** Hue in degrees, saturation and value in 0..1; an invalid colour counts as black. */
export function hexToHsv(hex: string): Hsv {
	const n = normalizeHexColor(hex) ?? '#000000';
	const r = parseInt(n.slice(1, 3), 16) / 255;
	const g = parseInt(n.slice(3, 5), 16) / 255;
	const b = parseInt(n.slice(5, 7), 16) / 255;
	const max = Math.max(r, g, b);
	const d = max - Math.min(r, g, b);
	let h = 0;
	if (d !== 0) {
		if (max === r) h = 60 * (((g - b) / d) % 6);
		else if (max === g) h = 60 * ((b - r) / d + 2);
		else h = 60 * ((r - g) / d + 4);
		if (h < 0) h += 360;
	}
	return { h, s: max === 0 ? 0 : d / max, v: max };
}

export function hsvToHex(h: number, s: number, v: number): string {
	const hue = ((h % 360) + 360) % 360;
	const c = v * s;
	const x = c * (1 - Math.abs(((hue / 60) % 2) - 1));
	const m = v - c;
	const [r, g, b] =
		hue < 60 ? [c, x, 0] : hue < 120 ? [x, c, 0] : hue < 180 ? [0, c, x] : hue < 240 ? [0, x, c] : hue < 300 ? [x, 0, c] : [c, 0, x];
	const channel = (u: number) =>
		Math.min(255, Math.max(0, Math.round((u + m) * 255)))
			.toString(16)
			.padStart(2, '0');
	return `#${channel(r)}${channel(g)}${channel(b)}`;
}

/** A stored list: its valid colours, normalised; anything unreadable reads as empty. */
export function parseColorList(json: string | null): string[] {
	if (json === null) return [];
	let value: unknown;
	try {
		value = JSON.parse(json);
	} catch {
		return [];
	}
	if (!Array.isArray(value)) return [];
	return value.flatMap((v) => {
		const c = typeof v === 'string' ? normalizeHexColor(v) : null;
		return c ? [c] : [];
	});
}

/** The colour first, without an earlier copy, the list cut to `max`. */
export function pushRecentColor(list: readonly string[], colour: string, max = MAX_RECENT_COLORS): string[] {
	const c = normalizeHexColor(colour);
	if (!c) return [...list];
	return [c, ...list.filter((x) => x !== c)].slice(0, max);
}

/** Removes a saved colour, or appends it keeping the last `max` entries. */
export function toggleSavedColor(list: readonly string[], colour: string, max = MAX_SAVED_COLORS): string[] {
	const c = normalizeHexColor(colour);
	if (!c) return [...list];
	if (list.includes(c)) return list.filter((x) => x !== c);
	return [...list, c].slice(-max);
}

export function removeColor(list: readonly string[], colour: string): string[] {
	const c = normalizeHexColor(colour);
	return list.filter((x) => x !== c);
}

/** One above the highest of the given computed z-indexes, but at least 50. */
export function popoverZIndex(values: readonly string[]): number {
	let top = -Infinity;
	for (const v of values) {
		const n = Number.parseInt(v, 10);
		if (Number.isFinite(n) && String(n) === v.trim()) top = Math.max(top, n);
	}
	return Math.max(50, top + 1);
}

/** The computed z-indexes of an element and its ancestors up to the root. */
export function stackOf(element: Element | null): string[] {
	const out: string[] = [];
	for (let el = element; el; el = el.parentElement) out.push(getComputedStyle(el).zIndex);
	return out;
}
