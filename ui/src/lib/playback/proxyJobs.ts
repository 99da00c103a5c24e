// The one proxy job store of the interface, the quality presets, and the texts of the progress
// pop-up as plain functions of that store.
import { writable, type Readable } from 'svelte/store';
import { minutesSeconds } from '../text';

export interface ProxyJob {
	jobId: string;
	sourcePath: string;
	percent: number;
	etaSec: number;
	phase: 'queued' | 'encoding';
	kind?: 'remux';
	videoOnly: boolean;
}

export interface ProxyJobState {
	activeJob: ProxyJob | null;
	queueLength: number;
	justCompleted: number;
	lastError: string | null;
	transcodedSec: number;
	transcodedFor: string | null;
}

const INITIAL: ProxyJobState = { activeJob: null, queueLength: 0, justCompleted: 0, lastError: null, transcodedSec: 0, transcodedFor: null };

const store = writable<ProxyJobState>({ ...INITIAL });
let value: ProxyJobState = { ...INITIAL };
store.subscribe((v) => (value = v));

export const proxyJobState: Readable<ProxyJobState> = { subscribe: store.subscribe };

export const proxyJobs = {
	get: (): ProxyJobState => value,
	setActive(job: ProxyJob): void {
		store.update((s) => ({ ...s, activeJob: job, transcodedSec: 0, transcodedFor: null }));
	},
	clear(): void {
		store.update((s) => ({ ...s, activeJob: null, queueLength: 0 }));
	},
	progress(p: { jobId: string; percent?: number; etaSec?: number; currentTimeSec?: number }): void {
		store.update((s) => {
			const job = s.activeJob;
			if (!job || job.jobId !== p.jobId) return s;
			return {
				...s,
				activeJob: { ...job, percent: p.percent ?? job.percent, etaSec: p.etaSec ?? job.etaSec, phase: 'encoding' },
				transcodedSec: typeof p.currentTimeSec === 'number' && Number.isFinite(p.currentTimeSec) ? p.currentTimeSec : s.transcodedSec,
				transcodedFor: job.sourcePath
			};
		});
	},
	queued(jobId: string, position: number): void {
		store.update((s) =>
			s.activeJob?.jobId === jobId ? { ...s, activeJob: { ...s.activeJob, phase: 'queued' }, queueLength: position } : s
		);
	},
	setQueueLength(n: number): void {
		store.update((s) => ({ ...s, queueLength: n }));
	},
	completed(): void {
		store.update((s) => ({ ...s, justCompleted: s.justCompleted + 1 }));
	},
	resetTranscoded(): void {
		store.update((s) => ({ ...s, transcodedSec: 0, transcodedFor: null }));
	},
	setLastError(message: string | null): void {
		store.update((s) => ({ ...s, lastError: message }));
	},
	/** Back to the initial state (tests). */
	reset(): void {
		store.set({ ...INITIAL });
	}
};

/** How far the video can be played while a live proxy of it is transcoded, or null (no limit). */
export function playableEnd(state: ProxyJobState, sourcePath: string, timelineDuration: number): number | null {
	if (state.transcodedSec > 0 && state.transcodedFor === sourcePath && state.transcodedSec < timelineDuration) return state.transcodedSec;
	return null;
}

/** A seek target limited to the playable end. */
export function clampToPlayable(t: number, state: ProxyJobState, sourcePath: string, timelineDuration: number): number {
	const end = playableEnd(state, sourcePath, timelineDuration);
	const upper = end ?? timelineDuration;
	return Math.min(Math.max(0, t), upper > 0 ? upper : Math.max(0, t));
}

export interface ProxyPreset {
	value: 'low' | 'medium' | 'high';
	label: string;
	maxHeight: number;
	crf: number;
}

export const PROXY_PRESETS: ProxyPreset[] = [
	{ value: 'low', label: '540p', maxHeight: 540, crf: 28 },
	{ value: 'medium', label: '720p', maxHeight: 720, crf: 25 },
	{ value: 'high', label: '1080p', maxHeight: 1080, crf: 23 }
];

export function presetFor(quality: unknown): ProxyPreset {
	return PROXY_PRESETS.find((p) => p.value === quality) ?? PROXY_PRESETS[2];
}

export interface ProxyToastView {
	tone: 'queued' | 'running' | 'success' | 'error';
	eyebrow: string;
	title: string;
	lines: string[];
	progress: number | null;
	closeLabel: 'Annuler' | 'Fermer';
}

export const SUCCESS_HOLD_MS = 3000;

function eta(sec: number): string {
	return !Number.isFinite(sec) || sec <= 0 ? '-' : minutesSeconds(sec, { round: true });
}

function cut(message: string): string {
	return message.length > 200 ? `${message.slice(0, 200)}…` : message;
}

/**
 * What the progress pop-up shows, or null when it is hidden. `completedAt` is the time of the last
 * completion (ms), `errorDismissed` whether the user closed the current error.
 */
export function proxyToastView(
	s: ProxyJobState,
	now: number,
	completedAt: number | null,
	errorDismissed: boolean,
	lastKind: { kind?: 'remux'; videoOnly: boolean } | null = null
): ProxyToastView | null {
	const job = s.activeJob;
	const kindOf = job ?? lastKind;
	const title =
		kindOf?.kind === 'remux' ? (kindOf.videoOnly ? 'Préparation vidéo' : 'Conversion audio') : 'Proxy vidéo';
	if (job) {
		if (job.phase === 'queued' && s.queueLength > 0) {
			return { tone: 'queued', eyebrow: 'En file', title, lines: [`En file d'attente · ${s.queueLength} avant`], progress: null, closeLabel: 'Annuler' };
		}
		const lines = [`${Math.round(job.percent)}%`, `ETA ${eta(job.etaSec)}`];
		if (s.queueLength > 0) lines.push(`+${s.queueLength} en attente`);
		const eyebrow = job.kind === 'remux' && !job.videoOnly ? 'Audio' : 'Génération';
		return { tone: 'running', eyebrow, title, lines, progress: job.percent, closeLabel: 'Annuler' };
	}
	if (s.lastError && !errorDismissed) {
		return { tone: 'error', eyebrow: 'Erreur', title, lines: [cut(s.lastError)], progress: null, closeLabel: 'Fermer' };
	}
	if (completedAt !== null && now - completedAt < SUCCESS_HOLD_MS) {
		return { tone: 'success', eyebrow: 'Terminé', title, lines: ['Le proxy est prêt : lecture fluide activée.'], progress: 100, closeLabel: 'Fermer' };
	}
	return null;
}
