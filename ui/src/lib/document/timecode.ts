import type { ProjectDocument } from './types';

export const DEFAULT_FPS = 25;

/** Rounding of the whole format: halves go up, toward positive infinity. */
export function roundHalfUp(x: number): number {
	return Math.floor(x + 0.5);
}

function pad2(n: number): string {
	return String(n).padStart(2, '0');
}

/**
 * HH:MM:SS:FF of `seconds + offset` at a frame rate rounded to whole frames
 * (at least 1). Hours grow past two digits when they have to.
 */
export function formatTimecode(seconds: number, offset = 0, fps = DEFAULT_FPS): string {
	const rate = Number.isFinite(fps) ? fps : DEFAULT_FPS;
	const b = Math.max(1, roundHalfUp(rate));
	const t = (Number.isFinite(seconds) ? seconds : 0) + (Number.isFinite(offset) ? offset : 0);
	const n = Math.max(0, roundHalfUp(t * b));
	const ff = n % b;
	const whole = Math.floor(n / b);
	const hh = Math.floor(whole / 3600);
	const mm = Math.floor((whole % 3600) / 60);
	const ss = whole % 60;
	return `${pad2(hh)}:${pad2(mm)}:${pad2(ss)}:${pad2(ff)}`;
}

/**
 * Reads HH:MM:SS:FF back to seconds, minus the offset, never below 0.
 * Anything other than four numeric parts reads as 0.
 */
export function parseTimecode(text: string, offset = 0, fps = DEFAULT_FPS): number {
	if (typeof text !== 'string') return 0;
	const parts = text.split(':');
	if (parts.length !== 4) return 0;
	const nums = parts.map((p) => (p.trim() === '' ? NaN : Number(p)));
	if (nums.some((n) => !Number.isFinite(n))) return 0;
	const [h, m, s, f] = nums;
	const rate = Number.isFinite(fps) && fps > 0 ? fps : DEFAULT_FPS;
	const value = h * 3600 + m * 60 + s + f / rate - (Number.isFinite(offset) ? offset : 0);
	return Math.max(0, value);
}

const BROADCAST_FPS = [24000 / 1001, 24, 25, 30000 / 1001, 30, 48, 50, 60000 / 1001, 60];

/**
 * The frame grid of a probed rate. A file joined from parts averages a hair off its grid (25.008
 * for a 25 i/s film) and every frame computed from that drifts: within 0.5 % of a broadcast rate
 * the rate is that one exactly (NTSC rates as their 1001 ratios); a variable rate stays as it is.
 */
export function programmeFps(fps: number): number {
	if (!Number.isFinite(fps) || fps <= 0) return fps;
	let best: number | null = null;
	for (const rate of BROADCAST_FPS) {
		if (Math.abs(fps - rate) <= 0.005 * rate && (best === null || Math.abs(fps - rate) < Math.abs(fps - best))) best = rate;
	}
	return best ?? fps;
}

/** The project frame rate: the video's, 25 without a video. */
export function projectFps(doc: ProjectDocument | null | undefined): number {
	const fps = doc?.video?.source?.fps;
	return typeof fps === 'number' && Number.isFinite(fps) && fps > 0 ? fps : DEFAULT_FPS;
}

export function projectOffset(doc: ProjectDocument | null | undefined): number {
	const off = doc?.timeline?.startTimecodeOffset;
	return typeof off === 'number' && Number.isFinite(off) ? off : 0;
}

/** A timecode writer bound to one document's offset and frame rate. */
export function timecodeWriter(doc: ProjectDocument | null | undefined): (seconds: number) => string {
	const offset = projectOffset(doc);
	const fps = projectFps(doc);
	return (seconds) => formatTimecode(seconds, offset, fps);
}
