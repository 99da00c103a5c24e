// What the end-to-end tests and benchmarks call of the export module from the web view (only
// under automation): one band tile of the open project, and a range export run in the background.
import { get } from 'svelte/store';
import { exposeToAutomation } from '../automation';
import { currentProject } from '../state/project';
import { exportAppearance, globalExportSettings, includeAudio, setLastOutputFolder, updateLastUsedOptions } from './exportSettings';
import { bandExportRequest } from './requests';
import { getVideoCaptureSurface } from './engine/captureSurface';
import { exportBackend } from './engine/backend';
import { TILE_WIDTH } from './engine/geometry';
import { paintTiles, type CaptureSurface } from './engine/tiles';
import { cancelBackgroundVideoExport, startBackgroundVideoExport } from './job/background';
import { exportHistory } from './job/history';
import { videoExportJob } from './job/videoExportJob';

/** Paints the tiles of columns [from, to) as a run does; answers their pixels, the time and how many workers painted. */
async function paintRun(surface: CaptureSurface, from: number, to: number, height: number, density: number, background: string) {
	let painters = 0;
	const open = surface.openTilePainting?.bind(surface);
	const counted: CaptureSurface = {
		...surface,
		openTilePainting: open
			? async (job) => {
					const p = await open(job);
					painters = p?.size ?? 0;
					return p;
				}
			: undefined
	};
	const started = performance.now();
	const tiles: Array<Uint8Array | Uint8ClampedArray> = [];
	for await (const t of paintTiles(counted, { rangeStart: from, rangeEnd: to, bandHeight: height, backgroundColor: background }, density, null, () => false)) tiles.push(t.pixels);
	return { tiles, ms: performance.now() - started, painters };
}

function differingBytes(a: ArrayLike<number>, b: ArrayLike<number>): number {
	let n = a.length === b.length ? 0 : Math.max(a.length, b.length);
	for (let i = 0; i < Math.min(a.length, b.length); i++) if (a[i] !== b[i]) n++;
	return n;
}

export function exposeExportToAutomation(): void {
	// One surface per project, as one export paints all its tiles on one.
	let surface: ReturnType<typeof getVideoCaptureSurface> | null = null;
	let surfaceFor: unknown = null;
	let warmCanvas: HTMLCanvasElement | null = null;
	exposeToAutomation('__velmarisExport', {
		async tile(width: number, height: number, density: number, background: string) {
			const project = get(currentProject);
			if (!surface || surfaceFor !== project) {
				surface = getVideoCaptureSurface(project);
				surfaceFor = project;
			}
			const started = performance.now();
			const px = await surface.extractTile({ scrollX: 0, width, height, background, density, job: null });
			const ms = performance.now() - started;
			const w = width * density;
			const h = height * density;
			const at = (x: number, y: number) => Array.from(px.subarray((y * w + x) * 4, (y * w + x) * 4 + 4));
			return { length: px.length, width: w, height: h, ms, corners: [at(0, 0), at(w - 1, 0), at(0, h - 1), at(w - 1, h - 1)] };
		},
		/**
		 * Each tile of the open project painted as the exports paint it and with every column
		 * painted: the number of bytes that differ, per tile.
		 */
		async tileDifferences(tiles: Array<{ scrollX: number; width: number; height: number; density: number; background: string; transparent?: boolean; appearance?: Record<string, unknown> }>) {
			const project = get(currentProject);
			const out: number[] = [];
			for (const t of tiles) {
				const appearance = () => ({ ...exportAppearance(), ...t.appearance });
				const req = { scrollX: t.scrollX, width: t.width, height: t.height, background: t.background, density: t.density, job: null, transparent: t.transparent };
				const a = await getVideoCaptureSurface(project, {}, appearance).extractTile(req);
				const b = await getVideoCaptureSurface(project, {}, appearance, { copyPlainColumns: false }).extractTile(req);
				out.push(differingBytes(a, b));
			}
			return out;
		},
		/**
		 * Each tile of the open project painted by the tile workers and on the page: the number of
		 * bytes that differ, per tile, and how many workers painted.
		 */
		async workerTileDifferences(tiles: Array<{ scrollX: number; width: number; height: number; density: number; background: string; appearance?: Record<string, unknown> }>) {
			const project = get(currentProject);
			const diffs: number[] = [];
			const painters: number[] = [];
			for (const t of tiles) {
				const appearance = () => ({ ...exportAppearance(), ...t.appearance });
				const run = await paintRun(getVideoCaptureSurface(project, {}, appearance), t.scrollX, t.scrollX + t.width, t.height, t.density, t.background);
				const here = await getVideoCaptureSurface(project, {}, appearance).extractTile({ ...t, job: null });
				diffs.push(run.tiles.length === 1 ? differingBytes(run.tiles[0], here) : -1);
				painters.push(run.painters);
			}
			return { diffs, painters };
		},
		/** The first `count` tiles of the band, painted as a run paints them (`workers` null: as many as the run takes). */
		async tiles(count: number, height: number, density: number, background: string, workers: number | null = null) {
			const surface = getVideoCaptureSurface(get(currentProject), {}, undefined, workers === null ? {} : { workers });
			const run = await paintRun(surface, 0, count * TILE_WIDTH, height, density, background);
			return { ms: run.ms, tiles: run.tiles.length, painters: run.painters };
		},
		/** The baseline of a tile: a canvas of the same size filled and read back; `warm` reuses one canvas from call to call. */
		baseline(width: number, height: number, warm = false) {
			const started = performance.now();
			let c = warm ? warmCanvas : null;
			if (!c || c.width !== width || c.height !== height) {
				c = document.createElement('canvas');
				c.width = width;
				c.height = height;
				if (warm) warmCanvas = c;
			}
			const ctx = c.getContext('2d', { willReadFrequently: true })!;
			ctx.fillStyle = '#0d0e14';
			ctx.fillRect(0, 0, width, height);
			const n = ctx.getImageData(0, 0, width, height).data.length;
			return Promise.resolve({ ms: performance.now() - started, length: n });
		},
		async exportRange(inPoint: number, outPoint: number, folder: string, cancelAfterMs: number | null = null) {
			const project = get(currentProject);
			if (!project) throw new Error('no project');
			setLastOutputFolder(folder);
			updateLastUsedOptions({ exportMode: 'range', selectedTrackIds: project.timeline.tracks.map((t) => String(t.id)), videoQuality: 'low', videoFps: 25 });
			let outcome = '';
			if (cancelAfterMs !== null) setTimeout(cancelBackgroundVideoExport, cancelAfterMs);
			// The time the back end's runs took, beside the whole export's.
			const run = exportBackend.run;
			let runMs = 0;
			exportBackend.run = async () => {
				const t = performance.now();
				try {
					return await run();
				} finally {
					runMs += performance.now() - t;
				}
			};
			const started = performance.now();
			const request = bandExportRequest(project, get(globalExportSettings), { scope: { kind: 'source' }, format: 'video', sound: get(includeAudio), folder });
			await startBackgroundVideoExport({
				project: JSON.parse(JSON.stringify(project)),
				request: { ...request, range: { inPoint, outPoint } },
				captureSurface: getVideoCaptureSurface(project),
				onSettled: (o) => (outcome = o)
			}).finally(() => (exportBackend.run = run));
			const s = get(videoExportJob);
			return { outcome, wallMs: performance.now() - started, runMs, files: s.lastResult?.files.map((f) => f.path) ?? [], error: s.lastError, history: get(exportHistory).length };
		}
	});
}
