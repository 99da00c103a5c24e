// The band time shift as the interface holds it while the user adjusts it, and the split-tool
// switch. The document changes and the history step belong to the store's shift operations.
import { derived, get, writable } from 'svelte/store';
import {
	beginRezeruShift,
	cancelRezeruShift,
	commitRezeruShift,
	currentProject,
	discardRezeruShift,
	setRezeruShiftOffset,
	toggleTimelineWaveformVisibility
} from '$lib/state/projectStore';
import { ports } from '$lib/state/ports';
import { isSplitToolActive } from '$lib/band/splitTool';

export interface ShiftState {
	active: boolean;
	offsetSec: number;
	minOffset: number;
	maxOffset: number;
	fps: number;
}

const idle = (): ShiftState => ({ active: false, offsetSec: 0, minOffset: 0, maxOffset: 0, fps: 25 });

export const shiftState = writable<ShiftState>(idle());
export const shiftActive = derived(shiftState, (s) => s.active);
// The split tool's switch is the editor keyboard's (its shortcut flips the same store).
export { isSplitToolActive };

let shiftProjectId: string | null = null;
let waveformShownForShift = false;

function waveformHidden(): boolean {
	const panels = get(currentProject)?.ui?.panels as { timeline?: { showWaveform?: boolean } } | undefined;
	return panels?.timeline?.showWaveform === false;
}

export function toggleSplitTool(): void {
	const next = !get(isSplitToolActive);
	isSplitToolActive.set(next);
	ports.analytics.track('editor.tool_changed', { tool: 'split', active: next });
}

export function turnSplitToolOff(): void {
	if (!get(isSplitToolActive)) return;
	isSplitToolActive.set(false);
	ports.analytics.track('editor.tool_changed', { tool: 'split', active: false });
}

export function beginShift(): boolean {
	if (get(shiftState).active) return false;
	turnSplitToolOff();
	const bounds = beginRezeruShift((u) => shiftState.update((s) => ({ ...s, offsetSec: u.offset, minOffset: u.minOffset, maxOffset: u.maxOffset })));
	if (!bounds) return false;
	waveformShownForShift = false;
	if (waveformHidden()) {
		toggleTimelineWaveformVisibility();
		waveformShownForShift = true;
	}
	shiftProjectId = get(currentProject)?.metadata.id ?? null;
	shiftState.set({ active: true, offsetSec: 0, minOffset: bounds.minOffset, maxOffset: bounds.maxOffset, fps: bounds.fps > 0 ? bounds.fps : 25 });
	return true;
}

/** Rounds to whole frames (halves up) and keeps the offset inside the bounds. */
export function frameRoundedOffset(seconds: number, s: ShiftState): number {
	const r = Math.round(seconds * s.fps) / s.fps;
	return Math.min(s.maxOffset, Math.max(s.minOffset, r));
}

export function setShiftOffset(seconds: number): void {
	const s = get(shiftState);
	if (!s.active || !Number.isFinite(seconds)) return;
	const offset = frameRoundedOffset(seconds, s);
	shiftState.set({ ...s, offsetSec: offset });
	setRezeruShiftOffset(offset);
}

export function nudgeShift(frames: number): void {
	const s = get(shiftState);
	if (!s.active) return;
	setShiftOffset(s.offsetSec + frames / s.fps);
}

/** The field's text as seconds: a comma reads as a decimal point; anything else is ignored. */
export function parseShiftText(text: string): number | null {
	const t = text.trim().replace(',', '.').replace('−', '-');
	if (!/^[-+]?(\d+\.?\d*|\.\d+)$/.test(t)) return null;
	const v = Number(t);
	return Number.isFinite(v) ? v : null;
}

export function endShift(keep: boolean): void {
	if (!get(shiftState).active) return;
	if (keep) commitRezeruShift();
	else cancelRezeruShift();
	if (waveformShownForShift && !waveformHidden()) toggleTimelineWaveformVisibility();
	waveformShownForShift = false;
	shiftProjectId = null;
	shiftState.set(idle());
}

/** The menubar's check item: checking starts a shift, unchecking ends it keeping the offset. */
export function toggleShift(): void {
	if (get(shiftState).active) endShift(true);
	else beginShift();
}

/** "+1.20 s · +30 fr" */
export function shiftReadout(s: ShiftState): string {
	const sign = (v: number) => (v >= 0 ? '+' : '−');
	const frames = Math.round(s.offsetSec * s.fps);
	return `${sign(s.offsetSec)}${Math.abs(s.offsetSec).toFixed(2)} s · ${sign(frames)}${Math.abs(frames)} fr`;
}

currentProject.subscribe((doc) => {
	if (!get(shiftState).active) return;
	if ((doc?.metadata.id ?? null) === shiftProjectId) return;
	discardRezeruShift();
	waveformShownForShift = false;
	shiftProjectId = null;
	shiftState.set(idle());
});
