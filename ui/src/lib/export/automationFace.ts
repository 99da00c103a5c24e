// What the end-to-end tests and benchmarks call of the export module from the web view (only
// under automation): one band tile of the open project, and a range export run in the background.
import { get } from 'svelte/store';
import { exposeToAutomation } from '../automation';
import { currentProject } from '../state/project';
import { exportAppearance, setLastOutputFolder, updateLastUsedOptions } from './exportSettings';
import { getVideoCaptureSurface } from './engine/captureSurface';
import { exportBackend } from './engine/backend';
import { cancelBackgroundVideoExport, startBackgroundVideoExport } from './job/background';
import { exportHistory } from './job/history';
import { videoExportJob } from './job/videoExportJob';

export function exposeExportToAutomation(): void {
	// One surface per project, as one export paints all its tiles on one.
	let surface: ReturnType<typeof getVideoCaptureSurface> | null = null;
	let surfaceFor: unknown = null;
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
				let n = a.length === b.length ? 0 : Math.max(a.length, b.length);
				for (let i = 0; i < Math.min(a.length, b.length); i++) if (a[i] !== b[i]) n++;
				out.push(n);
			}
			return out;
		},
		/** The baseline of a tile: a canvas of the same size filled and read back. */
		baseline(width: number, height: number) {
			const started = performance.now();
			const c = document.createElement('canvas');
			c.width = width;
			c.height = height;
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
			await startBackgroundVideoExport({
				project: JSON.parse(JSON.stringify(project)),
				inPoint,
				outPoint,
				captureSurface: getVideoCaptureSurface(project),
				onSettled: (o) => (outcome = o)
			}).finally(() => (exportBackend.run = run));
			const s = get(videoExportJob);
			return { outcome, wallMs: performance.now() - started, runMs, files: s.lastResult?.files.map((f) => f.path) ?? [], error: s.lastError, history: get(exportHistory).length };
		}
	});
}
