// The band video export: plans the files, prepares the sound, and for each file (or each time
// chunk of a file too wide for one FFmpeg frame) drives one back-end run: the job, the band
// geometry, the tiles, the sidebar, the watermark, then the render.
import type { ProjectDocument, VideoInfo } from '../../document/types';
import { exportAppearance } from '../exportSettings';
import { exportBaseName } from '../names';
import { exportBackend, cancelQuietly, type ExportConfig, type ProgressEvent, type WatermarkConfig } from './backend';
import { parseRgb } from './colors';
import { configReaderError } from './configErrors';
import { ensureExportFolder, ensureWritableFolder, describeRemainingFiles, resolveExportFolder } from './folders';
import {
	chunkCountFor,
	computeBandGeometry,
	layoutSizeFor,
	outputScaleFor,
	outputSizeFor,
	placeBand,
	placeVideo,
	stripDensityFor,
	videoAppearance,
	type Appearance,
	type BandGeometry
} from './geometry';
import { estimateExportBytes } from './estimates';
import { exportVolume, isCustomVo, prepareCustomVo, resolveAudioSource, roleMaskOf, stemMixFor } from './audio';
import { bandDuration, planVideoJobs, type ExportJob, type PlanOptions } from './plan';
import { CANCELLED, streamTiles, type CaptureSurface } from './tiles';
import type { ExportPlan, VideoExportResult } from '../job/types';

export const CANCEL_POLL_MS = 100;

export const RANGE_PAST_FILM = 'La plage choisie commence après la fin de la vidéo : choisissez-en une autre.';

export interface ProgressStats {
	fps: number | null;
	speed: number | null;
	totalSize: number | null;
}

export interface VideoExportOptions extends PlanOptions {
	project: ProjectDocument;
	format: string;
	quality: string;
	fps: number;
	encoder: string;
	videoBitrateKbps?: number | null;
	includeAudio?: boolean;
	outputFolderOverride?: string | null;
	captureSurface: CaptureSurface;
	cancelled: () => boolean;
	/** The appearance to export with (the locked export appearance when absent). */
	appearance?: Appearance;
	onPlan?(plan: ExportPlan): void;
	onAudioPrepareProgress?(fraction: number): void;
	onJobStart?(job: { loopLabel: string | null; inPoint: number; outPoint: number }): void;
	onChunkStart?(chunk: number, count: number): void;
	onPrerenderProgress?(done: number, total: number): void;
	onProgress?(frame: number, totalFrames: number, file: number, fileCount: number, stats: ProgressStats): void;
	onDownscaleProgress?(fraction: number): void;
	onEncoder?(name: string): void;
	onFinalizing?(active: boolean): void;
	stage?: {
		onVoiceMap?(map: { duration: number; lines: { start: number; end: number; color: string | null; kept: boolean }[] }): void;
		onBandStart?(info: { yRatio: number; hRatio: number; aspect: number; totalWidth: number }): void;
		onBandTile?(tile: { x: number; width: number; pixels: Uint8Array | Uint8ClampedArray; pixelWidth: number; pixelHeight: number }): void;
	};
}

interface RunContext {
	o: VideoExportOptions;
	appearance: Appearance;
	probe: { width?: number; height?: number; hdr?: boolean; fps?: number };
	volume: number;
	renderPath: string | null;
	audioTracks: number[];
	jobCount: number;
}

const errorMessage = (err: unknown) => (err instanceof Error ? err.message : typeof err === 'string' ? err : String(err));
const isCancelText = (err: unknown) => typeof err === 'string' && err.includes(CANCELLED);

/** Calls `fn` every 100 ms until stopped. */
function every(ms: number, fn: () => void): () => void {
	const id = setInterval(fn, ms);
	return () => clearInterval(id);
}

async function probeSource(path: string): Promise<VideoInfo | null> {
	try {
		return await exportBackend.probe(path);
	} catch {
		return null;
	}
}

function watermarkOf(appearance: Appearance): { bytes: Uint8Array; config: WatermarkConfig } | null {
	const w = appearance.previewWatermark as Record<string, unknown> | null | undefined;
	if (!w || w.enabled !== true || typeof w.imageData !== 'string' || !w.imageData) return null;
	const comma = w.imageData.indexOf(',');
	const payload = comma >= 0 ? w.imageData.slice(comma + 1) : w.imageData;
	let bytes: Uint8Array;
	try {
		bytes = Uint8Array.from(atob(payload), (c) => c.charCodeAt(0));
	} catch {
		return null;
	}
	const n = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
	return {
		bytes,
		config: {
			xPct: n(w.xPct, 0),
			yPct: n(w.yPct, 0),
			widthPct: n(w.widthPct, 0),
			opacity: Math.min(100, Math.max(0, n(w.opacity, 100))) / 100
		}
	};
}

interface Part {
	inPoint: number;
	outPoint: number;
	frames: number;
	frameOffset: number;
	outputPath: string;
}

/** One back-end run; true when the file was written, false when cancelled. */
async function renderPart(ctx: RunContext, job: ExportJob, jobNumber: number, jobFrames: number, part: Part, sidebar: (density: number) => Promise<Uint8Array | Uint8ClampedArray | null>): Promise<boolean> {
	const { o, appearance } = ctx;
	const project = o.project;
	if (o.cancelled()) return false;
	const srcW = ctx.probe.width;
	const srcH = ctx.probe.height;
	const out = outputSizeFor(o.format, o.quality, srcW, srcH);
	const layout = layoutSizeFor(o.format, srcW, srcH);
	const look = videoAppearance(appearance, project);
	const geometry = computeBandGeometry({ ...job, inPoint: part.inPoint, outPoint: part.outPoint }, project, layout.width, appearance);
	const scale = outputScaleFor(o.format, out.height, srcH);
	const density = stripDensityFor(geometry.viewportWidth + (geometry.rangeEnd - geometry.rangeStart), geometry.bandHeight, scale);
	const band = placeBand({
		height: out.height,
		layoutBandHeight: geometry.bandHeight,
		outputScale: scale,
		stripDensity: density,
		timelinePosition: look.timelinePosition,
		timelineOffsetPct: look.timelineOffsetPct,
		overlayBand: look.overlayBand
	});
	const video = placeVideo({
		sourceWidth: srcW,
		sourceHeight: srcH,
		videoTop: band.videoTop,
		outputWidth: out.width,
		pictureHeight: Math.max(1, out.height - band.videoTop - band.videoBottom),
		framing: project.export?.videoFraming
	});
	const [r, g, b] = parseRgb(look.videoBgColor);
	const watermark = watermarkOf(appearance);
	const config: ExportConfig = {
		videoSourcePath: project.video.source!.path,
		outputPath: part.outputPath,
		width: out.width,
		height: out.height,
		fps: o.fps,
		encoder: o.encoder,
		quality: o.quality,
		videoBitrateKbps: o.videoBitrateKbps ?? null,
		videoVolume: ctx.volume,
		totalFrames: part.frames,
		inPoint: part.inPoint,
		bandHeight: band.bandHeight,
		bandY: band.bandY,
		bandScaleY: band.bandScaleY,
		videoDrawX: video.overlayX,
		videoDrawY: video.overlayY,
		videoDrawWidth: video.scaledWidth,
		videoDrawHeight: video.scaledHeight,
		videoCropX: video.cropX,
		videoCropY: video.cropY,
		videoCropWidth: video.cropWidth,
		videoCropHeight: video.cropHeight,
		bgColorR: r,
		bgColorG: g,
		bgColorB: b,
		videoBgBlur: look.videoBgMode === 'blur',
		audioTrackIndices: ctx.audioTracks,
		audioFallbackToFirst: false,
		sourceIsHdr: ctx.probe.hdr === true,
		stemMix: stemMixFor(project, ctx.volume, ctx.renderPath),
		watermark: watermark?.config ?? null
	};
	try {
		await exportBackend.start(config);
	} catch (err) {
		const french = configReaderError(err);
		if (!french) throw err;
		console.error('[export vidéo] configuration refusée:', err);
		throw french;
	}
	const stops: (() => void)[] = [];
	try {
		await exportBackend.initBand(scaledMetadata(geometry, density));
		o.stage?.onBandStart?.({
			yRatio: out.height > 0 ? band.bandY / out.height : 0,
			hRatio: out.height > 0 ? band.bandHeight / out.height : 0,
			aspect: out.height > 0 ? out.width / out.height : 16 / 9,
			totalWidth: geometry.rangeEnd - geometry.rangeStart
		});
		await streamTiles(o.captureSurface, geometry, density, job, {
			cancelled: o.cancelled,
			onPrerenderProgress: o.onPrerenderProgress,
			onBandTile: o.stage?.onBandTile
		});
		if (geometry.sidebarWidth > 0) {
			const pixels = await sidebar(density);
			if (pixels) await exportBackend.setSidebar(pixels instanceof Uint8Array ? pixels : new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.byteLength));
		}
		if (watermark) await exportBackend.setWatermark(watermark.bytes);
		if (o.cancelled()) {
			await cancelQuietly();
			return false;
		}
		const onProgress = (p: ProgressEvent) =>
			o.onProgress?.(part.frameOffset + p.currentFrame, jobFrames, jobNumber, ctx.jobCount, {
				fps: p.fps ?? null,
				speed: p.speed ?? null,
				totalSize: p.totalSize ?? null
			});
		stops.push(await exportBackend.listen<ProgressEvent>('video-export-progress', onProgress));
		stops.push(await exportBackend.listen<string | { encoder?: string }>('video-export-encoder', (e) => o.onEncoder?.(typeof e === 'string' ? e : String(e?.encoder ?? ''))));
		stops.push(
			await exportBackend.listen<{ rowsDone: number; totalRows: number }>('video-export-downscale-progress', (e) =>
				o.onDownscaleProgress?.(e.totalRows > 0 ? Math.min(1, e.rowsDone / e.totalRows) : 0)
			)
		);
		stops.push(pollCancel(o.cancelled));
		try {
			await exportBackend.run();
			return true;
		} catch (err) {
			if (isCancelText(err)) return false;
			await cancelQuietly();
			throw err;
		}
	} catch (err) {
		await cancelQuietly();
		if (errorMessage(err) === CANCELLED) return false;
		throw err;
	} finally {
		for (const stop of stops) stop();
	}
}

/** While a run or a join is awaited: a cancel request reaches the back end within 100 ms, and again until it answers. */
function pollCancel(cancelled: () => boolean): () => void {
	return every(CANCEL_POLL_MS, () => {
		if (cancelled()) void cancelQuietly();
	});
}

function scaledMetadata(g: BandGeometry, d: number) {
	return {
		bandHeight: Math.round(g.bandHeight * d),
		viewportWidth: Math.round(g.viewportWidth * d),
		sidebarWidth: Math.round(g.sidebarWidth * d),
		pixelsPerSecond: g.pixelsPerSecond * d,
		playheadRatio: g.playheadRatio,
		playheadColor: parseRgb(g.playheadColor),
		playheadWidth: g.playheadWidth,
		backgroundColor: parseRgb(g.backgroundColor),
		rangeStart: Math.round(g.rangeStart * d),
		rangeEnd: Math.round(g.rangeEnd * d)
	};
}

/** The frames [from, to) of chunk i of n, cut so that the chunks add up to the file's frames. */
export function chunkFrames(totalFrames: number, count: number, i: number): { from: number; to: number } {
	return { from: Math.floor((i * totalFrames) / count), to: Math.floor(((i + 1) * totalFrames) / count) };
}

async function renderJob(ctx: RunContext, job: ExportJob, jobNumber: number): Promise<boolean> {
	const { o, appearance } = ctx;
	const F = Math.ceil((job.outPoint - job.inPoint) * o.fps);
	if (o.cancelled()) return false;
	o.onJobStart?.({ loopLabel: job.loopLabel, inPoint: job.inPoint, outPoint: job.outPoint });
	o.onProgress?.(0, F, jobNumber, ctx.jobCount, { fps: null, speed: null, totalSize: null });
	const layout = layoutSizeFor(o.format, ctx.probe.width, ctx.probe.height);
	const geometry = computeBandGeometry(job, o.project, layout.width, appearance);
	const count = chunkCountFor(geometry);
	const sidebars = new Map<number, Promise<Uint8Array | Uint8ClampedArray | null>>();
	const sidebar = (density: number) => {
		let p = sidebars.get(density);
		if (!p) {
			p = o.captureSurface.extractSidebarPixels({
				project: o.project,
				background: geometry.backgroundColor,
				showTicks: geometry.showTicks,
				density,
				trackVisibility: job.trackVisibility
			});
			sidebars.set(density, p);
		}
		return p;
	};
	o.onChunkStart?.(1, count);
	if (count === 1) {
		return renderPart(ctx, job, jobNumber, F, { inPoint: job.inPoint, outPoint: job.outPoint, frames: F, frameOffset: 0, outputPath: job.outputPath }, sidebar);
	}
	const chunkDir = await exportBackend.prepareChunkDir(count);
	const cleanup = async () => {
		try {
			await exportBackend.cleanupChunkDir(chunkDir.dir);
		} catch {
			// a leftover folder in the temporary folder
		}
	};
	try {
		for (let i = 0; i < count; i++) {
			if (o.cancelled()) {
				await cleanup();
				return false;
			}
			o.onChunkStart?.(i + 1, count);
			const { from, to } = chunkFrames(F, count, i);
			const part: Part = {
				inPoint: job.inPoint + from / o.fps,
				outPoint: i === count - 1 ? job.outPoint : job.inPoint + to / o.fps,
				frames: to - from,
				frameOffset: from,
				outputPath: chunkDir.paths[i]
			};
			if (!(await renderPart(ctx, job, jobNumber, F, part, sidebar))) {
				await cleanup();
				return false;
			}
		}
		if (o.cancelled()) {
			await cleanup();
			return false;
		}
		o.onFinalizing?.(true);
		const stop = pollCancel(o.cancelled);
		let joined = true;
		try {
			await exportBackend.concatChunks(chunkDir.paths.slice(0, count), job.outputPath);
		} catch (err) {
			if (!isCancelText(err)) throw err;
			joined = false;
		} finally {
			stop();
		}
		await cleanup();
		o.onFinalizing?.(false);
		return joined;
	} catch (err) {
		await cleanup();
		o.onFinalizing?.(false);
		throw err;
	}
}

export async function runVideoExport(o: VideoExportOptions): Promise<VideoExportResult> {
	const project = o.project;
	const source = project.video?.source?.path;
	if (!source) throw new Error('Aucune vidéo source chargée.');
	const info = await probeSource(source);
	const dims = project.video.source?.dimensions;
	const probe =
		info && (info.width ?? 0) > 0 && (info.height ?? 0) > 0
			? { width: info.width, height: info.height, hdr: info.hdr, fps: info.fps }
			: dims && dims.width > 0 && dims.height > 0
				? { width: dims.width, height: dims.height, hdr: project.video.videoInfo?.hdr, fps: project.video.source?.fps }
				: { width: 1920, height: 1080, hdr: project.video.videoInfo?.hdr, fps: project.video.source?.fps };
	const folder = o.outputFolderOverride || (await resolveExportFolder(project));
	await ensureExportFolder(folder);
	// The render goes to the temporary folder and is copied here at its end: a folder that takes
	// no file would only say so after the whole film is encoded.
	await ensureWritableFolder(folder);
	const base = exportBaseName(project);
	const appearance = o.appearance ?? (exportAppearance() as Appearance);
	const jobs = planVideoJobs(project, o, folder, base);
	if (o.exportMode === 'range' && jobs.length === 0) throw new Error(RANGE_PAST_FILM);
	const volume = o.includeAudio === false ? 0 : exportVolume(project);
	const customVo = isCustomVo(project);
	const out = outputSizeFor(o.format, o.quality, probe.width, probe.height);
	const srcFps = project.video.source?.fps;
	o.onPlan?.({
		files: jobs.map((j) => ({ name: j.label, loopLabel: j.loopLabel, inPoint: j.inPoint, outPoint: j.outPoint })),
		directory: folder,
		width: out.width,
		height: out.height,
		fps: o.fps,
		timecodeFps: typeof srcFps === 'number' && srcFps > 0 ? srcFps : 25,
		includeAudio: volume > 0,
		customVo: volume > 0 && customVo,
		bandLanes: jobs[0] ? Object.values(jobs[0].trackVisibility).filter(Boolean).length : 0,
		estimatedBytes: estimateExportBytes({
			format: o.format,
			quality: o.quality,
			fps: o.fps,
			sourceWidth: probe.width,
			sourceHeight: probe.height,
			manualBitrateKbps: o.videoBitrateKbps ?? null,
			durationSec: jobs.reduce((s, j) => s + (j.outPoint - j.inPoint), 0)
		})
	});
	const lastOut = jobs.reduce((m, j) => Math.max(m, j.outPoint), 0);
	if (customVo && volume > 0 && jobs.length > 0) {
		const muted = new Set(roleMaskOf(project)?.mutedRoleIds ?? []);
		const roles = new Map((project.roles ?? []).map((r) => [r.id, r]));
		o.stage?.onVoiceMap?.({
			duration: lastOut,
			lines: (project.phrases ?? [])
				.filter((p) => p.endTime > p.startTime)
				.map((p) => ({ start: p.startTime, end: p.endTime, color: (p.roleId && roles.get(p.roleId)?.color) || null, kept: !(p.roleId && muted.has(p.roleId)) }))
		});
	}
	let renderPath: string | null = null;
	const files: VideoExportResult['files'] = [];
	try {
		if (volume > 0 && jobs.length > 0) renderPath = await prepareCustomVo(project, lastOut, (f) => o.onAudioPrepareProgress?.(f));
		if (o.cancelled()) return { files: [], directory: null };
		const audio = volume > 0 && (!customVo || renderPath) ? resolveAudioSource(project, renderPath) : null;
		const ctx: RunContext = {
			o,
			appearance,
			probe,
			volume,
			renderPath,
			audioTracks: audio?.kind === 'embedded' && audio.embeddedAudioIndex !== null ? [audio.embeddedAudioIndex] : [],
			jobCount: jobs.length
		};
		for (let i = 0; i < jobs.length && !o.cancelled(); i++) {
			const job = jobs[i];
			if (await renderJob(ctx, job, i + 1)) {
				files.push({
					path: job.outputPath,
					loopLabel: job.loopLabel,
					loopIndex: job.loopIndex,
					durationSec: job.outPoint - job.inPoint,
					inPoint: job.inPoint,
					outPoint: job.outPoint,
					loopId: job.loopId
				});
			}
		}
	} catch (err) {
		if (files.length > 0) throw new Error(`${errorMessage(err)}\n${describeRemainingFiles(files.map((f) => f.path))}`);
		throw err;
	} finally {
		if (renderPath) {
			try {
				await exportBackend.discardCustomVo(renderPath);
			} catch {
				// swept with the render folder at the next start
			}
		}
	}
	return { files, directory: files.length > 1 ? folder : null };
}

export { bandDuration };
