// The exported band is laid out again from the export appearance, at its own zoom and lane
// scale, then cut to the columns one time range needs. Everything here is a pure computation
// over the project document and the appearance.
import type { Phrase, ProjectDocument, Track } from '../../document/types';
import {
	bookmarksBandHeight,
	clampExportLaneScale,
	exportChromeScale,
	laneHeight as laneHeightOf,
	loopsBandHeight,
	majorStep,
	phraseHeight as phraseHeightOf,
	phraseTopPadding,
	readSidebarWidth,
	rulerHeight as rulerHeightOf
} from '../../band/geometry';
import { normalizeBandMarkerStyle } from '../../band/markerStyle';
import { exportSidebarWidth } from '../exportSettings';
import { resolveCssColors } from './colors';

export type Appearance = Record<string, unknown>;

/** Band columns of one tile at density 1. */
export const TILE_WIDTH = 4096;
export const DEFAULT_TIMELINE_BG = '#0d0e14';

const num = (v: unknown, d: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function exportPixelsPerSecond(appearance: Appearance): number {
	return Math.round(200 * clamp(num(appearance.previewZoom, 2), 0.5, 5));
}

// ---------------------------------------------------------------- sizes

const OUTPUT_SIZES: Record<string, Record<string, [number, number]>> = {
	'16:9': { low: [1280, 720], medium: [1920, 1080], high: [1920, 1080], ultra: [3840, 2160] },
	'9:16': { low: [720, 1280], medium: [1080, 1920], high: [1080, 1920], ultra: [2160, 3840] },
	'1:1': { low: [720, 720], medium: [1080, 1080], high: [1080, 1080], ultra: [2160, 2160] }
};
const QUALITIES = new Set(['low', 'medium', 'high', 'ultra']);
const LAYOUT_SIZES: Record<string, [number, number]> = { '16:9': [1920, 1080], '9:16': [1080, 1920], '1:1': [1080, 1080] };

const side = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.round(v) : d);

export function outputSizeFor(format: string, quality: string, sourceWidth?: number, sourceHeight?: number): { width: number; height: number } {
	if (format === 'original') return { width: side(sourceWidth, 1920), height: side(sourceHeight, 1080) };
	const size = QUALITIES.has(quality) ? OUTPUT_SIZES[format]?.[quality] : undefined;
	const [width, height] = size ?? [1920, 1080];
	return { width, height };
}

export function layoutSizeFor(format: string, sourceWidth?: number, sourceHeight?: number): { width: number; height: number } {
	if (format === 'original') return { width: side(sourceWidth, 1920), height: side(sourceHeight, 1080) };
	const [width, height] = LAYOUT_SIZES[format] ?? [1920, 1080];
	return { width, height };
}

/** Output height over the layout height of the format (1 when that height is 0). */
export function outputScaleFor(format: string, outputHeight: number, sourceHeight?: number): number {
	const layoutHeight = format === '9:16' ? 1920 : format === 'original' ? side(sourceHeight, outputHeight) : 1080;
	return layoutHeight > 0 ? outputHeight / layoutHeight : 1;
}

// ---------------------------------------------------------------- layout

export interface ExportTrackLayout {
	index: number;
	name: string;
	yOffset: number;
	height: number;
	laneCount: number;
	color: string | undefined;
}

export interface ExportPhraseLayout {
	id: string;
	startTime: number;
	endTime: number;
	trackIndex: number;
	laneIndex: number;
	yOffset: number;
	segments: Phrase['segments'];
	roleFont: string;
	colorHex: string;
}

export interface ExportBandLayout {
	pixelsPerSecond: number;
	totalDuration: number;
	totalContentWidth: number;
	totalContentHeight: number;
	sidebarWidth: number;
	rulerHeight: number;
	rulerConfig: { majorStep: number; minorStep: number };
	chromeScale: number;
	laneHeight: number;
	phraseHeight: number;
	tracks: ExportTrackLayout[];
	phrases: ExportPhraseLayout[];
	loopsHeight: number;
	loopItems: { id: string; label: string; autoNumber: number; startTime: number; endTime: number; laneIndex: number }[];
	bookmarksHeight: number;
	bookmarkItems: { id: string; timecode: number; label: string; color: string | undefined; source: string | undefined }[];
}

export interface LayoutOverrides {
	phrases?: readonly Phrase[];
	trackVisibility?: Record<string, boolean>;
	totalDuration?: number;
}

const MINOR_STEPS = [0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600];

function minorStep(pps: number, k: number): number {
	for (const step of MINOR_STEPS) if (step * pps >= 18 * k) return step;
	return 600;
}

/** Loops sorted by start, each on the first lane whose last loop ends at or before its start. */
function assignLoopLanes<T extends { startTime: number; endTime: number }>(loops: readonly T[]): { loop: T; lane: number }[] {
	const sorted = [...loops].sort((a, b) => a.startTime - b.startTime);
	const laneEnds: number[] = [];
	return sorted.map((loop) => {
		let lane = laneEnds.findIndex((end) => end <= loop.startTime);
		if (lane < 0) lane = laneEnds.push(loop.endTime) - 1;
		else laneEnds[lane] = loop.endTime;
		return { loop, lane };
	});
}

export function timelineDuration(project: ProjectDocument): number {
	return num(project.timeline?.totalDuration, 0);
}

export function sourceDuration(project: ProjectDocument): number {
	return num(project.video?.source?.duration, 0);
}

/** The hidden tracks of a visibility map (keys are track ids). */
function hiddenTracks(visibility: Record<string, boolean> | undefined): Set<number> {
	const hidden = new Set<number>();
	for (const [key, shown] of Object.entries(visibility ?? {})) if (shown === false) hidden.add(Number(key));
	return hidden;
}

export function exportBandLayout(project: ProjectDocument, appearance: Appearance, overrides: LayoutOverrides = {}): ExportBandLayout {
	const pps = exportPixelsPerSecond(appearance);
	const s = clampExportLaneScale(num(appearance.previewLaneScale, 2));
	const laneH = laneHeightOf(s);
	const inset = phraseTopPadding(s);
	const phrases = overrides.phrases ?? project.phrases ?? [];
	const lastEnd = phrases.reduce((m, p) => Math.max(m, num(p.endTime, 0)), 0);
	const totalDuration = overrides.totalDuration ?? Math.max(timelineDuration(project), lastEnd, 1);
	const hidden = hiddenTracks(overrides.trackVisibility);
	const k = exportChromeScale(s);
	const header = normalizeBandMarkerStyle(appearance.bandMarkerStyle).placement === 'header';
	const showLoops = appearance.previewShowLoops === true;
	const showBookmarks = appearance.previewShowBookmarks === true;
	const lanes = showLoops ? assignLoopLanes(project.loops ?? []) : [];
	const laneCount = lanes.reduce((m, l) => Math.max(m, l.lane + 1), 0);
	const loopsHeight = loopsBandHeight(k, header, showLoops, laneCount, laneCount);
	const bookmarks = project.bookmarks ?? [];
	const bookmarksHeight = bookmarksBandHeight(k, header, showBookmarks, bookmarks.length);
	const tracks: Track[] = project.timeline?.tracks ?? [];
	const offsets: number[] = [];
	let stack = 0;
	tracks.forEach((t, i) => {
		offsets[i] = stack;
		if (!hidden.has(t.id ?? i)) stack += laneH;
	});
	const sidebarWidth = appearance.previewShowTrackNames === false ? 0 : Math.round(exportSidebarWidth(readSidebarWidth()) * k);
	const rulerHeight = rulerHeightOf(k, appearance.previewShowTicks !== false);
	const top = bookmarksHeight + loopsHeight;
	const roles = new Map((project.roles ?? []).map((r) => [r.id, r]));
	const shownTracks = tracks.map((t, i) => ({ t, i })).filter(({ t, i }) => !hidden.has(t.id ?? i));
	const phraseItems: ExportPhraseLayout[] = [];
	if (tracks.length > 0) {
		for (const p of phrases) {
			const trackIndex = clamp(Math.trunc(num(p.trackId, 0)), 0, tracks.length - 1);
			if (hidden.has(tracks[trackIndex].id ?? trackIndex)) continue;
			const role = p.roleId ? roles.get(p.roleId) : undefined;
			phraseItems.push({
				id: p.id,
				startTime: p.startTime,
				endTime: p.endTime,
				trackIndex,
				laneIndex: 0,
				yOffset: rulerHeight + top + offsets[trackIndex] + inset,
				segments: p.segments,
				roleFont: role?.font || 'system-ui, sans-serif',
				colorHex: role?.color || '#6B7280'
			});
		}
	}
	return {
		pixelsPerSecond: pps,
		totalDuration,
		totalContentWidth: sidebarWidth + totalDuration * pps,
		totalContentHeight: rulerHeight + top + stack,
		sidebarWidth,
		rulerHeight,
		rulerConfig: { majorStep: majorStep(pps, k), minorStep: minorStep(pps, k) },
		chromeScale: k,
		laneHeight: laneH,
		phraseHeight: phraseHeightOf(s),
		tracks: shownTracks.map(({ t, i }) => ({ index: i, name: t.name, yOffset: top + offsets[i], height: laneH, laneCount: 1, color: t.color })),
		phrases: phraseItems,
		loopsHeight,
		loopItems: lanes.map(({ loop, lane }) => ({
			id: loop.id,
			label: loop.label,
			autoNumber: loop.autoNumber,
			startTime: loop.startTime,
			endTime: loop.endTime,
			laneIndex: lane
		})),
		bookmarksHeight,
		bookmarkItems: showBookmarks ? bookmarks.map((b) => ({ id: b.id, timecode: b.timecode, label: b.label, color: b.color, source: b.source })) : []
	};
}

// ---------------------------------------------------------------- geometry of a range

export interface BandJob {
	inPoint: number;
	outPoint: number;
	phrases: readonly Phrase[];
	trackVisibility: Record<string, boolean>;
}

export interface BandGeometry {
	bandHeight: number;
	viewportWidth: number;
	sidebarWidth: number;
	pixelsPerSecond: number;
	playheadRatio: number;
	playheadColor: string;
	playheadWidth: number;
	backgroundColor: string;
	showTicks: boolean;
	rangeStart: number;
	rangeEnd: number;
	totalTiles: number;
}

export function timelineBackground(project: ProjectDocument): string {
	const c = project.export?.previewTimelineBgColor;
	return typeof c === 'string' && c !== '' ? c : DEFAULT_TIMELINE_BG;
}

function playheadPercent(appearance: Appearance): number {
	const v = appearance.previewPlayheadPosition;
	const n = typeof v === 'string' ? Number(v) : v;
	return num(n, 25);
}

export function computeBandGeometry(job: BandJob, project: ProjectDocument, layoutWidth: number, appearance: Appearance): BandGeometry {
	const lastEnd = job.phrases.reduce((m, p) => Math.max(m, num(p.endTime, 0)), 0);
	const duration = Math.max(1, timelineDuration(project), sourceDuration(project), job.outPoint, lastEnd);
	const layout = exportBandLayout(project, appearance, { phrases: job.phrases, trackVisibility: job.trackVisibility, totalDuration: duration });
	const pps = layout.pixelsPerSecond;
	const r = playheadPercent(appearance) / 100;
	const W = Math.max(1, Math.ceil(duration * pps));
	const V = Math.max(1, layoutWidth - layout.sidebarWidth);
	const M = Math.max(0, W - V);
	const P = Math.max(0, layoutWidth * r - layout.sidebarWidth);
	const scroll = (t: number) => clamp(t * pps - P, 0, M);
	const a = scroll(job.inPoint);
	const b = scroll(job.outPoint);
	const rangeStart = Math.max(0, Math.floor(Math.min(a, b)));
	const rangeEnd = Math.max(rangeStart + 1, Math.min(W, Math.ceil(Math.max(a, b) + V)));
	const playheadColor = typeof appearance.previewPlayheadColor === 'string' && appearance.previewPlayheadColor ? appearance.previewPlayheadColor : '#8b5cf6';
	return {
		bandHeight: layout.totalContentHeight,
		viewportWidth: V,
		sidebarWidth: layout.sidebarWidth,
		pixelsPerSecond: pps,
		playheadRatio: r,
		playheadColor: resolveCssColors(playheadColor),
		playheadWidth: Math.max(1, Math.round(num(appearance.previewPlayheadWidth, 4))),
		backgroundColor: resolveCssColors(timelineBackground(project)),
		showTicks: appearance.previewShowTicks === true,
		rangeStart,
		rangeEnd,
		totalTiles: Math.ceil((rangeEnd - rangeStart) / TILE_WIDTH)
	};
}

// ---------------------------------------------------------------- strip bounds

/** The widest band strip one FFmpeg frame takes for a band height, with a 5 % margin. */
export function maxStripWidth(bandHeight: number): number {
	const n = Math.floor(2_147_483_647 / (bandHeight + 128));
	return Math.floor(Math.max(1, Math.floor((n - 1024) / 8)) * 0.95);
}

export function chunkCountFor(g: Pick<BandGeometry, 'viewportWidth' | 'rangeStart' | 'rangeEnd' | 'bandHeight'>): number {
	const S = g.viewportWidth + (g.rangeEnd - g.rangeStart);
	const L = maxStripWidth(g.bandHeight);
	if (S <= L) return 1;
	return Math.max(2, Math.ceil(S / Math.max(1, Math.floor(L * 0.7))));
}

export function stripDensityFor(stripWidth: number, bandHeight: number, outputScale: number): number {
	if (outputScale <= 1.001) return 1;
	return stripWidth * 2 > Math.floor(maxStripWidth(bandHeight * 2) * 0.9) ? 1 : 2;
}

// ---------------------------------------------------------------- placement

export interface BandPlacement {
	bandScaleY: number;
	bandHeight: number;
	bandY: number;
	videoTop: number;
	videoBottom: number;
}

export function placeBand(o: {
	height: number;
	layoutBandHeight: number;
	outputScale: number;
	stripDensity: number;
	timelinePosition: string;
	timelineOffsetPct: number;
	overlayBand: boolean;
}): BandPlacement {
	const r = Math.min(o.height, Math.round(o.layoutBandHeight * o.outputScale));
	const offset = Math.round((o.timelineOffsetPct * o.height) / 100);
	const top = o.timelinePosition === 'top';
	return {
		bandScaleY: o.outputScale / o.stripDensity,
		bandHeight: Math.max(1, r),
		bandY: Math.max(0, top ? offset : o.height - r - offset),
		videoTop: top && !o.overlayBand ? r + offset : 0,
		videoBottom: !top && !o.overlayBand ? r + offset : 0
	};
}

export interface VideoPlacement {
	scaledWidth: number;
	scaledHeight: number;
	cropX: number;
	cropY: number;
	cropWidth: number;
	cropHeight: number;
	overlayX: number;
	overlayY: number;
}

export interface Framing {
	zoom?: number;
	offsetXPct?: number;
	offsetYPct?: number;
}

const even = (v: number) => Math.max(2, Math.round(v / 2) * 2);

export function placeVideo(o: {
	sourceWidth?: number;
	sourceHeight?: number;
	videoTop: number;
	outputWidth: number;
	pictureHeight: number;
	framing?: Framing | null;
}): VideoPlacement {
	const sw = side(o.sourceWidth, 1920);
	const sh = side(o.sourceHeight, 1080);
	const A = { x: 0, y: o.videoTop, w: o.outputWidth, h: o.pictureHeight };
	const zoom = clamp(num(o.framing?.zoom, 1), 0.5, 3);
	const ox = clamp(num(o.framing?.offsetXPct, 0), -100, 100);
	const oy = clamp(num(o.framing?.offsetYPct, 0), -100, 100);
	const fit = Math.min(A.w / sw, A.h / sh);
	const pw = sw * fit * zoom;
	const ph = sh * fit * zoom;
	const px = A.x + (A.w - pw) / 2 + (ox / 100) * A.w;
	const py = A.y + (A.h - ph) / 2 + (oy / 100) * A.h;
	const ix0 = Math.max(px, A.x);
	const iy0 = Math.max(py, A.y);
	const ix1 = Math.min(px + pw, A.x + A.w);
	const iy1 = Math.min(py + ph, A.y + A.h);
	if (!(ix1 > ix0) || !(iy1 > iy0)) {
		return { scaledWidth: 2, scaledHeight: 2, cropX: 0, cropY: 0, cropWidth: 2, cropHeight: 2, overlayX: A.x + A.w, overlayY: A.y };
	}
	const scaledWidth = even(pw);
	const scaledHeight = even(ph);
	const cropWidth = even(ix1 - ix0);
	const cropHeight = even(iy1 - iy0);
	return {
		scaledWidth,
		scaledHeight,
		cropX: clamp(Math.round(ix0 - px), 0, Math.max(0, scaledWidth - cropWidth)),
		cropY: clamp(Math.round(iy0 - py), 0, Math.max(0, scaledHeight - cropHeight)),
		cropWidth,
		cropHeight,
		overlayX: Math.round(ix0),
		overlayY: Math.round(iy0)
	};
}

/** The export appearance as the video export reads it. */
export function videoAppearance(appearance: Appearance, project: ProjectDocument) {
	const str = (v: unknown, d: string) => (typeof v === 'string' && v !== '' ? v : d);
	return {
		videoBgColor: resolveCssColors(str(appearance.previewVideoBgColor, '#000000')),
		videoBgMode: str(appearance.previewVideoBgMode, 'blur'),
		timelineBgColor: timelineBackground(project),
		overlayBand: appearance.previewOverlayBand === true,
		showTrackNames: appearance.previewShowTrackNames === true,
		timelinePosition: str(appearance.previewTimelinePosition, 'bottom'),
		timelineOffsetPct: clamp(num(Number(appearance.previewTimelineOffset), 0), 0, 100)
	};
}
