// What the timeline root shares with the layers drawn inside it (phrase blocks, cue lane,
// sidebar, scrollbar): a mutable state record, the derived layout and the root's properties.
import { getContext, setContext } from 'svelte';
import type { Phrase, Track } from '$lib/document/types';
import type { BandLayout } from '../band/layout';
import type { PhraseDragState } from '../band/view';

const KEY = Symbol('velmaris.timeline');

export interface TimelineState {
	vpWidth: number;
	vpHeight: number;
	scrollOffset: number;
	scrollbarOffset: number;
	getScrollOffset(): number;
	setScrollOffset(offset: number): void;
	markInternalSeek(): void;
	viewportEl: HTMLElement | null;
	contentEl: HTMLElement | null;
	isGeneratingWaveform: boolean;
	hoveredCueId: string | null;
	draggingCueId: string | null;
	cueDragState: Map<string, PhraseDragState>;
	resizingEdge: 'left' | 'right' | null;
	editingCueId: string | null;
	visStart: number;
	visEnd: number;
	isPlaying: boolean;
	sidebarTracksEl: HTMLElement | null;
	trackDrag: unknown;
	tracksEl: HTMLElement | null;
}

/** A band's state before it measured, scrolled or dragged anything. */
export function blankTimelineState(hooks: Pick<TimelineState, 'getScrollOffset' | 'setScrollOffset' | 'markInternalSeek'>): TimelineState {
	return {
		vpWidth: 0,
		vpHeight: 0,
		scrollOffset: 0,
		scrollbarOffset: 0,
		...hooks,
		viewportEl: null,
		contentEl: null,
		isGeneratingWaveform: false,
		hoveredCueId: null,
		draggingCueId: null,
		cueDragState: new Map(),
		resizingEdge: null,
		editingCueId: null,
		visStart: 0,
		visEnd: 0,
		isPlaying: false,
		sidebarTracksEl: null,
		trackDrag: null,
		tracksEl: null
	};
}

export interface TimelineBlock extends Phrase {
	roleColorClass: string;
	roleColor: string;
	roleName: string;
	roleFont: string;
}

export interface TimelineLayout {
	tracks: readonly Track[];
	bandLayout: BandLayout | null;
	tracksTop: number;
	scaledLaneHeight: number;
	scaledPhraseHeight: number;
	scaledPhraseTopPadding: number;
	pixelsPerSecond: number;
	totalDuration: number;
	sidebarWidth: number;
	rulerHeight: number;
	chromeScale: number;
	effectiveScale: number;
	visibleBlocks: readonly TimelineBlock[];
	roleColorHexMap: ReadonlyMap<string, string>;
	guideRowCount: number;
}

export interface TimelineProps {
	isPreview: boolean;
	exportCapture: boolean;
	showTrackNames: boolean;
	playheadPosition: number;
	playheadColor: string;
	showTicks: boolean;
	showWaveform: boolean;
	editingPort: unknown;
}

export interface TimelineContext {
	state: TimelineState;
	layout: () => TimelineLayout;
	props: () => TimelineProps;
}

export function provideTimelineContext(ctx: TimelineContext): TimelineContext {
	return setContext(KEY, ctx);
}

export function useTimelineContext(): TimelineContext {
	const ctx = getContext<TimelineContext | undefined>(KEY);
	if (!ctx) throw new Error('useTimelineContext must be called inside ZoziduDaroduru');
	return ctx;
}
