// One frame's view model: everything the painters read, derived once from
// the viewport, the layout and the band's state. Painters read nothing else,
// so the exports reuse them with their own viewport and scale.
//
// The folder: viewport `viewport.ts`, its scroll and zoom `viewportController.ts`, resolution
// scale `resolutionScale.ts`, layout `layout.ts`, geometry `geometry.ts`, painters `painters.ts`,
// `paintPhrases.ts`, frames `frame.ts`, layers and the playhead clock `layers.ts`, markers
// `markers.ts`, `markerStyle.ts`, loop playback `loopPlayback.ts`, waveform tiles `waveform.ts`,
// text metrics `metrics.ts`, the sidebar's width `sidebarWidth.ts`, selection `selection.ts`,
// editing ports `editingPorts.ts`, the split tool `splitTool.ts`, ports `ports.ts`.
import type { Bookmark, Loop, Phrase } from '$lib/document/types';
import { markerLabel, normalizeBandMarkerStyle, type BandMarkerStyle } from './markerStyle';
import { bookmarksBandHeight, loopsBandHeight, majorStep, rulerHeight } from './geometry';
import type { BandLayout } from './layout';
import type { IntervalTree } from './intervalTree';
import type { BandViewport } from './viewport';

export interface WaveformTileImage {
	canvas: CanvasImageSource;
	startTime: number;
	durationSec: number;
}

export interface PhraseDragState {
	visualStart: number;
	visualEnd: number;
	trackId: number;
	roleId?: string | null;
}

export interface MarkerDrag {
	id: string;
	startTime?: number;
	endTime?: number;
	time?: number;
}

export interface TrackTint {
	trackIndex: number;
	fill: string;
	line: string;
}

export type RoleBadgeMode = 'smart' | 'always';

export interface BandView {
	vp: BandViewport;
	dpr: number;
	width: number;
	height: number;
	theme: { bgIsLight: boolean };
	scale: number;
	chromeScale: number;
	fps: number;
	showTicks: boolean;
	tcOffsetSec: number;
	bookmarkNumbers: Map<string, number>;
	bookmarkNextTimes: Map<string, number | null>;
	bookmarkLabels: Map<string, string>;
	bandMarkerStyle: BandMarkerStyle;
	showLoops: boolean;
	showBookmarks: boolean;
	showWaveform: boolean;
	showPlayhead: boolean;
	showTrackNames: boolean;
	showRoleBadges: boolean;
	roleBadgeMode: RoleBadgeMode;
	playheadTime: number;
	playheadColor: string | null;
	playheadWidth: number;
	range: { startSec: number; endSec: number } | null;
	rulerConfig: { majorStep: number };
	rulerHeight: number;
	bandsTop: number;
	bookmarkBandTop: number;
	loopBandTop: number;
	tracksTop: number;
	waveformTop: number;
	bookmarksBandHeight: number;
	loopsBandHeight: number;
	waveformHeight: number;
	waveformTiles: WaveformTileImage[];
	visiblePhrases: Phrase[];
	layout: BandLayout;
	firstRoleBadgeTop: number;
	forceBoldAll: boolean;
	selectedIds: ReadonlySet<string>;
	editingCueId: string | null;
	cueDragState: Map<string, PhraseDragState>;
	marquee: { x: number; y: number; w: number; h: number } | null;
	lockRingById: Map<string, string>;
	visibleLoops: Loop[];
	visibleBookmarks: Bookmark[];
	guideRowCount: number;
	layoutHiddenTrackIndices: ReadonlySet<number>;
	activeTrackTint: TrackTint | null;
	loopDrag: MarkerDrag | null;
	bookmarkDrag: MarkerDrag | null;
	activeLoopId: string | null;
	selectedLoopIds: ReadonlySet<string>;
	selectedBookmarkIds: ReadonlySet<string>;
	mediaIsPlaying: boolean;
	hoveredPhraseId: string | null;
	hoveredLoopId: string | null;
	hoveredBookmarkId: string | null;
}

export interface BandViewInput {
	vp: BandViewport;
	dpr?: number;
	width: number;
	height: number;
	bgIsLight: boolean;
	scale: number;
	chromeScale?: number;
	fps?: number;
	showTicks?: boolean;
	tcOffsetSec?: number;
	phrases: readonly Phrase[];
	index: IntervalTree<Phrase>;
	layout: BandLayout;
	loops: readonly Loop[];
	bookmarks: readonly Bookmark[];
	bandMarkerStyle?: unknown;
	showLoops?: boolean;
	showBookmarks?: boolean;
	showWaveform?: boolean;
	showPlayhead?: boolean;
	showTrackNames?: boolean;
	showRoleBadges?: boolean;
	roleBadgeMode?: RoleBadgeMode;
	playheadTime?: number;
	playheadColor?: string | null;
	playheadWidth?: number;
	range?: { startSec: number; endSec: number } | null;
	waveformTiles?: WaveformTileImage[];
	forceBoldAll?: boolean;
	selectedIds?: ReadonlySet<string>;
	editingCueId?: string | null;
	cueDragState?: Map<string, PhraseDragState>;
	marquee?: { x: number; y: number; w: number; h: number } | null;
	lockRingById?: Map<string, string>;
	guideRowCount?: number;
	hiddenTracks?: ReadonlySet<number>;
	activeTrackTint?: TrackTint | null;
	loopDrag?: MarkerDrag | null;
	bookmarkDrag?: MarkerDrag | null;
	activeLoopId?: string | null;
	selectedLoopIds?: ReadonlySet<string>;
	selectedBookmarkIds?: ReadonlySet<string>;
	mediaIsPlaying?: boolean;
	hoveredPhraseId?: string | null;
	hoveredLoopId?: string | null;
	hoveredBookmarkId?: string | null;
}

const EMPTY = new Set<string>();

type BookmarkNumbering = { numbers: Map<string, number>; next: Map<string, number | null> };
const numberingCache = new WeakMap<readonly Bookmark[], BookmarkNumbering>();

/** Bookmarks in time order (then id), numbered from 1, with the next one's time (cached per list). */
export function numberBookmarks(bookmarks: readonly Bookmark[]): BookmarkNumbering {
	const hit = numberingCache.get(bookmarks);
	if (hit) return hit;
	const sorted = [...bookmarks].sort((a, b) => a.timecode - b.timecode || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
	const numbers = new Map<string, number>();
	const next = new Map<string, number | null>();
	sorted.forEach((b, i) => {
		numbers.set(b.id, i + 1);
		next.set(b.id, i + 1 < sorted.length ? sorted[i + 1].timecode : null);
	});
	const result = { numbers, next };
	numberingCache.set(bookmarks, result);
	return result;
}

/** Longest bookmark label the visibility margin allows for, in characters. */
const MAX_LABEL_CHARS = 200;

export function loopSpan(l: Loop, drag: MarkerDrag | null | undefined): { start: number; end: number } {
	if (drag && drag.id === l.id) return { start: drag.startTime ?? l.startTime, end: drag.endTime ?? l.endTime };
	return { start: l.startTime, end: l.endTime };
}

export function bookmarkTime(b: Bookmark, drag: MarkerDrag | null | undefined): number {
	return drag && drag.id === b.id && typeof drag.time === 'number' ? drag.time : b.timecode;
}

/** Extra room right of the view a role badge of a phrase starting there needs, in pixels. */
export function badgeLookahead(c: number): number {
	return Math.ceil(162 * Math.max(1, c)) + 1;
}

/** The phrases one frame paints: the index window plus every dragged phrase meeting it. */
export function visiblePhrasesFor(
	index: IntervalTree<Phrase>,
	phrases: readonly Phrase[],
	visStart: number,
	visEnd: number,
	pps: number,
	c: number,
	drags?: Map<string, PhraseDragState>
): Phrase[] {
	const end = visEnd + (pps > 0 ? badgeLookahead(c) / pps : 0);
	const out = index.queryRange(visStart, end);
	if (drags && drags.size > 0) {
		const seen = new Set(out.map((p) => p.id));
		for (const p of phrases) {
			const d = drags.get(p.id);
			if (d && !seen.has(p.id) && d.visualEnd > visStart && d.visualStart < end) out.push(p);
		}
	}
	return out;
}

export function buildBandView(i: BandViewInput): BandView {
	const c = i.chromeScale ?? 1;
	const vp = i.vp;
	const pps = vp.pixelsPerSecond;
	const style = normalizeBandMarkerStyle(i.bandMarkerStyle);
	const header = style.placement === 'header';
	const showTicks = i.showTicks ?? true;
	const showLoops = i.showLoops ?? true;
	const showBookmarks = i.showBookmarks ?? true;
	const fps = i.fps && i.fps > 0 ? i.fps : 25;
	const tcOffsetSec = i.tcOffsetSec ?? 0;

	const rh = rulerHeight(c, showTicks);
	const bh = bookmarksBandHeight(c, header, showBookmarks, i.bookmarks.length);
	const lbh = loopsBandHeight(c, header, showLoops, i.loops.length, i.layout.loopLaneCount);
	const tracksTop = rh + bh + lbh;

	const { numbers, next } = numberBookmarks(i.bookmarks);
	const g = Math.max(1, pps > 0 ? (140 * c) / pps : 1);
	const visibleLoops = i.loops.filter((l) => {
		const s = loopSpan(l, i.loopDrag);
		return s.end >= vp.visStart - g && s.start <= vp.visEnd + g;
	});
	const m = Math.max(1, c);
	const rightRoom = pps > 0 ? (Math.ceil(12 * m) + 1) / pps : 0;
	const labelRoom = (chars: number) => Math.ceil(10 * m + chars * 10 * m) + 1;
	// Labels are written only for bookmarks near the view: a label's length widens its window.
	const coarseLeft = Math.max(g, pps > 0 ? labelRoom(MAX_LABEL_CHARS) / pps : 0);
	const labels = new Map<string, string>();
	const visibleBookmarks: Bookmark[] = [];
	for (const b of i.bookmarks) {
		const t = bookmarkTime(b, i.bookmarkDrag);
		if (t < vp.visStart - coarseLeft || t > vp.visEnd + Math.max(g, rightRoom)) continue;
		const label = markerLabel(style.shots, { prefix: 'P', number: numbers.get(b.id) ?? 0, label: b.label, time: t, fps, offset: tcOffsetSec });
		labels.set(b.id, label);
		const left = Math.max(g, pps > 0 ? labelRoom(label.length) / pps : 0);
		if (t >= vp.visStart - left) visibleBookmarks.push(b);
	}

	return {
		vp,
		dpr: i.dpr ?? 1,
		width: i.width,
		height: i.height,
		theme: { bgIsLight: i.bgIsLight },
		scale: i.scale,
		chromeScale: c,
		fps,
		showTicks,
		tcOffsetSec,
		bookmarkNumbers: numbers,
		bookmarkNextTimes: next,
		bookmarkLabels: labels,
		bandMarkerStyle: style,
		showLoops,
		showBookmarks,
		showWaveform: i.showWaveform ?? false,
		showPlayhead: i.showPlayhead ?? true,
		showTrackNames: i.showTrackNames ?? false,
		showRoleBadges: i.showRoleBadges ?? true,
		roleBadgeMode: i.roleBadgeMode ?? 'smart',
		playheadTime: i.playheadTime ?? 0,
		playheadColor: i.playheadColor ?? null,
		playheadWidth: i.playheadWidth ?? 2,
		range: i.range ?? null,
		rulerConfig: { majorStep: majorStep(pps, c) },
		rulerHeight: rh,
		bandsTop: rh,
		bookmarkBandTop: rh,
		loopBandTop: rh + bh,
		tracksTop,
		waveformTop: tracksTop,
		bookmarksBandHeight: bh,
		loopsBandHeight: lbh,
		waveformHeight: Math.max(0, i.height - tracksTop),
		waveformTiles: i.waveformTiles ?? [],
		visiblePhrases: visiblePhrasesFor(i.index, i.phrases, vp.visStart, vp.visEnd, pps, c, i.cueDragState),
		layout: i.layout,
		firstRoleBadgeTop: tracksTop + i.layout.phraseTopPadding,
		forceBoldAll: i.forceBoldAll ?? false,
		selectedIds: i.selectedIds ?? EMPTY,
		editingCueId: i.editingCueId ?? null,
		cueDragState: i.cueDragState ?? new Map(),
		marquee: i.marquee ?? null,
		lockRingById: i.lockRingById ?? new Map(),
		visibleLoops,
		visibleBookmarks,
		guideRowCount: i.guideRowCount ?? 0,
		layoutHiddenTrackIndices: i.hiddenTracks ?? new Set(),
		activeTrackTint: i.activeTrackTint ?? null,
		loopDrag: i.loopDrag ?? null,
		bookmarkDrag: i.bookmarkDrag ?? null,
		activeLoopId: i.activeLoopId ?? null,
		selectedLoopIds: i.selectedLoopIds ?? EMPTY,
		selectedBookmarkIds: i.selectedBookmarkIds ?? EMPTY,
		mediaIsPlaying: i.mediaIsPlaying ?? false,
		hoveredPhraseId: i.hoveredPhraseId ?? null,
		hoveredLoopId: i.hoveredLoopId ?? null,
		hoveredBookmarkId: i.hoveredBookmarkId ?? null
	};
}
