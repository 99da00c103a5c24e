// The painters in their fixed order: the editor's content layer, the export
// tiles, the sidebar of the exports and the export preview frame.
import type { ProjectDocument, Track } from '$lib/document/types';
import { MONO_FAMILIES, paintBandSeparators, paintGrid, paintMarquee, paintRangeOverlay, paintRuler, paintTrackRows, paintWaveformTiles, visibleRows } from './painters';
import { paintPhrases, paintRoleBadges, phraseInkRects, type InkRect } from './paintPhrases';
import { paintMarkers } from './markers';
import { clampExportLaneScale, exportChromeScale, isLightBackground } from './geometry';
import { buildBandLayout } from './layout';
import { IntervalTree } from './intervalTree';
import { buildBandView, type BandView } from './view';
import { BandViewport } from './viewport';
import type { ExportLayout } from './ports';

type Ctx = CanvasRenderingContext2D;

export const DEFAULT_TIMELINE_BG = '#0d0e14';

export type FrameStep = [name: string, paint: (ctx: Ctx, vm: BandView) => void];

/** The editor's content layer, back to front (the playhead has its own layer). */
export const CONTENT_STEPS: readonly FrameStep[] = [
	['waveform', paintWaveformTiles],
	['grid', paintGrid],
	['rows', paintTrackRows],
	['separators', paintBandSeparators],
	['markerGuides', (ctx, vm) => paintMarkers(ctx, vm, 'guides')],
	['phrases', paintPhrases],
	['badges', paintRoleBadges],
	['markerLabels', (ctx, vm) => paintMarkers(ctx, vm, 'labels')],
	['marquee', paintMarquee],
	['ruler', paintRuler],
	['range', paintRangeOverlay]
];

/** Export tiles and previews: the same order without separators, marquee and range. */
export const EXPORT_STEPS: readonly FrameStep[] = CONTENT_STEPS.filter(([n]) => n !== 'separators' && n !== 'marquee' && n !== 'range');

// A painter that fails on damaged data leaves its layer out of this frame; the others still draw.
function runSteps(ctx: Ctx, vm: BandView, steps: readonly FrameStep[], onStep?: (name: string) => void): void {
	for (const [name, paint] of steps) {
		onStep?.(name);
		ctx.save();
		try {
			paint(ctx, vm);
		} catch (err) {
			console.error(`[band] ${name} painter failed:`, err);
		} finally {
			ctx.restore();
		}
	}
}

export function paintContentFrame(ctx: Ctx, vm: BandView, background = DEFAULT_TIMELINE_BG, onStep?: (name: string) => void): void {
	onStep?.('background');
	ctx.fillStyle = background;
	ctx.fillRect(0, 0, vm.width, vm.height);
	runSteps(ctx, vm, CONTENT_STEPS, onStep);
}

export function paintExportTile(ctx: Ctx, vm: BandView, background: string, withWaveform = true): void {
	ctx.fillStyle = background;
	ctx.fillRect(0, 0, vm.width, vm.height);
	runSteps(ctx, vm, withWaveform ? EXPORT_STEPS : EXPORT_STEPS.filter(([n]) => n !== 'waveform'));
}

/**
 * Where an export tile differs from one column to the next (band pixels): outside these
 * rectangles every column shows the same background, rows and guides. Null when some layer
 * varies across the whole width (ticks and ruler, shown markers, waveform).
 */
export function exportTileInk(vm: BandView): InkRect[] | null {
	if (vm.showTicks || vm.showWaveform) return null;
	if ((vm.showLoops && vm.visibleLoops.length > 0) || (vm.showBookmarks && vm.visibleBookmarks.length > 0)) return null;
	return phraseInkRects(vm);
}

// ---------------------------------------------------------------- sidebar

export interface SidebarOptions {
	width: number;
	tracks: readonly Track[];
	background: string;
	transparent?: boolean;
	offsetX?: number;
}

function spacedText(ctx: Ctx, text: string, x: number, y: number, spacing: number): void {
	const c = ctx as Ctx & { letterSpacing?: string };
	if ('letterSpacing' in c) {
		c.letterSpacing = `${spacing}px`;
		ctx.fillText(text, x, y);
		c.letterSpacing = '0px';
		return;
	}
	let at = x;
	for (const ch of text) {
		ctx.fillText(ch, at, y);
		at += ctx.measureText(ch).width + spacing;
	}
}

/** Track names wrapped on spaces into at most `maxLines` lines, the last cut with "…". */
export function wrapTrackName(measure: (t: string) => number, name: string, maxWidth: number, maxLines: number): string[] {
	const words = name.split(/\s+/).filter((w) => w !== '');
	const lines: string[] = [];
	let line = '';
	const pushWord = (w: string) => {
		if (measure(w) <= maxWidth) {
			lines.push(w);
			return;
		}
		// A word too long for a line is broken between characters.
		let part = '';
		for (const ch of w) {
			if (part && measure(part + ch) > maxWidth) {
				lines.push(part);
				part = '';
			}
			part += ch;
		}
		if (part) lines.push(part);
	};
	for (const w of words) {
		const next = line ? `${line} ${w}` : w;
		if (measure(next) <= maxWidth) line = next;
		else {
			if (line) lines.push(line);
			line = '';
			const before = lines.length;
			pushWord(w);
			if (lines.length > before && measure(lines[lines.length - 1]) <= maxWidth) line = lines.pop() as string;
		}
	}
	if (line) lines.push(line);
	if (lines.length <= maxLines) return lines;
	const kept = lines.slice(0, maxLines);
	let last = kept[maxLines - 1];
	while (last.length > 0 && measure(last + '…') > maxWidth) last = last.slice(0, -1);
	kept[maxLines - 1] = last.trimEnd() + '…';
	return kept;
}

export function paintSidebar(ctx: Ctx, vm: BandView, o: SidebarOptions): void {
	const c = vm.chromeScale;
	const offsetX = o.offsetX ?? 0;
	if (!vm.showTrackNames || !(o.width > 0) || offsetX < 0 || offsetX >= o.width) return;
	const light = vm.theme.bgIsLight;
	const col = {
		alt: light ? 'rgba(0, 0, 0, 0.025)' : 'rgba(255, 255, 255, 0.022)',
		text: light ? 'rgba(0, 0, 0, 0.85)' : 'rgba(255, 255, 255, 0.75)',
		accent: light ? 'rgba(0, 0, 0, 0.15)' : 'rgba(255, 255, 255, 0.15)',
		row: light ? 'rgba(0, 0, 0, 0.06)' : 'rgba(255, 255, 255, 0.06)',
		sep: light ? 'rgba(0, 0, 0, 0.08)' : 'rgba(255, 255, 255, 0.065)',
		title: light ? 'rgba(0, 0, 0, 0.45)' : 'rgba(255, 255, 255, 0.2)'
	};
	const w = o.width;
	const t = Math.max(1, Math.round(c));
	ctx.save();
	if (!o.transparent) {
		ctx.fillStyle = o.background;
		ctx.fillRect(0, 0, w, vm.height);
	}
	if (vm.rulerHeight > 0) {
		ctx.fillStyle = col.sep;
		ctx.fillRect(0, vm.rulerHeight - t, w, t);
		ctx.font = `500 ${9 * c}px ${MONO_FAMILIES}`;
		ctx.fillStyle = col.title;
		ctx.textBaseline = 'middle';
		ctx.textAlign = 'left';
		spacedText(ctx, 'TIMELINE', 8 * c, vm.rulerHeight / 2, 1.1 * c);
	}
	const font = `600 ${11 * c}px ${MONO_FAMILIES}`;
	ctx.font = font;
	const measure = (s: string) => ctx.measureText(s).width;
	visibleRows(vm).forEach((r, n) => {
		const track = o.tracks[r.index];
		if (n % 2 === 0) {
			ctx.fillStyle = col.alt;
			ctx.fillRect(0, r.top, w, r.height);
		}
		ctx.fillStyle = col.accent;
		ctx.fillRect(0, r.top, Math.max(1, Math.round(3 * c)), r.height);
		ctx.fillStyle = col.row;
		ctx.fillRect(0, r.top + r.height - t, w, t);
		if (!track) return;
		const maxLines = Math.max(1, Math.min(3, Math.floor((r.height - 4 * c) / (14 * c))));
		const lines = wrapTrackName(measure, String(track.name ?? '').toUpperCase(), Math.max(0, w - 14 * c - 6 * c), maxLines);
		ctx.font = font;
		ctx.fillStyle = track.color || col.text;
		ctx.textBaseline = 'middle';
		const blockTop = r.top + r.height / 2 - (lines.length * 14 * c) / 2;
		lines.forEach((line, k) => spacedText(ctx, line, 14 * c, blockTop + (k + 0.5) * 14 * c, 0.35 * c));
	});
	ctx.fillStyle = col.sep;
	ctx.fillRect(w - t, 0, t, vm.height);
	ctx.restore();
}

// ---------------------------------------------------------------- export preview

const REFERENCE_FRAMES: Record<string, [number, number]> = {
	'16:9': [1920, 1080],
	'9:16': [1080, 1920],
	'1:1': [1080, 1080],
	'4:3': [1440, 1080],
	'21:9': [2560, 1080]
};

export function referenceFrame(aspect: unknown, video?: { width?: number; height?: number } | null): [number, number] {
	if (aspect === 'original') {
		const w = video?.width;
		const h = video?.height;
		return typeof w === 'number' && w > 0 && typeof h === 'number' && h > 0 ? [w, h] : [1920, 1080];
	}
	return REFERENCE_FRAMES[typeof aspect === 'string' ? aspect : ''] ?? REFERENCE_FRAMES['16:9'];
}

export interface PreviewFrameInput {
	project: ProjectDocument;
	appearance: Record<string, unknown>;
	cssWidth: number;
	time: number;
	layout: ExportLayout;
	toRgba: (color: string) => string;
	aspect?: string;
}

function num(v: unknown, d: number): number {
	return typeof v === 'number' && Number.isFinite(v) ? v : d;
}
function bool(v: unknown, d: boolean): boolean {
	return typeof v === 'boolean' ? v : d;
}
function str(v: unknown, d: string): string {
	return typeof v === 'string' && v !== '' ? v : d;
}

/** Paints the band under the picture in the export settings, scaled to the frame's CSS width. */
export function paintExportPreviewFrame(ctx: Ctx, i: PreviewFrameInput): void {
	const a = i.appearance;
	const video = (i.project.video as { source?: { width?: number; height?: number; fps?: number } } | undefined)?.source;
	const [refW] = referenceFrame(i.aspect ?? a.aspectRatio, video);
	const scale = i.cssWidth / refW;
	const position = Math.min(100, Math.max(0, num(a.previewPlayheadPosition, 25))) / 100;
	const laneScale = clampExportLaneScale(num(a.previewLaneScale, 2));
	const c = exportChromeScale(laneScale);
	const bg = i.toRgba(str(a.previewTimelineBgColor, DEFAULT_TIMELINE_BG));
	const playheadColor = i.toRgba(str(a.previewPlayheadColor, '#8b5cf6'));
	const playheadWidth = Math.max(1, Math.round(num(a.previewPlayheadWidth, 4)));
	const sidebar = Math.max(0, i.layout.sidebarWidth);
	const pps = i.layout.pixelsPerSecond;
	const vpWidth = refW - sidebar;
	const height = i.layout.height;

	const vp = new BandViewport({ pixelsPerSecond: pps, width: vpWidth, height, totalDuration: num(i.project.timeline?.totalDuration, 0) });
	const offset = i.time * pps - Math.max(0, refW * position - sidebar);
	vp.scrollOffset = Math.min(Math.max(0, i.layout.contentWidth - vpWidth), Math.max(0, offset));
	vp.recomputeVisibility();

	const phrases = i.project.phrases ?? [];
	const tracks = i.project.timeline?.tracks ?? [];
	const layout = buildBandLayout({ phrases, tracks, roles: i.project.roles ?? [], loops: i.project.loops ?? [], laneScale });
	const index = new IntervalTree<(typeof phrases)[number]>();
	index.buildFromItems(phrases.map((p) => ({ start: p.startTime, end: p.endTime, value: p })));
	const showTrackNames = bool(a.previewShowTrackNames, false);
	const vm = buildBandView({
		vp,
		width: vpWidth,
		height,
		bgIsLight: isLightBackground(bg),
		scale: laneScale,
		chromeScale: c,
		fps: num(video?.fps, 25),
		showTicks: bool(a.previewShowTicks, false),
		tcOffsetSec: num(i.project.timeline?.startTimecodeOffset, 0),
		phrases,
		index,
		layout,
		loops: i.project.loops ?? [],
		bookmarks: i.project.bookmarks ?? [],
		bandMarkerStyle: a.bandMarkerStyle,
		showLoops: bool(a.previewShowLoops, false),
		showBookmarks: bool(a.previewShowBookmarks, false),
		showRoleBadges: bool(a.previewShowRoleBadge, true),
		roleBadgeMode: a.previewRoleBadgeMode === 'always' ? 'always' : 'smart',
		showTrackNames,
		showPlayhead: false,
		forceBoldAll: (i.project.ui as { forceBoldAll?: boolean } | undefined)?.forceBoldAll === true
	});

	ctx.save();
	ctx.scale(scale, scale);
	ctx.fillStyle = bg;
	ctx.fillRect(0, 0, refW, height);
	if (sidebar > 0) paintSidebar(ctx, { ...vm, showTrackNames: true }, { width: sidebar, tracks, background: bg });
	ctx.save();
	ctx.translate(sidebar, 0);
	runSteps(ctx, vm, EXPORT_STEPS.filter(([n]) => n !== 'waveform'));
	ctx.restore();
	ctx.fillStyle = playheadColor;
	const x = Math.max(0, Math.round(Math.floor((vpWidth + sidebar) * position) + 1 - playheadWidth / 2));
	ctx.fillRect(x, 0, playheadWidth, height);
	ctx.restore();
}
