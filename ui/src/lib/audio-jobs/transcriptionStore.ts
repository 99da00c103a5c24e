// The transcription job of the open project (one per application) and the record of the last
// launched job kept in local storage, so that a restart or a project switch finds it again.
import { get, writable } from 'svelte/store';

export type TranscriptionStatus = 'pending' | 'uploading' | 'transcribing' | 'transcribed' | 'done' | 'done_partial' | 'failed' | 'canceled';

const TERMINAL_STATUSES: ReadonlySet<string> = new Set(['done', 'done_partial', 'failed', 'canceled']);

export const isTerminalStatus = (status: string | null | undefined): boolean => !!status && TERMINAL_STATUSES.has(status);

export interface DetectedLang {
	code: string;
	confidence: number;
}

export interface TranscriptionJob {
	id: string;
	status: TranscriptionStatus | string;
	progress: number;
	detectedLang?: DetectedLang | null;
	result?: unknown;
	partialReason?: string;
	error?: { code: string; message: string; detail: string | null } | null;
	audioPath?: string;
	audioDurationSeconds?: number;
	startedAt: number;
	lastCheckedAt?: number;
	offsetSeconds: number;
	projectId: string;
	dismissed: boolean;
	resuming?: boolean;
	trackingError?: string | null;
}

export interface UploadProgress {
	bytesSent: number;
	totalBytes: number;
	percent: number;
}

export interface TranscriptionState {
	currentJob: TranscriptionJob | null;
	uploadProgress: UploadProgress | null;
	isLaunching: boolean;
	projectId: string | null;
}

const empty = (projectId: string | null = null): TranscriptionState => ({ currentJob: null, uploadProgress: null, isLaunching: false, projectId });

export const transcription = writable<TranscriptionState>(empty());

export function currentTranscriptionJob(): TranscriptionJob | null {
	return get(transcription).currentJob;
}

/** Tells the store the open project: the job, the upload and the launch are forgotten. */
export function setTranscriptionProject(projectId: string | null): void {
	transcription.set(empty(projectId));
}

/** Forgets the job (the open project stays). */
export function clearTranscription(): void {
	transcription.update((s) => empty(s.projectId));
}

export function setTranscriptionJob(job: TranscriptionJob | null): void {
	transcription.update((s) => ({ ...s, currentJob: job }));
}

/** Merges fields into the job when it is still `jobId`. */
export function patchTranscriptionJob(jobId: string, patch: Partial<TranscriptionJob>): void {
	transcription.update((s) => (s.currentJob && s.currentJob.id === jobId ? { ...s, currentJob: { ...s.currentJob, ...patch } } : s));
}

// --- the pending record ------------------------------------------------------------------------

export const PENDING_KEY = 'velmaris.pendingTranscription';
const OLD_KEYS = ['velmaris.pendingTranscriptionJobId', 'velmaris.pendingTranscriptionOffsetSeconds'];

export interface PendingTranscription {
	jobId: string;
	projectId: string;
	offsetSeconds: number;
	dismissed: boolean;
	startedAt?: number;
}

function storage(): Storage | null {
	try {
		return typeof localStorage !== 'undefined' ? localStorage : null;
	} catch {
		return null;
	}
}

const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** The stored record, or null when there is none or it is not usable. */
export function readPendingTranscription(): PendingTranscription | null {
	const raw = storage()?.getItem(PENDING_KEY);
	if (!raw) return null;
	let v: unknown;
	try {
		v = JSON.parse(raw);
	} catch {
		return null;
	}
	if (typeof v !== 'object' || v === null) return null;
	const r = v as Record<string, unknown>;
	if (!nonEmptyText(r.jobId) || !nonEmptyText(r.projectId)) return null;
	const offset = typeof r.offsetSeconds === 'number' && Number.isFinite(r.offsetSeconds) ? r.offsetSeconds : 0;
	const out: PendingTranscription = { jobId: r.jobId, projectId: r.projectId, offsetSeconds: offset, dismissed: r.dismissed === true };
	if (typeof r.startedAt === 'number' && Number.isFinite(r.startedAt) && r.startedAt > 0) out.startedAt = r.startedAt;
	return out;
}

function dropOldKeys(s: Storage): void {
	for (const key of OLD_KEYS) s.removeItem(key);
}

export function writePendingTranscription(record: PendingTranscription): void {
	const s = storage();
	if (!s) return;
	try {
		s.setItem(PENDING_KEY, JSON.stringify(record));
	} catch (err) {
		console.warn('[transcription] pending record not stored', err);
	}
	dropOldKeys(s);
}

export function removePendingTranscription(): void {
	const s = storage();
	if (!s) return;
	s.removeItem(PENDING_KEY);
	dropOldKeys(s);
}

/** Marks the job dismissed in the store and in the pending record. */
export function dismissTranscription(): void {
	const job = currentTranscriptionJob();
	if (!job) return;
	patchTranscriptionJob(job.id, { dismissed: true });
	const pending = readPendingTranscription();
	if (pending && pending.jobId === job.id) writePendingTranscription({ ...pending, dismissed: true });
}
