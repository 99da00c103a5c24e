// Paints the rhythm band off screen for the exports, tile by tile, with the band's own drawing
// layers set up from the export appearance, on a snapshot of the project taken at the start.
// The tiles of a run are painted in worker threads when the platform has them, else here.
import type { ProjectDocument } from '../../document/types';
import { paintSidebar } from '../../band/frame';
import { exportAppearance } from '../exportSettings';
import { resolveCssColors } from './colors';
import { exportBandLayout, exportPixelsPerSecond, sourceDuration, timelineDuration, type Appearance } from './geometry';
import { fontsSettled } from './fonts';
import { createTilePainter, hiddenOf, layBandPhrases, laneScaleOf, paintSupersampled, viewFor, type TilePaint, type TileScene } from './tilePaint';
import { loadedPageFonts } from './pageFonts';
import { openTileWorkers, tileWorkerCount, type TileWorkerLike } from './tileWorkers';
import type { CaptureSurface, SidebarRequest, TilePainting, TileRequest } from './tiles';

export interface SurfaceOptions {
	/** False paints every column of a tile (the reference the copied plain columns must match). */
	copyPlainColumns?: boolean;
	/** How many worker threads paint a run's tiles; 0 paints them here. Default: from the processors. */
	workers?: number;
	/** Makes a worker (tests); null when the platform has none. */
	createWorker?: () => TileWorkerLike | null;
}

const durationOf = (project: ProjectDocument) => Math.max(1, timelineDuration(project), sourceDuration(project));

export function getVideoCaptureSurface(
	snapshot: ProjectDocument | null | undefined,
	trackVisibility: Record<string, boolean> = {},
	appearance: () => Appearance = () => exportAppearance() as Appearance,
	options: SurfaceOptions = {}
): CaptureSurface & { mountVideo(): void; unmountVideo(): void } {
	if (!snapshot) throw new Error('getVideoCaptureSurface: canvas export requires a project snapshot');
	const project = snapshot;
	const copyPlainColumns = options.copyPlainColumns !== false;
	// One painter for the surface: the tiles of one export draw the same phrases, laid out once.
	const paintHere = createTilePainter();
	const sceneOf = (job: TileRequest['job']): TileScene => {
		const ap = appearance();
		return {
			project,
			phrases: job?.phrases ?? project.phrases ?? [],
			trackVisibility: job?.trackVisibility ?? trackVisibility,
			appearance: ap,
			pixelsPerSecond: exportPixelsPerSecond(ap),
			totalDuration: durationOf(project)
		};
	};
	const tileOf = (req: TileRequest): TilePaint => {
		const background = resolveCssColors(req.background);
		return {
			scrollX: req.scrollX,
			width: req.width,
			height: req.height,
			background,
			fill: req.transparent ? 'rgba(0, 0, 0, 0)' : background,
			density: req.density,
			copyPlainColumns
		};
	};
	return {
		async extractTile(req: TileRequest) {
			await fontsSettled();
			return paintHere(sceneOf(req.job), tileOf(req));
		},
		async openTilePainting(job: TileRequest['job']): Promise<TilePainting | null> {
			const count = options.workers ?? tileWorkerCount(globalThis.navigator?.hardwareConcurrency);
			if (!(count > 0)) return null;
			await fontsSettled();
			const painters = await openTileWorkers(sceneOf(job), loadedPageFonts(), count, options.createWorker);
			if (!painters) return null;
			return {
				size: painters.size,
				extractTile: (req) => painters.paint(tileOf(req)),
				close: () => painters.close()
			};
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
			const band = layBandPhrases(req.project, [], hidden, laneScaleOf(ap));
			const vm = viewFor({
				project: req.project,
				appearance: { ...ap, previewShowTicks: req.showTicks },
				band,
				width: w,
				height: h,
				scrollX: 0,
				background,
				pixelsPerSecond: exportPixelsPerSecond(ap),
				totalDuration: durationOf(req.project)
			});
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
