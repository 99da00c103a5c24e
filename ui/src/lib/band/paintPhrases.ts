// Phrase text on the band (each segment stretched over its time), empty-phrase
// hatching, lock rings, and the role badges left of block openings.
import type { Phrase, Segment } from '$lib/document/types';
import { collapseSpaces, piecesFromRuns, segmentRuns } from '$lib/document/runs';
import { edgeExposure } from '$lib/document/segments';
import {
	bandFontString,
	chunkWideText,
	effectiveBold,
	fitPhraseText,
	fontGeneration,
	measureText,
	measureTextInk,
	measureTextWidth,
	onFontsChanged,
	retimeSegments
} from './metrics';
import { FALLBACK_COLOR, inkOn, rgba, roundRectPath } from './geometry';
import { MONO_FAMILIES } from './painters';
import type { BandView, PhraseDragState } from './view';

type Ctx = CanvasRenderingContext2D;

export interface LaidPiece {
	text: string;
	font: string;
	naturalWidth: number;
	inkLeft: number;
	underline: boolean;
}

export interface LaidSegment {
	index: number;
	startFrac: number;
	endFrac: number;
	pieces: LaidPiece[];
	totalWidth: number;
}

export interface PhraseTextLayout {
	key: string;
	fontSize: number;
	baselineY: number;
	segments: LaidSegment[];
	hasText: boolean;
	/** How far the laid text's ink reaches above and below the baseline. */
	inkAsc: number;
	inkDesc: number;
}

const layoutCache = new WeakMap<Phrase, PhraseTextLayout>();

// Where an underline sits below the baseline, for a font size.
const underlineTop = (fontSize: number) => 0.14 * fontSize;
const underlineHeight = (fontSize: number) => Math.max(1, 0.06 * fontSize);
const underlineBottom = (fontSize: number) => underlineTop(fontSize) + underlineHeight(fontSize);

function fraction(t: number, start: number, span: number): number {
	return span > 0 ? Math.min(1, Math.max(0, (t - start) / span)) : 0;
}

/** Lays a phrase's text out for a box height; cached on the phrase until its key changes. */
export function phraseTextLayout(phrase: Phrase, boxHeight: number, family: string, forceBold: boolean): PhraseTextLayout {
	const key = `${fontGeneration()}|${boxHeight}|${family}|${forceBold}`;
	const hit = layoutCache.get(phrase);
	if (hit && hit.key === key) return hit;

	const segments: readonly Segment[] = Array.isArray(phrase.segments) ? phrase.segments : [];
	const pieceLists = segments.map((seg, i) => {
		const text = typeof seg.text === 'string' ? seg.text : '';
		const edges = edgeExposure(segments, i);
		return collapseSpaces(piecesFromRuns(text, segmentRuns(seg)), edges.trimStart, edges.trimEnd);
	});
	const baseSize = 0.875 * boxHeight;
	const combos = new Set<string>();
	for (const list of pieceLists) {
		for (const p of list) combos.add(bandFontString({ italic: p.italic, bold: effectiveBold(forceBold, p.bold), fontSize: baseSize, fontFamily: family }));
	}
	const fit = fitPhraseText(boxHeight, combos.size > 0 ? [...combos] : [bandFontString({ fontSize: baseSize, fontFamily: family })]);
	const span = phrase.endTime - phrase.startTime;
	const laid: LaidSegment[] = [];
	let hasText = false;
	let inkAsc = 0;
	let inkDesc = 0;
	segments.forEach((seg, i) => {
		if (!(seg.endTime - seg.startTime > 0)) return;
		const list = pieceLists[i];
		if (list.length === 0 || list.every((p) => p.text.trim() === '')) return;
		const pieces = list.map((p) => {
			const font = bandFontString({ italic: p.italic, bold: effectiveBold(forceBold, p.bold), fontSize: fit.fontSize, fontFamily: family });
			const m = measureText(p.text, font);
			const ink = measureTextInk(p.text, font);
			inkAsc = Math.max(inkAsc, ink.asc);
			inkDesc = Math.max(inkDesc, ink.desc, p.underline ? underlineBottom(fit.fontSize) : 0);
			return { text: p.text, font, naturalWidth: m.width, inkLeft: m.inkLeft, underline: p.underline };
		});
		const totalWidth = pieces.reduce((s, p) => s + p.naturalWidth, 0);
		if (!(totalWidth > 0)) return;
		hasText = true;
		laid.push({
			index: i,
			startFrac: fraction(seg.startTime, phrase.startTime, span),
			endFrac: fraction(seg.endTime, phrase.startTime, span),
			pieces,
			totalWidth
		});
	});
	const layout = { key, fontSize: fit.fontSize, baselineY: fit.baselineY, segments: laid, hasText, inkAsc, inkDesc };
	layoutCache.set(phrase, layout);
	return layout;
}

/** Where one phrase is drawn this frame, with its drag state applied. */
export interface PhraseBox {
	x: number;
	y: number;
	w: number;
	h: number;
	start: number;
	end: number;
	color: string;
	roleId: string | undefined;
	drag: PhraseDragState | undefined;
}

export function phraseBox(vm: BandView, p: Phrase): PhraseBox | null {
	const drag = vm.cueDragState.get(p.id);
	const start = drag ? drag.visualStart : p.startTime;
	const end = drag ? drag.visualEnd : p.endTime;
	const span = end - start;
	if (!(span > 0)) return null;
	const track = drag ? drag.trackId : p.trackId;
	const l = vm.layout;
	const offset = l.trackYOffsets[track];
	if (offset === undefined || vm.layoutHiddenTrackIndices.has(track)) return null;
	const lane = drag ? 0 : (l.phraseLane.get(p.id) ?? 0);
	const draggedRole = drag && drag.roleId && drag.roleId !== p.roleId ? drag.roleId : undefined;
	const roleId = draggedRole ?? p.roleId;
	const color = (roleId !== undefined ? l.roleColorHex.get(roleId) : undefined) ?? FALLBACK_COLOR;
	const pps = vm.vp.pixelsPerSecond;
	return {
		x: vm.vp.timeToX(start),
		y: vm.tracksTop + offset + lane * l.laneHeight + l.phraseTopPadding,
		w: span * pps,
		h: l.phraseHeight,
		start,
		end,
		color,
		roleId,
		drag
	};
}

const MAX_DRAW_DEVICE_PX = 8192;

const drawLimit = (k: number, dpr: number) => MAX_DRAW_DEVICE_PX / Math.max(1, k * dpr);

function drawPieces(ctx: Ctx, seg: LaidSegment, k: number, dpr: number, fontSize: number): void {
	let cursor = 0;
	const limit = drawLimit(k, dpr);
	for (const piece of seg.pieces) {
		ctx.font = piece.font;
		if (piece.naturalWidth > limit) {
			let at = cursor;
			for (const chunk of chunkWideText(piece.text, piece.font, piece.naturalWidth, limit)) {
				ctx.fillText(chunk.text, at + chunk.inkLeft, 0);
				at += chunk.naturalWidth;
			}
		} else {
			ctx.fillText(piece.text, cursor + piece.inkLeft, 0);
		}
		if (piece.underline) ctx.fillRect(cursor, underlineTop(fontSize), piece.naturalWidth, underlineHeight(fontSize));
		cursor += piece.naturalWidth;
	}
}

function hatch(ctx: Ctx, b: PhraseBox): void {
	ctx.save();
	ctx.fillStyle = rgba(b.color, 0.12);
	roundRectPath(ctx, b.x, b.y, b.w, b.h, 4);
	ctx.fill();
	ctx.clip();
	ctx.strokeStyle = rgba(b.color, 0.4);
	ctx.lineWidth = 1;
	ctx.beginPath();
	for (let x0 = b.x - b.h; x0 < b.x + b.w; x0 += 12) {
		ctx.moveTo(x0, b.y);
		ctx.lineTo(x0 + b.h, b.y + b.h);
	}
	ctx.stroke();
	ctx.restore();
}

export function paintPhrases(ctx: Ctx, vm: BandView): void {
	const l = vm.layout;
	ctx.textBaseline = 'alphabetic';
	ctx.textAlign = 'left';
	for (const p of vm.visiblePhrases) {
		if (p.id === vm.editingCueId) continue;
		const b = phraseBox(vm, p);
		if (!b || b.x > vm.width || b.x + b.w < 0) continue;
		const family = (p.roleId !== undefined ? l.roleFont.get(p.roleId) : undefined) ?? 'sans-serif';
		const layout = phraseTextLayout(p, b.h, family, vm.forceBoldAll);
		if (!layout.hasText) {
			hatch(ctx, b);
		} else {
			const textX = b.x + 4;
			const textW = Math.max(0, b.w - 8);
			// While a drag changes the duration, the slots follow the re-timed segments.
			let fracs: ((i: number) => [number, number]) | null = null;
			if (b.drag && Math.abs(b.end - b.start - (p.endTime - p.startTime)) > 1e-9) {
				const re = retimeSegments(p.segments, p.startTime, p.endTime, b.start, b.end);
				const span = b.end - b.start;
				fracs = (i) => [fraction(re[i].startTime, b.start, span), fraction(re[i].endTime, b.start, span)];
			}
			ctx.fillStyle = rgba(b.color, 1);
			for (const seg of layout.segments) {
				const [f0, f1] = fracs ? fracs(seg.index) : [seg.startFrac, seg.endFrac];
				const slotX = textX + f0 * textW;
				const slotW = (f1 - f0) * textW;
				// A slot wholly off the band draws nothing: skip its glyphs (wide at high zoom).
				if (!(slotW > 0) || slotX > vm.width || slotX + slotW < 0) continue;
				const k = slotW / seg.totalWidth;
				ctx.save();
				ctx.translate(slotX, b.y + layout.baselineY);
				ctx.scale(k, 1);
				drawPieces(ctx, seg, k, vm.dpr, layout.fontSize);
				ctx.restore();
			}
		}
		const ring = vm.lockRingById.get(p.id);
		if (ring && b.w > 2 && b.h > 2) {
			ctx.strokeStyle = ring;
			ctx.lineWidth = 2;
			roundRectPath(ctx, b.x + 1, b.y + 1, b.w - 2, b.h - 2, 3);
			ctx.stroke();
		}
	}
}

// ---------------------------------------------------------------- role badges

const BADGE_CACHE_CAPACITY = 512;
const badgeCache = new Map<string, string>();
onFontsChanged(() => badgeCache.clear());

/** The longest prefix of `text` that fits `maxWidth` with "…" (the whole text when it fits). */
export function ellipsize(text: string, font: string, maxWidth: number): string {
	const key = `${font}|${maxWidth}|${text}`;
	const hit = badgeCache.get(key);
	if (hit !== undefined) return hit;
	let result = text;
	if (measureTextWidth(text, font) > maxWidth) {
		let lo = 0;
		let hi = text.length - 1;
		while (lo < hi) {
			const mid = (lo + hi + 1) >> 1;
			if (measureTextWidth(text.slice(0, mid) + '…', font) <= maxWidth) lo = mid;
			else hi = mid - 1;
		}
		result = text.slice(0, lo).trimEnd() + '…';
	}
	if (badgeCache.size >= BADGE_CACHE_CAPACITY) badgeCache.clear();
	badgeCache.set(key, result);
	return result;
}

export function badgeFont(c: number): string {
	return `600 ${11 * Math.max(1, c)}px ${MONO_FAMILIES}`;
}

interface RoleBadge {
	text: string;
	left: number;
	width: number;
	height: number;
}

/** The role badge left of a phrase's box, or null when it has none. */
function roleBadge(vm: BandView, p: Phrase, b: PhraseBox, font: string): RoleBadge | null {
	const l = vm.layout;
	if (vm.roleBadgeMode !== 'always' && !l.firstOfBlockSet.has(p.id)) return null;
	if (b.roleId === undefined) return null;
	const name = l.roleNameMap.get(b.roleId);
	if (!name) return null;
	const c = vm.chromeScale;
	const m = Math.max(1, c);
	const text = ellipsize(name, font, (160 - 16) * c);
	const tw = measureTextWidth(text, font);
	const width = Math.ceil(Math.min(tw, 144 * m) + 16 * m);
	return { text, left: b.x - 2 * m - width, width, height: Math.round(19 * c) };
}

export function paintRoleBadges(ctx: Ctx, vm: BandView): void {
	if (!vm.showRoleBadges) return;
	const c = vm.chromeScale;
	const font = badgeFont(c);
	ctx.textBaseline = 'middle';
	ctx.textAlign = 'left';
	for (const p of vm.visiblePhrases) {
		const b = phraseBox(vm, p);
		if (!b) continue;
		const badge = roleBadge(vm, p, b, font);
		if (!badge) continue;
		const { left, width: bw, height: h, text } = badge;
		if (left + bw < 0 || left > vm.width) continue;
		ctx.font = font;
		ctx.fillStyle = rgba(b.color, 1);
		roundRectPath(ctx, left, b.y, bw, h, 5 * c);
		ctx.fill();
		ctx.fillStyle = inkOn(b.color);
		ctx.fillText(text, left + 8 * c, b.y + h / 2);
	}
}

export interface InkRect {
	x: number;
	y: number;
	w: number;
	h: number;
}

// Antialiasing and rounding room around what a phrase or badge paints, in band pixels.
const INK_MARGIN = 3;

/**
 * Where the phrase and badge layers can leave ink in this frame (band pixels), or null when a
 * piece of text is too wide to be bounded here. Text is laid out to stay inside its slot, and
 * vertically within its measured ink.
 */
export function phraseInkRects(vm: BandView): InkRect[] | null {
	const l = vm.layout;
	const font = badgeFont(vm.chromeScale);
	const out: InkRect[] = [];
	const add = (x0: number, y0: number, x1: number, y1: number) => {
		const x = Math.max(0, x0 - INK_MARGIN);
		const right = Math.min(vm.width, x1 + INK_MARGIN);
		if (right > x) out.push({ x, y: y0 - INK_MARGIN, w: right - x, h: y1 - y0 + 2 * INK_MARGIN });
	};
	for (const p of vm.visiblePhrases) {
		const b = phraseBox(vm, p);
		if (!b) continue;
		if (vm.showRoleBadges) {
			const badge = roleBadge(vm, p, b, font);
			if (badge) add(badge.left, b.y, badge.left + badge.width, b.y + badge.height);
		}
		if (p.id === vm.editingCueId || b.x > vm.width || b.x + b.w < 0) continue;
		const family = (p.roleId !== undefined ? l.roleFont.get(p.roleId) : undefined) ?? 'sans-serif';
		const layout = phraseTextLayout(p, b.h, family, vm.forceBoldAll);
		const textW = Math.max(0, b.w - 8);
		for (const seg of layout.segments) {
			const k = ((seg.endFrac - seg.startFrac) * textW) / seg.totalWidth;
			if (seg.pieces.some((piece) => piece.naturalWidth > drawLimit(k, vm.dpr))) return null;
		}
		// Hatching and lock rings fill the box; text alone reaches only as high and low as its ink.
		const baseline = b.y + layout.baselineY;
		const whole = !layout.hasText || vm.lockRingById.has(p.id);
		const top = baseline - layout.inkAsc;
		const bottom = baseline + layout.inkDesc;
		add(b.x, whole ? Math.min(b.y, top) : top, b.x + b.w, whole ? Math.max(b.y + b.h, bottom) : bottom);
	}
	return out;
}
