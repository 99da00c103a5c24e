// Paints the rhythm band off screen for the exports, tile by tile, with the band's own drawing
// layers set up from the export appearance, on a snapshot of the project taken at the start.
import type { Phrase, ProjectDocument } from '../../document/types';
import { paintExportTile, paintSidebar } from '../../band/frame';
import { clampExportLaneScale, exportChromeScale, exportDeviceScale, isLightBackground } from '../../band/geometry';
import { buildBandLayout } from '../../band/layout';
import { IntervalTree } from '../../band/intervalTree';
import { buildBandView, type BandView } from '../../band/view';
import { BandViewport } from '../../band/viewport';
import { exportAppearance } from '../exportSettings';
import { resolveCssColors } from './colors';
import { exportBandLayout, exportPixelsPerSecond, sourceDuration, timelineDuration, type Appearance } from './geometry';
import { fontsSettled } from './ports';
import type { CaptureSurface, SidebarRequest, TileRequest } from './tiles';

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

function hiddenOf(visibility: Record<string, boolean> | undefined): Set<number> {
	const hidden = new Set<number>();
	for (const [k, v] of Object.entries(visibility ?? {})) if (v === false) hidden.add(Number(k));
	return hidden;
}

interface ViewArgs {
	project: ProjectDocument;
	appearance: Appearance;
	phrases: readonly Phrase[];
	hidden: Set<number>;
	width: number;
	height: number;
	scrollX: number;
	background: string;
}

function viewFor(a: ViewArgs): BandView {
	const ap = a.appearance;
	const laneScale = clampExportLaneScale(num(ap.previewLaneScale, 2));
	const pps = exportPixelsPerSecond(ap);
	const project = a.project;
	const totalDuration = Math.max(1, timelineDuration(project), sourceDuration(project));
	const vp = new BandViewport({ pixelsPerSecond: pps, width: a.width, height: a.height, totalDuration });
	vp.scrollOffset = a.scrollX;
	vp.recomputeVisibility();
	const tracks = project.timeline?.tracks ?? [];
	const layout = buildBandLayout({ phrases: a.phrases, tracks, roles: project.roles ?? [], loops: project.loops ?? [], laneScale, hiddenTracks: a.hidden });
	const index = new IntervalTree<Phrase>();
	index.buildFromItems(a.phrases.map((p) => ({ start: p.startTime, end: p.endTime, value: p })));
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
		phrases: a.phrases,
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
		hiddenTracks: a.hidden
	});
}

/**
 * Paints `paint` at the target size width × height: on a canvas twice as large when that stays
 * drawable, scaled back down with high-quality smoothing; answers the RGBA bytes.
 */
export function paintSupersampled(
	width: number,
	height: number,
	paint: (ctx: Ctx2D, scale: number) => void,
	scratch: CanvasPool = canvasPool()
): Uint8ClampedArray {
	const ss = exportDeviceScale(width, height);
	const bctx = scratch(0, width * ss, height * ss);
	bctx.save();
	try {
		paint(bctx, ss);
	} finally {
		bctx.restore();
	}
	if (ss === 1) return bctx.getImageData(0, 0, width, height).data;
	const sctx = scratch(1, width, height);
	sctx.save();
	sctx.imageSmoothingEnabled = true;
	sctx.imageSmoothingQuality = 'high';
	sctx.drawImage(bctx.canvas as CanvasImageSource, 0, 0, width, height);
	sctx.restore();
	return sctx.getImageData(0, 0, width, height).data;
}

/** A cleared canvas of the size asked for, in one of two slots (the large one and the result). */
type CanvasPool = (slot: 0 | 1, width: number, height: number) => Ctx2D;

// One export's canvases, kept from tile to tile: its tiles are the same size, and a fresh canvas
// of tens of megabytes per tile costs more than clearing the kept one. They go with the surface.
function canvasPool(): CanvasPool {
	const kept: Array<{ ctx: Ctx2D; width: number; height: number } | null> = [null, null];
	return (slot, width, height) => {
		const k = kept[slot];
		if (k && k.width === width && k.height === height) {
			k.ctx.setTransform(1, 0, 0, 1, 0, 0);
			k.ctx.clearRect(0, 0, width, height);
			return k.ctx;
		}
		const ctx = context(makeCanvas(width, height));
		kept[slot] = { ctx, width, height };
		return ctx;
	};
}

export function getVideoCaptureSurface(
	snapshot: ProjectDocument | null | undefined,
	trackVisibility: Record<string, boolean> = {},
	appearance: () => Appearance = () => exportAppearance() as Appearance
): CaptureSurface & { mountVideo(): void; unmountVideo(): void } {
	if (!snapshot) throw new Error('getVideoCaptureSurface: canvas export requires a project snapshot');
	const project = snapshot;
	const canvases = canvasPool();
	return {
		async extractTile(req: TileRequest) {
			await fontsSettled();
			const visibility = req.job?.trackVisibility ?? trackVisibility;
			const hidden = hiddenOf(visibility);
			const phrases = (req.job?.phrases ?? project.phrases ?? []).filter((p) => !hidden.has(Number(p.trackId)));
			const background = resolveCssColors(req.background);
			const d = Math.max(1, Math.round(req.density));
			const vm = viewFor({ project, appearance: appearance(), phrases, hidden, width: req.width, height: req.height, scrollX: req.scrollX, background });
			return paintSupersampled(
				req.width * d,
				req.height * d,
				(ctx, ss) => {
					ctx.scale(d * ss, d * ss);
					paintExportTile(ctx, vm, req.transparent ? 'rgba(0, 0, 0, 0)' : background, false);
				},
				canvases
			);
		},
		async extractSidebarPixels(req: SidebarRequest) {
			const ap = appearance();
			const layout = exportBandLayout(req.project, ap, { trackVisibility: req.trackVisibility });
			if (!(layout.sidebarWidth > 0)) return null;
			await fontsSettled();
			const hidden = hiddenOf(req.trackVisibility);
			const background = resolveCssColors(req.background);
			const w = layout.sidebarWidth;
			const h = layout.totalContentHeight;
			const d = Math.max(1, Math.round(req.density));
			const vm = viewFor({ project: req.project, appearance: { ...ap, previewShowTicks: req.showTicks }, phrases: [], hidden, width: w, height: h, scrollX: 0, background });
			return paintSupersampled(w * d, h * d, (ctx, ss) => {
				ctx.scale(d * ss, d * ss);
				paintSidebar(ctx, { ...vm, showTrackNames: true }, { width: w, tracks: req.project.timeline?.tracks ?? [], background });
			});
		},
		getBandHeight: (p: ProjectDocument) => exportBandLayout(p, appearance()).totalContentHeight,
		getPixelsPerSecond: () => exportPixelsPerSecond(appearance()),
		mountVideo() {},
		unmountVideo() {}
	};
}
