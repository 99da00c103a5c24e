// The band pixels of one run, tile by tile: painted by the capture surface, sent as raw bodies,
// never assembled here.
import type { ProjectDocument } from '../../document/types';
import { exportBackend } from './backend';
import { TILE_WIDTH, type BandGeometry } from './geometry';
import type { ExportJob } from './plan';
import { fontsSettled } from './fonts';

export interface TileRequest {
	scrollX: number;
	width: number;
	height: number;
	background: string;
	density: number;
	job: Pick<ExportJob, 'phrases' | 'trackVisibility'> | null;
	transparent?: boolean;
}

export interface SidebarRequest {
	project: ProjectDocument;
	background: string;
	showTicks: boolean;
	density: number;
	trackVisibility: Record<string, boolean>;
}

type Pixels = Uint8Array | Uint8ClampedArray;

/** Painters of one run's tiles that work on several at once (worker threads); closed by the caller. */
export interface TilePainting {
	/** How many tiles they paint at once. */
	readonly size: number;
	extractTile(req: TileRequest): Promise<Pixels>;
	close(): void;
}

/** Paints the band off screen (see captureSurface.ts). */
export interface CaptureSurface {
	extractTile(req: TileRequest): Promise<Pixels>;
	/** Painters for the tiles of a run, or null (absent too) to paint them one by one with `extractTile`. */
	openTilePainting?(job: TileRequest['job']): Promise<TilePainting | null>;
	extractSidebarPixels(req: SidebarRequest): Promise<Uint8Array | Uint8ClampedArray | null>;
	getBandHeight(project: ProjectDocument): number;
	getPixelsPerSecond(): number;
}

export interface TileEvents {
	cancelled(): boolean;
	onPrerenderProgress?(done: number, total: number): void;
	onBandTile?(tile: { x: number; width: number; pixels: Uint8Array | Uint8ClampedArray; pixelWidth: number; pixelHeight: number }): void;
}

export const CANCELLED = 'cancelled';

/** Writes one tile body (start column and width as u32 little-endian, then the pixels) into `scratch`; answers its length. */
function packTile(scratch: Uint8Array, x: number, width: number, density: number, rows: number, pixels: Uint8Array | Uint8ClampedArray): number {
	const expected = width * density * rows * 4;
	if (pixels.length < expected) throw new Error(`Tuile incomplète: ${pixels.length} octets, ${expected} attendus`);
	const needed = 8 + expected;
	if (scratch.length < needed) throw new Error(`scratchBuffer trop petit: ${scratch.length} octets, ${needed} requis`);
	const view = new DataView(scratch.buffer, scratch.byteOffset, 8);
	view.setUint32(0, x * density, true);
	view.setUint32(4, width * density, true);
	scratch.set(pixels.subarray(0, expected), 8);
	return needed;
}

/** One tile of a run, with its pixels. */
export interface PaintedTile {
	x: number;
	width: number;
	pixels: Pixels;
}

/**
 * The tiles of `geometry`'s range in order. With painters, several are asked ahead (two per
 * painter, so none waits for its next tile) and handed over in order; the painters are closed
 * when the run ends, however it ends. Stops with CANCELLED between tiles once `cancelled`.
 */
export async function* paintTiles(
	surface: CaptureSurface,
	geometry: Pick<BandGeometry, 'rangeStart' | 'rangeEnd' | 'bandHeight' | 'backgroundColor'>,
	density: number,
	job: TileRequest['job'],
	cancelled: () => boolean
): AsyncGenerator<PaintedTile> {
	if (cancelled()) throw new Error(CANCELLED);
	// Painters that cannot be had leave the tiles to the page.
	const painting = (await surface.openTilePainting?.(job).catch(() => null)) ?? null;
	const extract = painting ? (req: TileRequest) => painting.extractTile(req) : (req: TileRequest) => surface.extractTile(req);
	const ahead = painting ? painting.size * 2 : 1;
	const queue: { x: number; width: number; pixels: Promise<Pixels> }[] = [];
	let next = geometry.rangeStart;
	try {
		for (;;) {
			if (cancelled()) throw new Error(CANCELLED);
			while (queue.length < ahead && next < geometry.rangeEnd) {
				const x = next;
				const width = Math.min(TILE_WIDTH, geometry.rangeEnd - x);
				next += TILE_WIDTH;
				const pixels = extract({ scrollX: x, width, height: geometry.bandHeight, background: geometry.backgroundColor, density, job });
				// A tile left behind by a cancel or a failure must not surface as unhandled.
				pixels.catch(() => {});
				queue.push({ x, width, pixels });
			}
			const head = queue.shift();
			if (!head) return;
			yield { x: head.x, width: head.width, pixels: await head.pixels };
		}
	} finally {
		painting?.close();
	}
}

export async function streamTiles(
	surface: CaptureSurface,
	geometry: BandGeometry,
	density: number,
	job: ExportJob,
	events: TileEvents
): Promise<void> {
	await fontsSettled();
	const total = geometry.totalTiles;
	events.onPrerenderProgress?.(0, total);
	const rows = geometry.bandHeight * density;
	const scratch = new Uint8Array(8 + TILE_WIDTH * density * rows * 4);
	let sent = 0;
	for await (const tile of paintTiles(surface, geometry, density, job, events.cancelled)) {
		const { x, width, pixels } = tile;
		events.onBandTile?.({ x: x - geometry.rangeStart, width, pixels, pixelWidth: width * density, pixelHeight: rows });
		const length = packTile(scratch, x, width, density, rows, pixels);
		await exportBackend.appendTile(scratch.subarray(0, length));
		sent += 1;
		events.onPrerenderProgress?.(sent, total);
	}
	if (sent === 0) throw new Error("Le pre-rendu de la bande rythmo n'a produit aucune tuile.");
}
