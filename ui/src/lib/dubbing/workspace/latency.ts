// The microphone latency field: milliseconds on screen, seconds in the project.
export const LATENCY_MIN_MS = -200;
export const LATENCY_MAX_MS = 500;
export const LATENCY_STEP_MS = 5;

/** The seconds to store for what was typed; null when nothing is to be stored (empty or not a number). */
export function latencyFromInput(text: string): number | null {
	const trimmed = text.trim().replace(',', '.');
	if (trimmed === '') return null;
	const ms = Number(trimmed);
	if (!Number.isFinite(ms)) return null;
	return Math.round(Math.min(LATENCY_MAX_MS, Math.max(LATENCY_MIN_MS, ms))) / 1000;
}

export const latencyShown = (seconds: number): number => Math.round((Number.isFinite(seconds) ? seconds : 0) * 1000);
