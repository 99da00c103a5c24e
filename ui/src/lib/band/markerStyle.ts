// The look of loops ("B") and shot bookmarks ("P") on the band: the style
// record, its two presets, the normalisation every reader applies, and the
// label, ink and reach rules the marker painter uses.
import { formatTimecode } from '$lib/document/timecode';

export type MarkerMode = 'velmaris' | 'pro';
export type MarkerPlacement = 'inline' | 'header';
export type MarkerLine = 'single' | 'double';

export interface MarkerStyle {
	color: string;
	width: number;
	opacity: number;
	line: MarkerLine;
	showNumber: boolean;
	showTimecode: boolean;
}

export interface BandMarkerStyle {
	mode: MarkerMode;
	placement: MarkerPlacement;
	loops: MarkerStyle;
	shots: MarkerStyle;
}

export interface MarkerPreset {
	id: MarkerMode;
	label: string;
	subtitle: string;
	style: BandMarkerStyle;
}

export const MARKER_PRESETS: readonly MarkerPreset[] = [
	{
		id: 'velmaris',
		label: 'Velmaris',
		subtitle: 'Repères compacts',
		style: {
			mode: 'velmaris',
			placement: 'inline',
			loops: { color: '#a78bfa', width: 2, opacity: 0.6, line: 'single', showNumber: true, showTimecode: false },
			shots: { color: '#a1a1aa', width: 2, opacity: 0.6, line: 'single', showNumber: false, showTimecode: false }
		}
	},
	{
		id: 'pro',
		label: 'Pro',
		subtitle: 'Notation de studio',
		style: {
			mode: 'pro',
			placement: 'inline',
			loops: { color: 'auto', width: 2, opacity: 0.7, line: 'single', showNumber: true, showTimecode: true },
			shots: { color: 'auto', width: 2, opacity: 0.5, line: 'single', showNumber: false, showTimecode: false }
		}
	}
];

/** A fresh copy of a mode's preset. */
export function markerPreset(mode: MarkerMode): BandMarkerStyle {
	const p = MARKER_PRESETS.find((x) => x.id === mode) ?? MARKER_PRESETS[0];
	return structuredClone(p.style);
}

const HEX6 = /^#[0-9a-f]{6}$/i;

function record(v: unknown): Record<string, unknown> {
	return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

function finiteIn(v: unknown, lo: number, hi: number, fallback: number): number {
	return typeof v === 'number' && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : fallback;
}

function normalizePart(value: unknown, base: MarkerStyle, mode: MarkerMode): MarkerStyle {
	const v = record(value);
	const color = typeof v.color === 'string' && (v.color === 'auto' || HEX6.test(v.color)) ? v.color : base.color;
	let line: MarkerLine = v.line === 'single' || v.line === 'double' ? v.line : base.line;
	if (mode === 'pro') line = 'single';
	return {
		color,
		width: finiteIn(v.width, 1, 6, base.width),
		opacity: finiteIn(v.opacity, 0.1, 1, base.opacity),
		line,
		showNumber: typeof v.showNumber === 'boolean' ? v.showNumber : base.showNumber,
		showTimecode: typeof v.showTimecode === 'boolean' ? v.showTimecode : base.showTimecode
	};
}

/** A complete style from anything stored; damaged parts take the preset's values. */
export function normalizeBandMarkerStyle(value: unknown): BandMarkerStyle {
	const v = record(value);
	const mode: MarkerMode = v.mode === 'pro' || v.mode === 'classic' ? 'pro' : 'velmaris';
	const base = markerPreset(mode);
	return {
		mode,
		placement: v.placement === 'header' ? 'header' : 'inline',
		loops: normalizePart(v.loops, base.loops, mode),
		shots: normalizePart(v.shots, base.shots, mode)
	};
}

/** The style differs from the preset of its own mode. */
export function isCustomMarkerStyle(style: BandMarkerStyle): boolean {
	return JSON.stringify(style) !== JSON.stringify(markerPreset(style.mode));
}

/** "B012" for loop 12, "P004" for shot 4. */
export function numberedText(prefix: string, n: number): string {
	return `${prefix}${String(Math.max(0, Math.trunc(Number.isFinite(n) ? n : 0))).padStart(3, '0')}`;
}

export interface MarkerLabelInput {
	prefix: 'B' | 'P';
	number: number;
	label?: string | null;
	time: number;
	fps: number;
	offset: number;
}

/** The label parts in order (numbered text, own label, timecode), empty ones left out. */
export function markerLabelParts(style: MarkerStyle, m: MarkerLabelInput): { number: string; label: string; timecode: string } {
	const number = style.showNumber ? numberedText(m.prefix, m.number) : '';
	const own = typeof m.label === 'string' ? m.label.trim() : '';
	const label = own !== '' && own !== number ? own : '';
	const timecode = style.showTimecode ? formatTimecode(m.time, m.offset, m.fps) : '';
	return { number, label, timecode };
}

export function markerLabel(style: MarkerStyle, m: MarkerLabelInput): string {
	const p = markerLabelParts(style, m);
	return [p.number, p.label, p.timecode].filter((s) => s !== '').join(' · ');
}

export const SELECTION_COLOR = '#8b5cf6';

export function markerInk(style: MarkerStyle, bgIsLight: boolean): string {
	if (style.color === 'auto') return bgIsLight ? '#191919' : '#e8e5dd';
	return style.color;
}

/** Horizontal room a marker's line takes beside its time, in pixels. */
export function markerReach(style: MarkerStyle): number {
	return Math.max(6, style.width / 2 + (style.line === 'double' ? style.width + 2 : 0));
}
