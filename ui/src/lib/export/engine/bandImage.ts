// The whole band as PNG images, for printing or archiving: laid out for export without the
// track names, painted at a chosen sharpness and cut, when too wide for one canvas, where no
// label is drawn.
import type { ProjectDocument } from '../../document/types';
import { desktopFs } from '../../desktop/fs';
import { invoke } from '../../ipc';
import { buildBandLayout } from '../../band/layout';
import { clampExportLaneScale } from '../../band/geometry';
import { markerLabel, markerReach, normalizeBandMarkerStyle } from '../../band/markerStyle';
import { numberBookmarks } from '../../band/view';
import { measureTextWidth } from '../../band/metrics';
import { MONO_FAMILIES } from '../../band/painters';
import { exportBaseName } from '../names';
import { keptFilesError } from '../writers/common';
import { ensureExportFolder, resolveExportFolder } from './folders';
import { exportBandLayout, timelineBackground, type Appearance } from './geometry';
import { fontsSettled } from './fonts';
import type { CaptureSurface } from './tiles';

const PNG_FAILED = 'Impossible de générer le PNG de la bande rythmo.';

const MAX_CANVAS_PIXELS = 268_435_456;
const MAX_TILE_WIDTH = 12_000;
export const MAX_IMAGE_HEIGHT = 8_192;

/** The scale asked for by the stored "Netteté" choice: ×3 when none is stored. */
export const requestedPngScale = (pngScale: unknown): number => (typeof pngScale === 'number' ? pngScale : 3);

export function bandImageScale(W: number, H: number, requested: number): number {
	const s = W > MAX_TILE_WIDTH ? Math.max(requested, 4) : requested;
	return Math.max(1, Math.floor(Math.min(s, MAX_IMAGE_HEIGHT / Math.max(1, H), Math.sqrt(MAX_CANVAS_PIXELS / Math.max(1, MAX_TILE_WIDTH * H)))));
}

export function bandTileWidth(W: number, H: number, scale: number): number {
	return Math.max(1, Math.min(W, Math.floor(MAX_TILE_WIDTH / scale), Math.floor(MAX_CANVAS_PIXELS / Math.max(1, H * scale * scale))));
}

/** Cuts [0, W) into tiles of at most T, each cut moved left out of a label span when a free place is near enough. */
export function cutTiles(W: number, T: number, spans: readonly [number, number][]): [number, number][] {
	if (W <= 0) return [];
	if (T >= W) return [[0, W]];
	const list = spans
		.map(([a, b]) => [Math.floor(a), Math.ceil(b)] as [number, number])
		.filter(([a, b]) => b > a)
		.sort((x, y) => x[0] - y[0]);
	const L = list.reduce((m, [a, b]) => Math.max(m, b - a), 0);
	const minWidth = Math.max(1, Math.floor(T * 0.5));
	const tiles: [number, number][] = [];
	let g = 0;
	while (g < W) {
		let c = Math.min(W, g + T);
		if (c < W && list.length > 0) {
			let free = false;
			for (let test = 0; test < 9; test++) {
				const inside = list.find(([a, b]) => a < c && a >= c - L && b > c);
				if (!inside) {
					free = true;
					break;
				}
				if (inside[0] - g < minWidth) break;
				c = inside[0];
			}
			if (!free) c = Math.min(W, g + T);
		}
		tiles.push([g, c]);
		g = c;
	}
	return tiles;
}

/** Horizontal extents of the labels the band draws (role badges, bookmarks, loops), in layout pixels. */
export function labelSpans(project: ProjectDocument, appearance: Appearance, measure = measureTextWidth): [number, number][] {
	const layout = exportBandLayout(project, { ...appearance, previewShowTrackNames: false });
	const p = layout.pixelsPerSecond;
	const k = layout.chromeScale;
	const k1 = Math.max(1, k);
	const style = normalizeBandMarkerStyle(appearance.bandMarkerStyle);
	const fps = project.video?.source?.fps || 25;
	const offset = project.timeline?.startTimecodeOffset ?? 0;
	const spans: [number, number][] = [];
	if (appearance.previewShowRoleBadge !== false) {
		const laneScale = clampExportLaneScale(typeof appearance.previewLaneScale === 'number' ? appearance.previewLaneScale : 2);
		const band = buildBandLayout({ phrases: project.phrases ?? [], tracks: project.timeline?.tracks ?? [], roles: project.roles ?? [], loops: [], laneScale });
		const always = appearance.previewRoleBadgeMode === 'always';
		const names = new Map((project.roles ?? []).map((r) => [r.id, r.name]));
		for (const ph of project.phrases ?? []) {
			const name = ph.roleId ? names.get(ph.roleId) : undefined;
			if (!name || (!always && !band.firstOfBlockSet.has(ph.id))) continue;
			const x = ph.startTime * p;
			const w = measure(name, `600 ${11 * k1}px ${MONO_FAMILIES}`);
			spans.push([x - 2 * k1 - Math.ceil(Math.min(w, 144 * k1) + 16 * k1), x - 2 * k1]);
		}
	}
	const chip = (chars: number, room: number) => Math.min(Math.max(30 * k, (chars * 6.6 + 18) * k), 190 * k, room);
	if (appearance.previewShowBookmarks === true) {
		const { numbers, next } = numberBookmarks(project.bookmarks ?? []);
		const h = markerReach(style.shots);
		for (const b of project.bookmarks ?? []) {
			const label = markerLabel(style.shots, { prefix: 'P', number: numbers.get(b.id) ?? 0, label: b.label, time: b.timecode, fps, offset });
			if (!label) continue;
			const x = b.timecode * p;
			const nx = next.get(b.id);
			if (style.mode === 'pro') {
				const room = nx === null || nx === undefined ? Infinity : nx * p - (x + 10 * k) - h * k;
				const w = Math.min(measure(label, `${10 * k1}px ${MONO_FAMILIES}`), 190 * k, room);
				if (w > 0) spans.push([x + 10 * k, x + 10 * k + w]);
			} else {
				const a = nx === null || nx === undefined ? Infinity : nx * p - x;
				const c = chip(label.length, Math.max(0, a - (h - 6) * k - 12 * k));
				if (c > 0) spans.push([x + 6 * k, x + 6 * k + c]);
			}
		}
	}
	if (appearance.previewShowLoops === true) {
		for (const loop of project.loops ?? []) {
			const g = loop.startTime * p;
			const e = loop.endTime * p;
			if (style.mode === 'pro') {
				spans.push([g - 10 * k, g + 10 * k], [e - 10 * k, e + 10 * k]);
				const text = [style.loops.showNumber ? String(loop.autoNumber) : '', loop.label].filter(Boolean).join(' · ');
				const tc = style.loops.showTimecode ? markerLabel({ ...style.loops, showNumber: false }, { prefix: 'B', number: 0, label: '', time: loop.startTime, fps, offset }) : '';
				const w = Math.min(112 * k, Math.max(measure(text, `${11 * k}px ${MONO_FAMILIES}`), measure(tc, `${9 * k}px ${MONO_FAMILIES}`)));
				if (w > 0) spans.push(loop.startTime * p >= 126 * k ? [g - 14 * k - w, g - 14 * k] : [g + 14 * k, g + 14 * k + w]);
			} else {
				const y = Math.min(10 * k, ((loop.endTime - loop.startTime) * p) / 3);
				const m = (style.loops.width * k) / 2;
				spans.push([g - m, g + y + m], [e - y - m, e + m]);
				const label = markerLabel(style.loops, { prefix: 'B', number: loop.autoNumber, label: loop.label, time: loop.startTime, fps, offset });
				const c = chip(label.length, Math.max(0, (loop.endTime - loop.startTime) * p - 12 * k));
				if (label && c > 0) spans.push([g + 6 * k, g + 6 * k + c]);
			}
		}
	}
	return spans;
}

function sizes(project: ProjectDocument, appearance: Appearance) {
	const layout = exportBandLayout(project, { ...appearance, previewShowTrackNames: false });
	const W = Math.ceil(layout.totalContentWidth);
	const H = Math.ceil(layout.totalContentHeight);
	return { layout, W, H };
}

export function bandImageSize(project: ProjectDocument, appearance: Appearance, requestedScale: number): { width: number; height: number; tileCount: number } {
	const { W, H } = sizes(project, appearance);
	const scale = bandImageScale(W, H, requestedScale);
	const tiles = cutTiles(W, bandTileWidth(W, H, scale), labelSpans(project, appearance));
	return { width: W * scale, height: H * scale, tileCount: tiles.length };
}

export interface BandImageOptions {
	pngScale?: number;
	/** The folder the dialog checked; absent, the folder rule's. */
	folder?: string | null;
	pngTransparent?: boolean;
	onProgress?(done: number, total: number): void;
	onTileCaptured?(index: number, canvas: HTMLCanvasElement, startX: number, width: number): void;
	cancelled?(): boolean;
}

async function freeFolder(base: string): Promise<string> {
	for (let n = 1; ; n++) {
		const path = n === 1 ? base : `${base}-${n}`;
		if (!(await desktopFs.exists(path))) return path;
	}
}

async function pngBytes(canvas: HTMLCanvasElement): Promise<Uint8Array> {
	const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
	if (!blob) throw new Error(PNG_FAILED);
	return new Uint8Array(await blob.arrayBuffer());
}

/** One tile of the band, painted by the capture surface onto a canvas of its size at the scale. */
async function paintTile(
	surface: CaptureSurface,
	project: ProjectDocument,
	t: { x: number; width: number; height: number; scale: number; transparent: boolean }
): Promise<HTMLCanvasElement> {
	const pixels = await surface.extractTile({
		scrollX: t.x,
		width: t.width,
		height: t.height,
		background: timelineBackground(project),
		density: t.scale,
		job: null,
		transparent: t.transparent
	});
	const canvas = document.createElement('canvas');
	canvas.width = t.width * t.scale;
	canvas.height = t.height * t.scale;
	const ctx = canvas.getContext('2d');
	if (!ctx) throw new Error(PNG_FAILED);
	const image = ctx.createImageData(canvas.width, canvas.height);
	image.data.set(pixels.subarray(0, image.data.length));
	ctx.putImageData(image, 0, 0);
	return canvas;
}

export async function exportBandImage(
	project: ProjectDocument,
	appearance: Appearance,
	options: BandImageOptions,
	surface: CaptureSurface
): Promise<{ files: { path: string; loopLabel: null; loopIndex: null; durationSec: 0 }[]; directory: string } | undefined> {
	const folder = options.folder || (await resolveExportFolder(project));
	await ensureExportFolder(folder);
	const base = exportBaseName(project);
	const target = `${folder}/${base}-bande-rezeru.png`;
	const { W, H } = sizes(project, appearance);
	await fontsSettled();
	const scale = bandImageScale(W, H, options.pngScale ?? 3);
	const tiles = cutTiles(W, bandTileWidth(W, H, scale), labelSpans(project, appearance));
	if (tiles.length === 0) return undefined;
	let dir = folder;
	const paths: string[] = [];
	if (tiles.length > 1) {
		dir = await freeFolder(`${folder}/${base}-bande-rythmo-tiles`);
		await desktopFs.mkdir(dir, { recursive: true });
		const digits = String(tiles.length).length;
		tiles.forEach((_t, i) => paths.push(`${dir}/${base}-bande-rythmo-part-${String(i + 1).padStart(digits, '0')}.png`));
	} else paths.push(target);
	options.onProgress?.(0, tiles.length);
	const files: { path: string; loopLabel: null; loopIndex: null; durationSec: 0 }[] = [];
	try {
		for (let i = 0; i < tiles.length; i++) {
			if (options.cancelled?.()) break;
			await new Promise((r) => setTimeout(r, 0));
			const [x0, x1] = tiles[i];
			const width = x1 - x0;
			const canvas = await paintTile(surface, project, { x: x0, width, height: H, scale, transparent: options.pngTransparent === true });
			if (options.cancelled?.()) break;
			const bytes = await pngBytes(canvas);
			await invoke('plugin:fs|write_file', { path: paths[i], data: Array.from(bytes) });
			files.push({ path: paths[i], loopLabel: null, loopIndex: null, durationSec: 0 });
			options.onTileCaptured?.(i, canvas, x0, width);
			options.onProgress?.(i + 1, tiles.length);
		}
	} catch (err) {
		// The tiles written so far stay: the message says how many and where.
		throw keptFilesError(err, files.map((f) => f.path));
	}
	if (files.length === 0) return undefined;
	return { files, directory: dir };
}
