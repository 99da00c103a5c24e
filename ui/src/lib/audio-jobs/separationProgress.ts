// The one store of the voice separation in progress, cloud or local, which the progress panel draws:
// the job, the upload and download progress, the launch before the job exists, and the
// remaining-time record of the current cloud step.
import { get, writable, type Readable } from 'svelte/store';

export type SeparationStatus = 'pending' | 'uploading' | 'separating' | 'downloading' | 'done' | 'failed' | 'canceled';

export interface AcquisitionItem {
	kind: 'runtime' | 'model' | string;
	id: string;
	label: string;
	phase: 'pending' | 'downloading' | 'verifying' | 'installing' | 'done' | 'error' | string;
	percent: number;
	bytes: number;
	bytesTotal: number;
	error: string | null;
}

export interface LocalEta {
	loadStartedAtMs: number;
	firstInferAtMs: number | null;
	lastEventAtMs: number;
	lastPercent: number;
	stageWindowsDone: boolean;
	livePctPerSec: number;
	histLoadSeconds: number | null;
	histInferSecondsPerAudioSecond: number | null;
	audioDurationSeconds: number | null;
	stage?: number;
	stageCount?: number;
}

export interface SeparationJob {
	id: string;
	mode: 'cloud' | 'local';
	projectId: string;
	sourceId: string;
	status: SeparationStatus;
	progress: number;
	phase?: string;
	phaseLabel?: string;
	audioPath?: string;
	audioDurationSeconds?: number;
	error?: { code: string; message: string };
	stage?: number | null;
	stageCount?: number | null;
	stageLabel?: string | null;
	acquisition?: AcquisitionItem[] | null;
	paused?: boolean;
	acqBytesPerSec?: number;
	acqEtaSeconds?: number | null;
	eta?: LocalEta | null;
}

export interface UploadProgress {
	bytesSent: number;
	totalBytes: number;
	percent: number;
}

export interface DownloadProgress {
	stemKind: string;
	bytesReceived: number;
	totalBytes: number;
	percent: number;
}

export interface CloudTiming {
	phase: CloudStepId;
	percent: number | null;
	progressAtMs: number;
	secondsPerPoint: number | null;
	eta: { seconds: number; atMs: number; server: boolean } | null;
}

export interface SeparationProgressState {
	currentJob: SeparationJob | null;
	uploadProgress: UploadProgress | null;
	downloadProgress: Record<string, DownloadProgress>;
	isLaunching: boolean;
	launchPhase: 'extracting' | 'uploading';
	extractionPercent: number | null;
	cloudTiming: CloudTiming | null;
}

export const CLOUD_STEPS = [
	{ id: 'extracting', label: 'Extraction audio' },
	{ id: 'uploading', label: 'Envoi de l’audio' },
	{ id: 'separating', label: 'Séparation des voix' },
	{ id: 'preparing', label: 'Préparation des pistes' },
	{ id: 'downloading', label: 'Téléchargement des pistes' },
	{ id: 'integrating', label: 'Ajout au lecteur' }
] as const;

export type CloudStepId = (typeof CLOUD_STEPS)[number]['id'];

export interface CloudStep {
	id: CloudStepId;
	index: number;
	label: string;
	percent: number | null;
}

const TERMINAL = new Set(['done', 'failed', 'canceled']);
export const isTerminalStatus = (status: string | null | undefined): boolean => !!status && TERMINAL.has(status);

function cleared(): SeparationProgressState {
	return {
		currentJob: null,
		uploadProgress: null,
		downloadProgress: {},
		isLaunching: false,
		launchPhase: 'extracting',
		extractionPercent: null,
		cloudTiming: null
	};
}

const clampPercent = (v: number | null | undefined): number | null =>
	typeof v === 'number' && Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : null;

/** The current step of a cloud separation and its percent, from the store alone. */
export function cloudStep(s: SeparationProgressState): CloudStep {
	const make = (id: CloudStepId, percent: number | null): CloudStep => {
		const index = CLOUD_STEPS.findIndex((step) => step.id === id);
		return { id, index, label: CLOUD_STEPS[index].label, percent: clampPercent(percent) };
	};
	const job = s.currentJob;
	if (!job) {
		if (s.launchPhase === 'extracting') return make('extracting', s.extractionPercent);
		const up = s.uploadProgress;
		return make('uploading', up && up.totalBytes > 0 ? up.percent : null);
	}
	if (job.phase === 'integrating' || job.status === 'done') return make('integrating', job.status === 'done' ? 100 : null);
	if (job.status === 'downloading') {
		const entries = Object.values(s.downloadProgress);
		const known = entries.length > 0 && entries.every((e) => e.totalBytes > 0);
		if (!known) return make('downloading', null);
		const received = entries.reduce((n, e) => n + e.bytesReceived, 0);
		const total = entries.reduce((n, e) => n + e.totalBytes, 0);
		return make('downloading', (received / total) * 100);
	}
	if (job.status === 'uploading') return make('uploading', null);
	if (job.status === 'separating' && job.progress >= 90) return make('preparing', (job.progress - 90) * 10);
	return make('separating', job.status === 'separating' ? ((job.progress - 40) / 45) * 100 : null);
}

function nextTiming(prev: CloudTiming | null, step: CloudStep, nowMs: number, serverEta: number | null | undefined): CloudTiming {
	let t: CloudTiming =
		prev && prev.phase === step.id ? { ...prev } : { phase: step.id, percent: null, progressAtMs: nowMs, secondsPerPoint: null, eta: null };
	const pct = step.percent;
	const serverPending = t.eta?.server === true && t.eta.seconds - (nowMs - t.eta.atMs) / 1000 > 0;
	if (pct !== null) {
		if (t.percent === null) {
			t.percent = pct;
			t.progressAtMs = nowMs;
		} else if (pct > t.percent && nowMs - t.progressAtMs >= 150) {
			const c = (nowMs - t.progressAtMs) / 1000 / (pct - t.percent);
			t.secondsPerPoint = t.secondsPerPoint === null ? c : 0.7 * t.secondsPerPoint + 0.3 * c;
			if (!serverPending) t.eta = { seconds: (100 - pct) * t.secondsPerPoint, atMs: nowMs, server: false };
			t.percent = pct;
			t.progressAtMs = nowMs;
		}
	}
	if (typeof serverEta === 'number' && Number.isFinite(serverEta) && serverEta > 0) t.eta = { seconds: serverEta, atMs: nowMs, server: true };
	if (pct === 100) t = { ...t, eta: null };
	return t;
}

/** Seconds left in the current cloud step, rounded up; null when none is known. */
export function remainingSeconds(timing: CloudTiming | null, nowMs: number): number | null {
	if (!timing?.eta) return null;
	const left = Math.ceil(timing.eta.seconds - (nowMs - timing.eta.atMs) / 1000);
	return left > 0 ? left : null;
}

export interface SeparationProgressStore extends Readable<SeparationProgressState> {
	get(): SeparationProgressState;
	setJob(job: SeparationJob | null, serverEta?: number | null): void;
	patchJob(fields: Partial<SeparationJob>, serverEta?: number | null): void;
	setUploadProgress(p: UploadProgress | null): void;
	setDownloadProgress(kind: string, p: DownloadProgress): void;
	setLaunching(on: boolean): void;
	setLaunchPhase(phase: 'extracting' | 'uploading'): void;
	setExtractionPercent(p: number | null): void;
	clear(): void;
}

export function createSeparationProgress(now: () => number = () => Date.now()): SeparationProgressStore {
	const store = writable<SeparationProgressState>(cleared());
	const apply = (fn: (s: SeparationProgressState) => SeparationProgressState, serverEta?: number | null) =>
		store.update((s) => {
			const next = fn(s);
			if (next.currentJob?.mode === 'local') return next;
			return { ...next, cloudTiming: nextTiming(next.cloudTiming, cloudStep(next), now(), serverEta) };
		});
	return {
		subscribe: store.subscribe,
		get: () => get(store),
		setJob: (job, serverEta) => apply((s) => ({ ...s, currentJob: job ? { ...job } : null }), serverEta),
		patchJob: (fields, serverEta) =>
			apply((s) => (s.currentJob ? { ...s, currentJob: { ...s.currentJob, ...fields } } : s), serverEta),
		setUploadProgress: (p) => apply((s) => ({ ...s, uploadProgress: p ? { ...p } : null })),
		setDownloadProgress: (kind, p) => apply((s) => ({ ...s, downloadProgress: { ...s.downloadProgress, [kind]: { ...p } } })),
		setLaunching: (on) =>
			apply((s) =>
				on
					? { ...s, isLaunching: true, launchPhase: 'extracting', extractionPercent: null, downloadProgress: {}, cloudTiming: null }
					: { ...s, isLaunching: false }
			),
		setLaunchPhase: (phase) => apply((s) => ({ ...s, launchPhase: phase })),
		setExtractionPercent: (p) => apply((s) => ({ ...s, extractionPercent: p })),
		clear: () => store.set(cleared())
	};
}

/** The application's separation store. */
export const separationProgress = createSeparationProgress();
