// A smoothed rate estimator for the remaining time of long jobs whose progress is counted in
// seconds of media.

export interface EtaEstimator {
	startedAtMs: number;
	lastProcessedSec: number;
	lastElapsedMs: number;
	smoothedRate: number | null;
}

/** Remaining time beyond this is no estimate worth showing. */
const MAX_REMAINING_SEC = 21_600;
const MIN_ELAPSED_MS = 1_500;
const SMOOTHING = 0.3;

export function createEtaEstimator(startedAtMs: number): EtaEstimator {
	return { startedAtMs, lastProcessedSec: 0, lastElapsedMs: 0, smoothedRate: null };
}

/** Feeds one progress reading; answers the remaining seconds, or null when unknown. */
export function updateEtaEstimate(state: EtaEstimator, processedSec: number, totalSec: number, nowMs: number): number | null {
	const elapsed = nowMs - state.startedAtMs;
	const dp = processedSec - state.lastProcessedSec;
	const dt = elapsed - state.lastElapsedMs;
	if (dp > 0 && dt > 0) {
		const instant = dp / (dt / 1000);
		state.smoothedRate = state.smoothedRate === null ? instant : state.smoothedRate + (instant - state.smoothedRate) * SMOOTHING;
		state.lastProcessedSec = processedSec;
		state.lastElapsedMs = elapsed;
	}
	if (!(totalSec > 0) || processedSec >= totalSec) return 0;
	const rate = state.smoothedRate;
	if (rate === null || !(rate > 0) || elapsed < MIN_ELAPSED_MS) return null;
	const remaining = (totalSec - processedSec) / rate;
	if (!Number.isFinite(remaining) || remaining < 0 || remaining > MAX_REMAINING_SEC) return null;
	return remaining;
}

/** "moins d'une minute", "environ 12 min", "environ 1 h 05 min". */
export function formatRemainingTime(seconds: number | null): string {
	if (seconds === null || !Number.isFinite(seconds) || seconds < 60) return "moins d'une minute";
	const minutes = Math.round(seconds / 60);
	if (seconds >= 3600) return `environ ${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, '0')} min`;
	return `environ ${Math.max(1, minutes)} min`;
}

/** "1 h 05 min", "3 min 07 s" or "42 s". */
export function formatElapsedTime(ms: number): string {
	const s = Math.max(0, Math.floor(ms / 1000));
	if (s >= 3600) return `${Math.floor(s / 3600)} h ${String(Math.floor((s % 3600) / 60)).padStart(2, '0')} min`;
	if (s >= 60) return `${Math.floor(s / 60)} min ${String(s % 60).padStart(2, '0')} s`;
	return `${s} s`;
}
