// Paints one band tile of an export: the band's own drawing layers on a supersampled canvas,
// scaled back down. Needs no document, so the same code paints on the page and in the tile
// workers (tileWorkers.ts), which must give the same pixels.
import type { Phrase, ProjectDocument } from '../../document/types';
import { exportTileInk, paintExportTile } from '../../band/frame';
import type { InkRect } from '../../band/paintPhrases';
import { clampExportLaneScale, exportChromeScale, exportDeviceScale, isLightBackground } from '../../band/geometry';
import { buildBandLayout, type BandLayout } from '../../band/layout';
import { IntervalTree } from '../../band/intervalTree';
import { buildBandView, type BandView } from '../../band/view';
import { BandViewport } from '../../band/viewport';
import type { Appearance } from './geometry';

type Canvas = HTMLCanvasElement | OffscreenCanvas;
type Ctx2D = CanvasRenderingContext2D;

function makeCanvas(width: number, height: number): Canvas {
	if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
	const c = document.createElement('canvas');
	c.width = width;
	c.height = height;
	return c;
}

function context(canvas: Canvas): Ctx2D {
	const ctx = canvas.getContext('2d', { willReadFrequently: true }) as Ctx2D | null;
	if (!ctx) throw new Error('Contexte canvas 2D indisponible');
	return ctx;
}

const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const bool = (v: unknown, d: boolean) => (typeof v === 'boolean' ? v : d);

export function hiddenOf(visibility: Record<string, boolean> | undefined): Set<number> {
	const hidden = new Set<number>();
	for (const [k, v] of Object.entries(visibility ?? {})) if (v === false) hidden.add(Number(k));
	return hidden;
}

/** The phrases one export draws, laid out once for all its tiles. */
export interface BandPhrases {
	phrases: readonly Phrase[];
	hidden: Set<number>;
	laneScale: number;
	layout: BandLayout;
	index: IntervalTree<Phrase>;
}

export function layBandPhrases(project: ProjectDocument, phrases: readonly Phrase[], hidden: Set<number>, laneScale: number): BandPhrases {
	const tracks = project.timeline?.tracks ?? [];
	const layout = buildBandLayout({ phrases, tracks, roles: project.roles ?? [], loops: project.loops ?? [], laneScale, hiddenTracks: hidden });
	const index = new IntervalTree<Phrase>();
	index.buildFromItems(phrases.map((p) => ({ start: p.startTime, end: p.endTime, value: p })));
	return { phrases, hidden, laneScale, layout, index };
}

export const laneScaleOf = (ap: Appearance) => clampExportLaneScale(num(ap.previewLaneScale, 2));

export interface ViewArgs {
	project: ProjectDocument;
	appearance: Appearance;
	band: BandPhrases;
	width: number;
	height: number;
	scrollX: number;
	background: string;
	pixelsPerSecond: number;
	totalDuration: number;
}

export function viewFor(a: ViewArgs): BandView {
	const ap = a.appearance;
	const { phrases, hidden, laneScale, layout, index } = a.band;
	const project = a.project;
	const vp = new BandViewport({ pixelsPerSecond: a.pixelsPerSecond, width: a.width, height: a.height, totalDuration: a.totalDuration });
	vp.scrollOffset = a.scrollX;
	vp.recomputeVisibility();
	return buildBandView({
		vp,
		width: a.width,
		height: a.height,
		bgIsLight: isLightBackground(a.background),
		scale: laneScale,
		chromeScale: exportChromeScale(laneScale),
		fps: num(project.video?.source?.fps, 25),
		showTicks: bool(ap.previewShowTicks, false),
		tcOffsetSec: num(project.timeline?.startTimecodeOffset, 0),
		phrases,
		index,
		layout,
		loops: project.loops ?? [],
		bookmarks: project.bookmarks ?? [],
		bandMarkerStyle: ap.bandMarkerStyle,
		showLoops: bool(ap.previewShowLoops, false),
		showBookmarks: bool(ap.previewShowBookmarks, false),
		showRoleBadges: bool(ap.previewShowRoleBadge, true),
		roleBadgeMode: ap.previewRoleBadgeMode === 'always' ? 'always' : 'smart',
		showTrackNames: bool(ap.previewShowTrackNames, false),
		showWaveform: false,
		showPlayhead: false,
		forceBoldAll: project.export?.forceBoldAll === true,
		hiddenTracks: hidden
	});
}

/** What a tile shows outside its ink: the same in every column, painted by `paint` without the ink. */
export interface PlainColumns {
	paint: (ctx: Ctx2D, scale: number) => void;
	/** Where the ink is, in target pixels. */
	ink: readonly InkRect[];
	/** Whether `paint` starts by covering the whole canvas with an opaque colour. */
	opaque?: boolean;
}

/**
 * Paints `paint` at the target size width × height: on a canvas twice as large when that stays
 * drawable, scaled back down with high-quality smoothing; answers the RGBA bytes. With `plain`,
 * only the ink is painted and scaled at that size: every other column is a copy of one column
 * of a narrow strip painted and scaled the same way, which gives the same pixels.
 */
export function paintSupersampled(
	width: number,
	height: number,
	paint: (ctx: Ctx2D, scale: number) => void,
	scratch: CanvasPool = canvasPool(),
	plain?: PlainColumns
): Uint8ClampedArray {
	const ss = exportDeviceScale(width, height);
	if (plain && ss === 2 && width > PLAIN_STRIP) return paintAroundInk(width, height, ss, paint, plain, scratch);
	const bctx = paintOn(scratch(0, width * ss, height * ss), ss, paint);
	if (ss === 1) return bctx.getImageData(0, 0, width, height).data;
	const sctx = scratch(1, width, height);
	scaleDown(sctx, bctx.canvas, ss);
	return sctx.getImageData(0, 0, width, height).data;
}

function paintOn(ctx: Ctx2D, ss: number, paint: (ctx: Ctx2D, scale: number) => void): Ctx2D {
	ctx.save();
	try {
		paint(ctx, ss);
	} finally {
		ctx.restore();
	}
	return ctx;
}

interface PixelRect {
	x: number;
	y: number;
	w: number;
	h: number;
}

/** Draws `src`'s pixels of the target rectangle `r` (source scale `ss`, whole when absent) into `dst`, smoothed. */
function scaleDown(dst: Ctx2D, src: Canvas, ss: number, r?: PixelRect): void {
	dst.save();
	dst.imageSmoothingEnabled = true;
	dst.imageSmoothingQuality = 'high';
	if (r) dst.drawImage(src as CanvasImageSource, r.x * ss, r.y * ss, r.w * ss, r.h * ss, r.x, r.y, r.w, r.h);
	else dst.drawImage(src as CanvasImageSource, 0, 0, src.width / ss, src.height / ss);
	dst.restore();
}

// Target columns of the strip the plain columns are copied from; the copied column is in its
// middle, out of reach of the strip's edges.
const PLAIN_STRIP = 8;
// Target pixels around a rectangle that the smoothing reads (its filter spans two source
// pixels each side of a target pixel), and then some.
const FILTER_REACH = 2;

function pixelRectOf(r: InkRect, width: number, height: number, grow = 0): PixelRect {
	const x = Math.max(0, Math.floor(r.x) - grow);
	const y = Math.max(0, Math.floor(r.y) - grow);
	const right = Math.min(width, Math.ceil(r.x + r.w) + grow);
	const bottom = Math.min(height, Math.ceil(r.y + r.h) + grow);
	return { x, y, w: Math.max(0, right - x), h: Math.max(0, bottom - y) };
}

function paintAroundInk(width: number, height: number, ss: number, paint: (ctx: Ctx2D, scale: number) => void, plain: PlainColumns, scratch: CanvasPool): Uint8ClampedArray {
	const strip = paintOn(scratch(2, PLAIN_STRIP * ss, height * ss), ss, plain.paint);
	const stripOut = scratch(3, PLAIN_STRIP, height);
	scaleDown(stripOut, strip.canvas, ss);
	const column = new Uint32Array(stripOut.getImageData(PLAIN_STRIP / 2, 0, 1, height).data.buffer);

	// Every pixel outside the ink rectangles is written from the column below, so the result
	// canvas needs no clearing; inside them it is cleared and drawn.
	const out = scratch(1, width, height, false);
	const rects = plain.ink.map((r) => pixelRectOf(r, width, height)).filter((r) => r.w > 0 && r.h > 0);
	if (rects.length > 0) {
		// The tile is painted whole (a clip would change how its edges are smoothed), but only
		// the ink and what its smoothing reads is scaled down. An opaque background covers
		// what the kept canvas held.
		const big = paintOn(scratch(0, width * ss, height * ss, !plain.opaque), ss, paint);
		for (const r of rects) {
			out.save();
			out.beginPath();
			out.rect(r.x, r.y, r.w, r.h);
			out.clip();
			out.clearRect(r.x, r.y, r.w, r.h);
			scaleDown(out, big.canvas, ss, pixelRectOf(r, width, height, FILTER_REACH));
			out.restore();
		}
	}
	const px = out.getImageData(0, 0, width, height).data;
	fillPlainColumns(new Uint32Array(px.buffer, px.byteOffset, width * height), width, height, column, rects);
	return px;
}

/** Writes each row's plain pixel everywhere on that row outside the rectangles. */
function fillPlainColumns(pixels: Uint32Array, width: number, height: number, column: Uint32Array, rects: readonly PixelRect[]): void {
	for (let y = 0; y < height; y++) {
		const spans = rects.filter((r) => r.y <= y && y < r.y + r.h).sort((a, b) => a.x - b.x);
		const row = y * width;
		let x = 0;
		for (const r of spans) {
			if (r.x > x) pixels.fill(column[y], row + x, row + r.x);
			x = Math.max(x, r.x + r.w);
		}
		if (x < width) pixels.fill(column[y], row + x, row + width);
	}
}

/** A canvas of the size asked for in one of the pool's slots, cleared unless told otherwise. */
export type CanvasPool = (slot: number, width: number, height: number, clear?: boolean) => Ctx2D;

// One export's canvases, kept from tile to tile: its tiles are the same size, and a fresh canvas
// of tens of megabytes per tile costs more than clearing the kept one.
function canvasPool(): CanvasPool {
	const kept = new Map<number, { ctx: Ctx2D; width: number; height: number }>();
	return (slot, width, height, clear = true) => {
		const k = kept.get(slot);
		if (k && k.width === width && k.height === height) {
			k.ctx.setTransform(1, 0, 0, 1, 0, 0);
			if (clear) k.ctx.clearRect(0, 0, width, height);
			return k.ctx;
		}
		const ctx = context(makeCanvas(width, height));
		kept.set(slot, { ctx, width, height });
		return ctx;
	};
}

/** What every tile of one run shares. */
export interface TileScene {
	project: ProjectDocument;
	/** The phrases the run draws (hidden tracks' ones are left out here). */
	phrases: readonly Phrase[];
	trackVisibility: Record<string, boolean>;
	appearance: Appearance;
	pixelsPerSecond: number;
	totalDuration: number;
}

/** One tile, its colours already resolved to what a canvas reads. */
export interface TilePaint {
	scrollX: number;
	width: number;
	height: number;
	/** The background, for the band's contrast choices. */
	background: string;
	/** What the canvas is filled with first (the background, or transparent). */
	fill: string;
	density: number;
	/** False paints every column (the reference the copied plain columns must match). */
	copyPlainColumns: boolean;
}

/** A painter of tiles keeping its canvases and the laid-out phrases from one tile to the next. */
export function createTilePainter(): (scene: TileScene, tile: TilePaint) => Uint8ClampedArray {
	const canvases = canvasPool();
	let laid: { source: readonly Phrase[]; visibility: Record<string, boolean>; band: BandPhrases } | null = null;
	const bandFor = (scene: TileScene, laneScale: number): BandPhrases => {
		const { phrases: source, trackVisibility: visibility } = scene;
		if (laid && laid.source === source && laid.visibility === visibility && laid.band.laneScale === laneScale) return laid.band;
		const hidden = hiddenOf(visibility);
		const phrases = source.filter((p) => !hidden.has(Number(p.trackId)));
		laid = { source, visibility, band: layBandPhrases(scene.project, phrases, hidden, laneScale) };
		return laid.band;
	};
	return (scene, t) => {
		const ap = scene.appearance;
		const band = bandFor(scene, laneScaleOf(ap));
		const d = Math.max(1, Math.round(t.density));
		const vm = viewFor({
			project: scene.project,
			appearance: ap,
			band,
			width: t.width,
			height: t.height,
			scrollX: t.scrollX,
			background: t.background,
			pixelsPerSecond: scene.pixelsPerSecond,
			totalDuration: scene.totalDuration
		});
		const painter = (view: BandView) => (ctx: Ctx2D, ss: number) => {
			ctx.scale(d * ss, d * ss);
			paintExportTile(ctx, view, t.fill, false);
		};
		const ink = t.copyPlainColumns ? exportTileInk(vm) : null;
		const plain = ink && {
			paint: painter({ ...vm, visiblePhrases: [] }),
			ink: ink.map((r) => ({ x: r.x * d, y: r.y * d, w: r.w * d, h: r.h * d })),
			opaque: /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(t.fill.trim())
		};
		return paintSupersampled(t.width * d, t.height * d, painter(vm), canvases, plain ?? undefined);
	};
}
