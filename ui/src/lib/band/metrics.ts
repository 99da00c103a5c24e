// Measuring band text in the roles' fonts, with caches dropped whenever web
// fonts finish loading. The measurer sits behind an interface: a hidden
// canvas in the application, a deterministic one in tests.
import { roundHalfUp } from '../document/timecode';
import { cutNearestFraction } from '../document/graphemes';
import type { TextMeasurePort } from '../state/ports';

export { retimeSegments } from '../document/segments';

export interface TextMeasure {
	width: number;
	inkLeft: number;
}

export interface FontExtents {
	asc: number;
	desc: number;
}

/** Raw metrics of one text in one font, as a 2D context reports them. */
export interface RawTextMetrics {
	advance: number;
	/** Ink extent left of the drawing origin (positive when the ink overhangs). */
	left: number;
	/** Ink extent right of the drawing origin. */
	right: number;
	ascent: number;
	descent: number;
}

export interface TextMeasurer {
	measure(text: string, font: string): RawTextMetrics;
}

/** Glyphs spanning the tallest accented capitals, brackets and the deepest descenders. */
export const EXTENTS_GLYPHS = 'ÀÂÉÈÊËÎÏÔÙÛÜÇ|[]{}()gjpqyçµ@';

const HIDDEN_CANVAS_STYLE =
	'position:fixed;left:-9999px;top:-9999px;width:0;height:0;opacity:0;pointer-events:none;';

export interface HiddenCanvas {
	canvas: HTMLCanvasElement;
	ctx: CanvasRenderingContext2D | null;
	detach: () => void;
}

/** A canvas kept in the document but out of sight (measuring, export work surfaces). */
export function createHiddenCanvas(width = 1, height = 1): HiddenCanvas {
	const canvas = document.createElement('canvas');
	canvas.width = width;
	canvas.height = height;
	canvas.setAttribute('aria-hidden', 'true');
	canvas.setAttribute('style', HIDDEN_CANVAS_STYLE);
	(document.body ?? document.documentElement).appendChild(canvas);
	let ctx: CanvasRenderingContext2D | null = null;
	try {
		ctx = canvas.getContext('2d');
	} catch {
		ctx = null;
	}
	return { canvas, ctx, detach: () => canvas.remove() };
}

function finite(n: unknown): number {
	return typeof n === 'number' && Number.isFinite(n) ? n : 0;
}

type MeasuringContext = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

// In a worker (the export's tile painters) there is no document: an off-screen canvas measures
// with the same fonts.
function measuringContext(): MeasuringContext | null {
	if (typeof document !== 'undefined') return createHiddenCanvas().ctx;
	if (typeof OffscreenCanvas === 'undefined') return null;
	try {
		return new OffscreenCanvas(1, 1).getContext('2d');
	} catch {
		return null;
	}
}

/** The application's measurer: one shared 2D context of a hidden 1 × 1 canvas. */
export function createCanvasMeasurer(): TextMeasurer {
	let ctx: MeasuringContext | null | undefined;
	return {
		measure(text, font) {
			if (ctx === undefined) ctx = measuringContext();
			if (!ctx) return { advance: 0, left: 0, right: 0, ascent: 0, descent: 0 };
			ctx.font = font;
			const m = ctx.measureText(text);
			return {
				advance: finite(m.width),
				left: finite(m.actualBoundingBoxLeft),
				right: finite(m.actualBoundingBoxRight),
				ascent: finite(m.actualBoundingBoxAscent),
				descent: finite(m.actualBoundingBoxDescent)
			};
		}
	};
}

/**
 * A measurer that needs no canvas: every UTF-16 unit is `size × ratio`
 * wide (bold 10 % wider), ascent 0.8 × size, descent 0.2 × size. The size is
 * read from the font string's "<n>px".
 */
export function createFixedMeasurer(ratio = 0.5): TextMeasurer {
	return {
		measure(text, font) {
			const m = /(\d+(?:\.\d+)?)px/.exec(font);
			const size = m ? Number(m[1]) : 16;
			const bold = /\b(800|bold)\b/.test(font);
			const advance = text.length * size * ratio * (bold ? 1.1 : 1);
			return { advance, left: 0, right: advance, ascent: size * 0.8, descent: size * 0.2 };
		}
	};
}

/** Map with insertion-order eviction: a read does not refresh an entry. */
class FifoCache<V> {
	private map = new Map<string, V>();
	constructor(private readonly capacity: number) {}
	get(key: string): V | undefined {
		return this.map.get(key);
	}
	set(key: string, value: V): void {
		if (!this.map.has(key) && this.map.size >= this.capacity) {
			const oldest = this.map.keys().next();
			if (!oldest.done) this.map.delete(oldest.value);
		}
		this.map.set(key, value);
	}
	clear(): void {
		this.map.clear();
	}
	get size(): number {
		return this.map.size;
	}
}

export const WIDTH_CACHE_CAPACITY = 20_000;
export const EXTENTS_CACHE_CAPACITY = 512;

const widthCache = new FifoCache<TextMeasure>(WIDTH_CACHE_CAPACITY);
const inkCache = new FifoCache<FontExtents>(WIDTH_CACHE_CAPACITY);
const extentsCache = new FifoCache<FontExtents>(EXTENTS_CACHE_CAPACITY);
const requestedFonts = new Set<string>();
const fontListeners = new Set<() => void>();
let generation = 0;
let measurer: TextMeasurer = createCanvasMeasurer();

export function clearMetricsCaches(): void {
	widthCache.clear();
	inkCache.clear();
	extentsCache.clear();
	requestedFonts.clear();
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Swaps the measurer and forgets what the previous one measured. */
	setTextMeasurer(next: TextMeasurer): void {
		measurer = next;
		widthCache.clear();
		inkCache.clear();
		extentsCache.clear();
	},
	cacheSizes(): { widths: number; extents: number } {
		return { widths: widthCache.size, extents: extentsCache.size };
	}
};

function requestFontLoad(font: string): void {
	if (requestedFonts.has(font) || typeof document === 'undefined') return;
	const set = (document as Document & { fonts?: FontFaceSet }).fonts;
	if (!set || typeof set.check !== 'function' || typeof set.load !== 'function') return;
	requestedFonts.add(font);
	try {
		if (!set.check(font)) set.load(font).catch(() => {});
	} catch {
		// A font string the platform cannot parse is simply measured as it falls back.
	}
}

export function measureText(text: string, font: string): TextMeasure {
	const key = `${font}|${text}`;
	const hit = widthCache.get(key);
	if (hit) return hit;
	requestFontLoad(font);
	const m = measurer.measure(text, font);
	const inkLeft = Math.max(0, m.left);
	const result = { width: Math.max(1, inkLeft + Math.max(m.advance, m.right)), inkLeft };
	widthCache.set(key, result);
	return result;
}

/** How far one text's own ink reaches above and below its baseline. */
export function measureTextInk(text: string, font: string): FontExtents {
	return inkExtents(inkCache, `${font}|${text}`, text, font);
}

export function measureTextWidth(text: string, font: string): number {
	return measureText(text, font).width;
}

function inkExtents(cache: FifoCache<FontExtents>, key: string, text: string, font: string): FontExtents {
	const hit = cache.get(key);
	if (hit) return hit;
	requestFontLoad(font);
	const m = measurer.measure(text, font);
	const result = { asc: Math.max(0, finite(m.ascent)), desc: Math.max(0, finite(m.descent)) };
	cache.set(key, result);
	return result;
}

export function measureFontExtents(font: string): FontExtents {
	return inkExtents(extentsCache, font, EXTENTS_GLYPHS, font);
}

export interface FittedLine {
	fontSize: number;
	baselineY: number;
	asc: number;
	desc: number;
}

/**
 * Fits a line into a box of height h. Fonts are expected at 0.875 × h; the
 * baseline sits at 50/64 of the box unless accents or descenders would touch
 * an edge.
 */
export function fitPhraseText(
	boxHeight: number,
	fonts: readonly string[],
	extents: (font: string) => FontExtents = measureFontExtents
): FittedLine {
	const h = boxHeight;
	let asc = 0;
	let desc = 0;
	for (const f of fonts) {
		const e = extents(f);
		asc = Math.max(asc, e.asc);
		desc = Math.max(desc, e.desc);
	}
	const room = Math.max(1, h - 2);
	const k = asc + desc > room ? room / (asc + desc) : 1;
	asc *= k;
	desc *= k;
	return {
		fontSize: 0.875 * h * k,
		baselineY: Math.min(h - 1 - desc, Math.max(1 + asc, (h * 50) / 64)),
		asc,
		desc
	};
}

/** Character index whose measured prefix width is nearest the fraction of the full width. */
export function textIndexAtFraction(
	text: string,
	font: string,
	fraction: number,
	width: (text: string, font: string) => number = measureTextWidth
): number {
	return cutNearestFraction(text, fraction, (prefix) => width(prefix, font));
}

/** The store's text measure: where a cut falls in a text drawn in the band's font of its style. */
export const bandTextMeasure: TextMeasurePort = {
	indexAtFraction: (text, style, fraction) => textIndexAtFraction(text, bandFontString(style), fraction)
};

export interface TextChunk {
	text: string;
	naturalWidth: number;
	inkLeft: number;
}

/** Cuts a piece wider than a device can draw at once into measured chunks. */
export function chunkWideText(text: string, font: string, naturalWidth: number, maxWidth: number): TextChunk[] {
	if (text.length === 0) return [];
	if (naturalWidth <= maxWidth) return [{ text, naturalWidth, inkLeft: measureText(text, font).inkLeft }];
	const n = Math.ceil(naturalWidth / maxWidth);
	const size = Math.max(1, Math.ceil(text.length / n));
	const out: TextChunk[] = [];
	for (let at = 0; at < text.length; at += size) {
		const piece = text.slice(at, at + size);
		const m = measureText(piece, font);
		out.push({ text: piece, naturalWidth: m.width, inkLeft: m.inkLeft });
	}
	return out;
}

export function bandFontString(o: { italic?: boolean; bold?: boolean; fontSize: number; fontFamily: string }): string {
	return `${o.italic ? 'italic' : 'normal'} ${o.bold ? '800' : '400'} ${o.fontSize}px ${o.fontFamily}`;
}

export function effectiveBold(forceBoldAll: boolean | null | undefined, bold: boolean | null | undefined): boolean {
	return forceBoldAll === true || bold === true;
}

export function fontGeneration(): number {
	return generation;
}

export function onFontsChanged(listener: () => void): () => void {
	fontListeners.add(listener);
	return () => {
		fontListeners.delete(listener);
	};
}

/** Web fonts finished loading: measurements made before are stale. */
export function handleFontsLoaded(): void {
	clearMetricsCaches();
	generation++;
	for (const l of [...fontListeners]) {
		try {
			l();
		} catch (err) {
			console.error('[band-metrics] font listener failed:', err);
		}
	}
}

if (typeof document !== 'undefined') {
	const set = (document as Document & { fonts?: FontFaceSet }).fonts;
	set?.addEventListener?.('loadingdone', handleFontsLoaded);
}

const euroFormat = new Intl.NumberFormat('fr-FR', { style: 'currency', currency: 'EUR' });

export function formatEuros(amount: number): string {
	return euroFormat.format(amount);
}

/** null for an empty text, undefined for an invalid or negative amount, else the amount in cents precision. */
export function parseEuroAmount(text: string): number | null | undefined {
	const t = (text ?? '').trim().replace(',', '.');
	if (t === '') return null;
	const n = Number(t);
	if (!Number.isFinite(n) || n < 0) return undefined;
	return roundHalfUp(n * 100) / 100;
}
