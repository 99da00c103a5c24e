import { formatTimecode, parseTimecode, DEFAULT_FPS } from '$lib/document/timecode';

/** The four parts of an HH:MM:SS:FF timecode, in order. */
export const TIMECODE_UNITS = ['hours', 'minutes', 'seconds', 'frames'] as const;
export type TimecodeUnit = (typeof TIMECODE_UNITS)[number];

export const TIMECODE_UNIT_LABELS: Record<TimecodeUnit, string> = {
	hours: 'Heures',
	minutes: 'Minutes',
	seconds: 'Secondes',
	frames: 'Frames'
};

function usableFps(fps: number): number {
	return Number.isFinite(fps) && fps > 0 ? fps : DEFAULT_FPS;
}

/** Largest value of each unit; frames run to round(fps) − 1. */
export function unitMaxima(fps: number): [number, number, number, number] {
	return [99, 59, 59, Math.max(0, Math.round(usableFps(fps)) - 1)];
}

export function pad2(n: number): string {
	return String(n).padStart(2, '0');
}

/** A unit's digits as its two-digit text, clamped to 0..max (no digits read as 0). */
export function clampUnit(digits: string, max: number): string {
	const n = digits === '' ? 0 : Number(digits);
	return pad2(Math.min(max, Math.max(0, Number.isFinite(n) ? n : 0)));
}

/**
 * Reads typed, pasted or stored text into four two-digit units. With ":" the
 * parts are taken one by one (non-digits dropped); without, the last eight
 * digits are read as four pairs.
 */
export function readTimecodeText(text: string, fps: number): [string, string, string, string] {
	const max = unitMaxima(fps);
	const raw = typeof text === 'string' ? text : '';
	let parts: string[];
	if (raw.includes(':')) {
		parts = raw.split(':').map((p) => p.replace(/\D/g, ''));
	} else {
		const digits = raw.replace(/\D/g, '').slice(-8).padStart(8, '0');
		parts = [digits.slice(0, 2), digits.slice(2, 4), digits.slice(4, 6), digits.slice(6, 8)];
	}
	return [0, 1, 2, 3].map((i) => clampUnit(parts[i] ?? '', max[i])) as [string, string, string, string];
}

export function joinUnits(units: readonly string[]): string {
	return units.join(':');
}

/** Frames one arrow press moves each unit by. */
export function unitStepFrames(unit: number, fps: number, stepFrames: number): number {
	const rate = usableFps(fps);
	switch (unit) {
		case 0:
			return rate * 3600;
		case 1:
			return rate * 60;
		case 2:
			return rate;
		default:
			return Number.isFinite(stepFrames) && stepFrames > 0 ? stepFrames : 1;
	}
}

/**
 * Moves a timecode by `frames` (either sign), never below zero, and writes it
 * again at the frame rate so seconds and minutes carry over.
 */
export function stepTimecode(value: string, frames: number, fps: number): string {
	const rate = usableFps(fps);
	const text = joinUnits(readTimecodeText(value || '00:00:00:00', rate));
	const count = Math.round(parseTimecode(text, 0, rate) * rate);
	const next = Math.max(0, Math.round(count + frames));
	return formatTimecode(next / rate, 0, rate);
}
