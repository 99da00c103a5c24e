// The rhythm band's properties: what it shows, what it paints for a preview or an export, and
// the viewport it shares with another band.
import type { Phrase, Track } from '../document/types';
import type { FrameClock } from '../band/layers';
import type { SharedViewport } from '../band/viewport';
import type { BandEditingPort } from './cueLane';
import type { PaneSizingInfo } from './derive';

export interface BandProps {
	showWaveform?: boolean;
	showPlayhead?: boolean;
	showTicks?: boolean;
	showTrackNames?: boolean;
	showRoleBadges?: boolean;
	showLoops?: boolean;
	showBookmarks?: boolean;
	roleBadgeMode?: 'smart' | 'always';
	playheadColor?: string;
	playheadWidth?: number;
	playheadPosition?: number;
	frozenPlayheadTime?: number;
	bgColor?: string;
	overridePixelsPerSecond?: number;
	overrideTotalDuration?: number;
	laneScale?: number;
	autoFitLanes?: boolean;
	overridePhrases?: Phrase[];
	overrideTracks?: Track[];
	overrideTrackVisibility?: Record<string, boolean>;
	playbackDriver?: boolean;
	sharedPlayheadTime?: number;
	showMinimap?: boolean;
	selectedIds?: string[];
	editingCueId?: string | null;
	isPreview?: boolean;
	exportCapture?: boolean;
	onViewportChange?: (v: { scrollOffset: number; pps: number; sidebarW: number; playhead: number; playheadColor: string; playheadWidth: number }) => void;
	followPlayheadWhilePaused?: boolean;
	centerOnTime?: { time: number; nonce: number } | null;
	forcedViewportWidth?: number;
	active?: boolean;
	frames?: FrameClock;
	/** One viewport kept in step between bands (scroll, zoom, sidebar). */
	sharedViewport?: SharedViewport | null;
	onSharedViewportChange?: (v: SharedViewport) => void;
	totalContentHeight?: number;
	paneSizingInfo?: PaneSizingInfo;
	/** A language version the band shows and edits instead of the project's phrases. */
	editingPort?: BandEditingPort;
}
