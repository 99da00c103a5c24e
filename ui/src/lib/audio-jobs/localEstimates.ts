// The arithmetic of a local separation's times: the asset download's rate and remaining time, the
// overall percent of the acquisition, the history of earlier runs in local storage, and the live
// estimator of the run's remaining seconds.
import type { AcquisitionItem, LocalEta } from './separationProgress';

export const ETA_HISTORY_KEY = 'velmaris.localSepEta.v1';
export const SPEED_KEY = 'velmaris.localSepSpeed';

// ---------------------------------------------------------------- acquisition

function acquisitionBytes(items: readonly AcquisitionItem[]): { done: number; total: number; downloading: boolean } {
	let done = 0;
	let total = 0;
	let downloading = false;
	for (const it of items) {
		const t = it.bytesTotal || 0;
		total += t;
		if (it.phase === 'downloading') {
			downloading = true;
			done += Math.min(it.bytes || 0, t);
		} else if (it.phase !== 'pending' && it.phase !== 'error') done += t;
	}
	return { done, total, downloading };
}

/** Smoothed download rate; the first measure only records the time and bytes. */
export class RateMeter {
	private last: { atMs: number; bytes: number } | null = null;
	private rate = 0;

	reset(): void {
		this.last = null;
		this.rate = 0;
	}

	measure(items: readonly AcquisitionItem[], nowMs: number): { bytesPerSec: number; etaSeconds: number | null } {
		const { done, total, downloading } = acquisitionBytes(items);
		if (!this.last) this.last = { atMs: nowMs, bytes: done };
		else if (nowMs - this.last.atMs >= 150) {
			const seconds = (nowMs - this.last.atMs) / 1000;
			const instant = Math.max(0, (done - this.last.bytes) / seconds);
			this.rate = this.rate === 0 ? instant : 0.7 * this.rate + 0.3 * instant;
			this.last = { atMs: nowMs, bytes: done };
		}
		if (!downloading) return { bytesPerSec: 0, etaSeconds: null };
		return { bytesPerSec: this.rate, etaSeconds: this.rate > 1 ? (total - done) / this.rate : null };
	}
}

function itemPercent(it: AcquisitionItem): number {
	if (it.phase === 'done') return 100;
	const step = it.phase === 'downloading' ? 0 : it.phase === 'verifying' ? 1 : it.phase === 'installing' ? 2 : -1;
	if (step < 0) return 0;
	const weight = it.kind === 'runtime' ? 3 : 2;
	return Math.min(100, Math.floor((step * 100 + Math.min(100, it.percent || 0)) / weight));
}

/** The "Global" percent of the acquisition: bytes-weighted when sizes are known. */
export function acquisitionPercent(items: readonly AcquisitionItem[]): number {
	if (items.length === 0) return 0;
	const total = items.reduce((n, it) => n + (it.bytesTotal || 0), 0);
	if (total > 0) return Math.round(items.reduce((n, it) => n + itemPercent(it) * (it.bytesTotal || 0), 0) / total);
	return Math.round(items.reduce((n, it) => n + itemPercent(it), 0) / items.length);
}

// ---------------------------------------------------------------- history

export interface HistoryEntry {
	loadSeconds: number;
	inferSecondsPerAudioSecond: number;
	samples: number;
}

/** The stored history; null when its JSON cannot be read (the next record starts afresh). */
export function readHistory(): Record<string, HistoryEntry> | null {
	let text: string | null;
	try {
		text = localStorage.getItem(ETA_HISTORY_KEY);
	} catch {
		return {};
	}
	if (text === null) return {};
	try {
		const value = JSON.parse(text);
		return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, HistoryEntry>) : {};
	} catch {
		return null;
	}
}

export function usableEntry(e: unknown): e is HistoryEntry {
	const x = e as HistoryEntry | null;
	return !!x && Number.isFinite(x.loadSeconds) && Number.isFinite(x.inferSecondsPerAudioSecond);
}

export function recordHistory(key: string, loadSeconds: number, inferSeconds: number, audioSeconds: number): void {
	if (!(audioSeconds > 0) || !(loadSeconds >= 0) || !(inferSeconds >= 0)) return;
	const all = readHistory() ?? {};
	const rate = inferSeconds / audioSeconds;
	const old = all[key];
	all[key] = usableEntry(old)
		? {
				loadSeconds: 0.6 * old.loadSeconds + 0.4 * loadSeconds,
				inferSecondsPerAudioSecond: 0.6 * old.inferSecondsPerAudioSecond + 0.4 * rate,
				samples: (Number.isFinite(old.samples) ? old.samples : 0) + 1
			}
		: { loadSeconds, inferSecondsPerAudioSecond: rate, samples: 1 };
	try {
		localStorage.setItem(ETA_HISTORY_KEY, JSON.stringify(all));
	} catch {
		// A full or missing storage only loses the estimate.
	}
}

// ---------------------------------------------------------------- live estimator

export function startEstimator(history: HistoryEntry | null, audioDurationSeconds: number | null, nowMs: number): LocalEta {
	return {
		loadStartedAtMs: nowMs,
		firstInferAtMs: null,
		lastEventAtMs: nowMs,
		lastPercent: 0,
		stageWindowsDone: false,
		livePctPerSec: 0,
		histLoadSeconds: history ? history.loadSeconds : null,
		histInferSecondsPerAudioSecond: history ? history.inferSecondsPerAudioSecond : null,
		audioDurationSeconds: audioDurationSeconds && audioDurationSeconds > 0 ? audioDurationSeconds : null
	};
}

export interface EngineProgress {
	phase: string;
	percent: number;
	chunk?: number;
	chunkCount?: number;
	stage?: number;
	stageCount?: number;
}

export function updateEstimator(eta: LocalEta, p: EngineProgress, nowMs: number): LocalEta {
	const next = { ...eta };
	if (p.phase !== 'inferring') {
		next.lastEventAtMs = nowMs;
		return next;
	}
	if (next.firstInferAtMs !== null && nowMs - next.lastEventAtMs >= 150) {
		const instant = Math.max(0, p.percent - next.lastPercent) / ((nowMs - next.lastEventAtMs) / 1000);
		next.livePctPerSec = next.livePctPerSec === 0 ? instant : 0.7 * next.livePctPerSec + 0.3 * instant;
	}
	if (next.firstInferAtMs === null) next.firstInferAtMs = nowMs;
	next.lastEventAtMs = nowMs;
	next.lastPercent = p.percent;
	next.stageWindowsDone = (p.chunkCount ?? 0) > 0 && p.chunk === p.chunkCount;
	next.stage = p.stage;
	next.stageCount = p.stageCount;
	return next;
}

/** Under a minute: up to the next multiple of 10; from 60 s on: the nearest second. */
export function roundRemaining(seconds: number): number {
	return seconds < 60 ? Math.ceil(seconds / 10) * 10 : Math.round(seconds);
}

// Inference without news for this long, and for the time of this many percent points at its
// pace, counts as stalled.
const STALL_MS = 20_000;
const STALL_POINTS = 3;

export function estimatorRemaining(eta: LocalEta, nowMs: number): number | null {
	const hist = eta.histInferSecondsPerAudioSecond !== null && eta.histLoadSeconds !== null;
	const duration = eta.audioDurationSeconds;
	let raw: number | null = null;
	if (eta.firstInferAtMs === null) {
		if (hist && duration) raw = Math.max(0, eta.histLoadSeconds! - (nowMs - eta.loadStartedAtMs) / 1000) + eta.histInferSecondsPerAudioSecond! * duration;
	} else if (eta.livePctPerSec > 0 && (eta.lastPercent >= 5 || nowMs - eta.firstInferAtMs >= 10000)) {
		// An engine silent for much longer than its pace gives has stalled: it tells no time.
		const silentMs = nowMs - eta.lastEventAtMs;
		if (silentMs > Math.max(STALL_MS, (STALL_POINTS * 1000) / eta.livePctPerSec)) return null;
		raw = (100 - eta.lastPercent) / eta.livePctPerSec - silentMs / 1000;
	} else if (hist && duration) {
		raw = eta.histInferSecondsPerAudioSecond! * duration - (nowMs - eta.firstInferAtMs) / 1000;
	}
	// An estimate run out before the end says nothing more ("0 s" would be a lie).
	if (raw === null || !Number.isFinite(raw) || raw <= 0) return null;
	return roundRemaining(raw);
}

export function nextModelLoading(eta: LocalEta, nowMs: number): boolean {
	return (
		eta.firstInferAtMs !== null &&
		eta.stageWindowsDone &&
		(eta.stageCount ?? 0) > 1 &&
		(eta.stage ?? 0) < (eta.stageCount ?? 0) &&
		nowMs - eta.lastEventAtMs > 3000
	);
}
