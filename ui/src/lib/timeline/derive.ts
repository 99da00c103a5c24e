// Values the timeline root derives from its properties, the project and the preferences. Kept
// apart from the component so the sizing rules can be checked without a canvas.
import { LANE_HEIGHT_BASE } from './constants';

export const MINIMAP_RESERVE = 40;
export const LANGUAGE_LABELS_WIDTH = 104;
export const MIN_LANE_SCALE = 0.5;
export const MAX_LANE_SCALE = 4;

/** Chrome scale of a static band given an explicit lane scale; 1 otherwise. */
export function chromeScaleFor(isStatic: boolean, laneScale: number | undefined): number {
	if (!isStatic || laneScale === undefined || !Number.isFinite(laneScale)) return 1;
	return 1 + (Math.min(4, Math.max(1, laneScale)) - 1) * 0.75;
}

export interface FitInput {
	bandHeight: number;
	ruler: number;
	bookmarkBand: number;
	loopBand: number;
	groupDividers: number;
	totalLanes: number;
}

/** The lane scale at which every lane fits the pane's height (never below one half). */
export function fitLaneScale(i: FitInput): number {
	const lanes = Math.max(1, i.totalLanes);
	const room = i.bandHeight - i.ruler - i.bookmarkBand - i.loopBand - i.groupDividers;
	return Math.max(MIN_LANE_SCALE, room / lanes / LANE_HEIGHT_BASE);
}

export interface LaneScaleInput {
	laneScale?: number;
	isStatic: boolean;
	autoFit: boolean;
	fitScale: number;
	storedScale: number;
	resolutionScale: number;
}

export function effectiveLaneScale(i: LaneScaleInput): number {
	if (i.laneScale !== undefined && Number.isFinite(i.laneScale)) return Math.min(MAX_LANE_SCALE, Math.max(MIN_LANE_SCALE, i.laneScale));
	if (!i.isStatic && i.autoFit) return i.fitScale;
	return i.storedScale * i.resolutionScale;
}

export interface PaneSizingInfo {
	laneCount: number;
	chromeContentHeight: number;
	autoFitActive: boolean;
}

export interface ContentHeightInput {
	ruler: number;
	bookmarkBand: number;
	loopBand: number;
	minimapReserve: number;
	groupDividers: number;
	totalLanes: number;
	resolutionScale: number;
	autoFitActive: boolean;
	totalTracksHeight: number;
}

/** What the editor page needs to size the band's pane: the height the content wants, and its parts. */
export function paneSizing(i: ContentHeightInput): { totalContentHeight: number; paneSizingInfo: PaneSizingInfo } {
	const chrome = i.ruler + i.bookmarkBand + i.loopBand + i.minimapReserve;
	const tracks = i.autoFitActive ? i.totalLanes * LANE_HEIGHT_BASE * i.resolutionScale + i.groupDividers : i.totalTracksHeight;
	return {
		totalContentHeight: chrome + tracks,
		paneSizingInfo: { laneCount: i.totalLanes, chromeContentHeight: chrome + i.groupDividers, autoFitActive: i.autoFitActive }
	};
}

/** The window of cues the edit mode renders as elements: ±30 s around the view, on 5-s steps. */
export function visibleCueWindow(offset: number, width: number, pps: number): [number, number] {
	if (!(pps > 0)) return [0, 0];
	return [Math.floor((offset / pps - 30) / 5) * 5, Math.ceil(((offset + width) / pps + 30) / 5) * 5];
}

/** A #rgb or #rrggbb background brighter than the middle grey; any other value counts as dark. */
export function bandBackgroundIsLight(color: unknown): boolean {
	if (typeof color !== 'string') return false;
	let hex = color.trim();
	if (/^#[0-9a-f]{3}$/i.test(hex)) hex = '#' + [...hex.slice(1)].map((c) => c + c).join('');
	if (!/^#[0-9a-f]{6}$/i.test(hex)) return false;
	const n = parseInt(hex.slice(1), 16);
	const r = (n >> 16) & 255;
	const g = (n >> 8) & 255;
	const b = n & 255;
	return (299 * r + 587 * g + 114 * b) / 1000 > 128;
}
