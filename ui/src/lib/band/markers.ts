// Loops and shot bookmarks over the band: guide lines under the phrases,
// labels (chips, or crosses and two-line labels in "pro") over them, and the
// hit rectangles the band's gestures test first.
import type { Bookmark, Loop } from '$lib/document/types';
import { formatTimecode } from '$lib/document/timecode';
import { markerInk, markerLabelParts, markerReach, SELECTION_COLOR, type MarkerStyle } from './markerStyle';
import { roundRectPath } from './geometry';
import { bookmarkTime, loopSpan, type BandView } from './view';

type Ctx = CanvasRenderingContext2D;
export type MarkerPass = 'guides' | 'labels' | 'all';

const CHIP_FONT_FAMILIES = '"DM Mono", monospace';
const BOOKMARK_FAMILIES = '"DM Mono", "Fira Mono", monospace';

export interface Rect {
	x: number;
	y: number;
	w: number;
	h: number;
}

export interface MarkerTarget {
	kind: 'loop' | 'bookmark';
	id: string;
	edge?: 'start' | 'end';
}

export interface MarkerHitRect {
	rect: Rect;
	target: MarkerTarget;
}

/** Chip width of a label within `room` pixels (0 when nothing fits). */
export function chipWidth(text: string, room: number, c: number): number {
	return Math.min(Math.max(30 * c, (text.length * 6.6 + 18) * c), 190 * c, Math.max(0, room - 12 * c));
}

export interface LoopGeometry {
	x: number;
	right: number;
	w: number;
	center: number;
	lineTop: number;
	text: string;
	side: 'left' | 'right';
	proTextX: number;
	number: string;
	timecode: string;
	chip: Rect;
	labelRect: Rect;
}

export function loopGeometry(vm: BandView, loop: Loop, style = vm.bandMarkerStyle.loops): LoopGeometry {
	const c = vm.chromeScale;
	const { start, end } = loopSpan(loop, vm.loopDrag);
	const x = vm.vp.timeToX(start);
	const right = vm.vp.timeToX(end);
	const w = Math.max(1, right - x);
	const lane = vm.layout.loopLaneMap.get(loop.id) ?? 0;
	const mode = vm.bandMarkerStyle.mode;
	const header = vm.bandMarkerStyle.placement === 'header';
	const lineTop = header ? vm.loopBandTop + 2 * c + lane * 24 * c : vm.tracksTop;
	let center: number;
	if (header) center = Math.min(vm.height - 10 * c, lineTop + 10 * c);
	else if (mode === 'pro') center = Math.min(vm.height - 12 * c, (vm.tracksTop + vm.height) / 2 + lane * 24 * c);
	else center = (vm.firstRoleBadgeTop || vm.tracksTop + 6 * c) + lane * 24 * c + 10 * c;
	const side = start * vm.vp.pixelsPerSecond < (112 + 14) * c ? 'right' : 'left';
	const proTextX = side === 'left' ? x - 14 * c : x + 14 * c;
	const parts = markerLabelParts(style, { prefix: 'B', number: loop.autoNumber, label: loop.label, time: start, fps: vm.fps, offset: vm.tcOffsetSec });
	const text = [parts.number, parts.label, parts.timecode].filter((s) => s !== '').join(' · ');
	const number = [parts.number, parts.label].filter((s) => s !== '').join(' · ');
	const timecode = style.showTimecode ? formatTimecode(start, vm.tcOffsetSec, vm.fps) : '';
	const chip = { x: x + 6 * c, y: center - 10 * c, w: chipWidth(text, w, c), h: 20 * c };
	let labelRect = chip;
	if (mode === 'pro') {
		const L = Math.min(112 * c, Math.max(number.length * 6.6, timecode.length * 5.4) * c + 2 * c);
		labelRect = { x: side === 'left' ? proTextX - L : proTextX, y: center - 13 * c, w: L, h: 26 * c };
	}
	return { x, right, w, center, lineTop, text, side, proTextX, number, timecode, chip, labelRect };
}

function strokeGuide(ctx: Ctx, s: MarkerStyle, c: number, x: number, y0: number, y1: number, d: 1 | -1, available: number): void {
	ctx.lineWidth = s.width * c;
	ctx.lineCap = 'butt';
	ctx.beginPath();
	ctx.moveTo(x, y0);
	ctx.lineTo(x, y1);
	const offset = (s.width + 2) * c;
	if (s.line === 'double' && available >= 2 * offset) {
		ctx.moveTo(x + d * offset, y0);
		ctx.lineTo(x + d * offset, y1);
	}
	ctx.stroke();
}

function paintChip(ctx: Ctx, vm: BandView, r: Rect, text: string, ink: string, border: string): void {
	const c = vm.chromeScale;
	const light = vm.theme.bgIsLight;
	ctx.fillStyle = light ? 'rgba(255,255,255,0.94)' : 'rgba(22,20,31,0.96)';
	roundRectPath(ctx, r.x, r.y, r.w, r.h, 4 * c);
	ctx.fill();
	ctx.strokeStyle = border;
	ctx.lineWidth = 1 * c;
	ctx.stroke();
	ctx.fillStyle = ink;
	roundRectPath(ctx, r.x, r.y + 5 * c, 2 * c, 10 * c, c);
	ctx.fill();
	ctx.save();
	ctx.beginPath();
	ctx.rect(r.x, r.y, Math.max(0, r.w - 15 * c) + 9 * c, r.h);
	ctx.clip();
	ctx.font = `500 ${11 * c}px ${CHIP_FONT_FAMILIES}`;
	ctx.fillStyle = light ? '#191919' : '#e8e5dd';
	ctx.fillText(text, r.x + 9 * c, r.y + r.h / 2);
	ctx.restore();
}

function withAlpha(color: string, alpha: number): string {
	const m = /^#([0-9a-f]{6})$/i.exec(color);
	if (!m) return color;
	const n = parseInt(m[1], 16);
	return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

function bookmarkRoom(vm: BandView, b: Bookmark, x: number): number {
	const next = vm.bookmarkNextTimes.get(b.id);
	return next === null || next === undefined ? vm.width - x : vm.vp.timeToX(next) - x;
}

function paintBookmarks(ctx: Ctx, vm: BandView, which: MarkerPass): void {
	if (!vm.showBookmarks) return;
	const c = vm.chromeScale;
	const s = vm.bandMarkerStyle.shots;
	const header = vm.bandMarkerStyle.placement === 'header';
	const ink = markerInk(s, vm.theme.bgIsLight);
	const reach = markerReach(s);
	for (const b of vm.visibleBookmarks) {
		const x = vm.vp.timeToX(bookmarkTime(b, vm.bookmarkDrag));
		const top = header ? vm.bookmarkBandTop : vm.tracksTop;
		const selected = vm.selectedBookmarkIds.has(b.id);
		const dragged = vm.bookmarkDrag?.id === b.id;
		const alpha = (vm.hoveredBookmarkId === b.id ? 1 : s.opacity) * (dragged ? 0.85 : 1);
		const stroke = selected ? SELECTION_COLOR : withAlpha(ink, alpha);
		ctx.strokeStyle = stroke;
		if (which !== 'labels') strokeGuide(ctx, s, c, x, top, vm.height, -1, Infinity);
		if (which === 'guides') continue;
		const text = vm.bookmarkLabels.get(b.id) ?? '';
		if (text === '') continue;
		const room = bookmarkRoom(vm, b, x);
		if (vm.bandMarkerStyle.mode === 'pro') {
			const w = Math.min(190 * c, room - 10 * c - reach * c);
			if (!(w > 0)) continue;
			ctx.save();
			ctx.beginPath();
			ctx.rect(x + 10 * c, top, w, 14 * c);
			ctx.clip();
			ctx.font = `${10 * Math.max(1, c)}px ${BOOKMARK_FAMILIES}`;
			ctx.fillStyle = stroke;
			ctx.fillText(text, x + 10 * c, top + 7 * c);
			ctx.restore();
		} else {
			const chipTop = header ? vm.bookmarkBandTop + 2 * c : vm.firstRoleBadgeTop || vm.tracksTop + 6 * c;
			const w = chipWidth(text, room - (reach - 6) * c, c);
			if (!(w > 0)) continue;
			const border = selected ? SELECTION_COLOR : withAlpha(ink, vm.hoveredBookmarkId === b.id ? 0.9 : 0.3);
			paintChip(ctx, vm, { x: x + 6 * c, y: chipTop, w, h: 20 * c }, text, ink, border);
		}
	}
}

function paintLoops(ctx: Ctx, vm: BandView, which: MarkerPass): void {
	if (!vm.showLoops) return;
	const c = vm.chromeScale;
	const s = vm.bandMarkerStyle.loops;
	const pro = vm.bandMarkerStyle.mode === 'pro';
	const ink = markerInk(s, vm.theme.bgIsLight);
	const drawn = new Set<string>();
	for (const loop of vm.visibleLoops) {
		const g = loopGeometry(vm, loop, s);
		const selected = vm.selectedLoopIds.has(loop.id);
		const strong = vm.activeLoopId === loop.id || vm.hoveredLoopId === loop.id;
		const stroke = selected ? SELECTION_COLOR : withAlpha(ink, strong ? 1 : s.opacity);
		ctx.strokeStyle = stroke;
		const edges: [number, 1 | -1][] = [
			[g.x, 1],
			[g.right, -1]
		];
		for (const [ex, d] of edges) {
			const key = `${Math.round(ex * 100)}|${Math.round(g.center * 100)}`;
			if (drawn.has(key) && !selected && !strong) continue;
			drawn.add(key);
			const pull = pro ? 0 : (s.width * c) / 2;
			if (which !== 'labels') {
				ctx.strokeStyle = stroke;
				strokeGuide(ctx, s, c, ex, g.lineTop + pull, vm.height - pull, d, g.w);
			}
			if (which === 'guides') continue;
			ctx.strokeStyle = stroke;
			ctx.lineWidth = s.width * c;
			ctx.lineCap = 'round';
			ctx.beginPath();
			if (pro) {
				const h = 10 * c;
				ctx.moveTo(ex - h, g.center - h);
				ctx.lineTo(ex + h, g.center + h);
				ctx.moveTo(ex + h, g.center - h);
				ctx.lineTo(ex - h, g.center + h);
			} else {
				const serif = Math.min(10 * c, g.w / 3) * d;
				ctx.moveTo(ex, g.lineTop + pull);
				ctx.lineTo(ex + serif, g.lineTop + pull);
				ctx.moveTo(ex, vm.height - pull);
				ctx.lineTo(ex + serif, vm.height - pull);
			}
			ctx.stroke();
		}
		if (which === 'guides') continue;
		if (pro) {
			const r = g.labelRect;
			ctx.save();
			ctx.beginPath();
			ctx.rect(r.x, r.y, r.w, r.h);
			ctx.clip();
			ctx.textAlign = g.side === 'left' ? 'right' : 'left';
			ctx.fillStyle = ink;
			ctx.font = `${11 * c}px ${CHIP_FONT_FAMILIES}`;
			if (g.number) ctx.fillText(g.number, g.proTextX, g.center - 6 * c);
			ctx.font = `${9 * c}px ${CHIP_FONT_FAMILIES}`;
			if (g.timecode) ctx.fillText(g.timecode, g.proTextX, g.center + 7 * c);
			ctx.restore();
		} else if (g.text && g.chip.w > 0) {
			const border = selected ? SELECTION_COLOR : withAlpha(ink, strong ? 0.9 : 0.3);
			paintChip(ctx, vm, g.chip, g.text, ink, border);
		}
	}
}

export function paintMarkers(ctx: Ctx, vm: BandView, which: MarkerPass = 'all'): void {
	ctx.save();
	ctx.textBaseline = 'middle';
	ctx.textAlign = 'left';
	(ctx as Ctx & { letterSpacing?: string }).letterSpacing = '0px';
	paintBookmarks(ctx, vm, which);
	paintLoops(ctx, vm, which);
	ctx.restore();
}

export function markerHitRects(vm: BandView): MarkerHitRect[] {
	const c = vm.chromeScale;
	const out: MarkerHitRect[] = [];
	const pro = vm.bandMarkerStyle.mode === 'pro';
	if (vm.showLoops) {
		for (const loop of vm.visibleLoops) {
			const g = loopGeometry(vm, loop);
			const target = { kind: 'loop' as const, id: loop.id };
			if (g.text) out.push({ rect: g.labelRect, target });
			if (pro) out.push({ rect: { x: g.x - 12 * c, y: g.center - 12 * c, w: 24 * c, h: 24 * c }, target });
			const h = vm.height - g.lineTop;
			out.push({ rect: { x: g.x - 6 * c, y: g.lineTop, w: 12 * c, h }, target: { ...target, edge: 'start' } });
			out.push({ rect: { x: g.right - 6 * c, y: g.lineTop, w: 12 * c, h }, target: { ...target, edge: 'end' } });
		}
	}
	if (vm.showBookmarks) {
		const s = vm.bandMarkerStyle.shots;
		const header = vm.bandMarkerStyle.placement === 'header';
		const reach = markerReach(s);
		for (const b of vm.visibleBookmarks) {
			const x = vm.vp.timeToX(bookmarkTime(b, vm.bookmarkDrag));
			const top = header ? vm.bookmarkBandTop : vm.tracksTop;
			const target = { kind: 'bookmark' as const, id: b.id };
			const text = vm.bookmarkLabels.get(b.id) ?? '';
			if (!pro && text) {
				const w = chipWidth(text, bookmarkRoom(vm, b, x) - (reach - 6) * c, c);
				const chipTop = header ? vm.bookmarkBandTop + 2 * c : vm.firstRoleBadgeTop || vm.tracksTop + 6 * c;
				if (w > 0) out.push({ rect: { x: x + 6 * c, y: chipTop, w, h: 20 * c }, target });
			}
			out.push({ rect: { x: x - 6 * c, y: top, w: 12 * c, h: vm.height - top }, target });
		}
	}
	return out;
}

export function markerAt(rects: readonly MarkerHitRect[], x: number, y: number): MarkerTarget | null {
	for (const r of rects) {
		if (x >= r.rect.x && x <= r.rect.x + r.rect.w && y >= r.rect.y && y <= r.rect.y + r.rect.h) return r.target;
	}
	return null;
}
