// The client of the cloud transcription job: the launch (extraction and upload by the back end),
// the following of the job through its WebSocket with polling as a safety net, the resume of a
// stored job when its project opens, and the cancellation.
import { get } from 'svelte/store';
import { newId } from '../document/ids';
import { invoke, listen } from '../ipc';
import { jobTrayState } from '../shell/jobSources';
import { cloudServiceBaseUrl } from '../state/accountService';
import { getBearerToken } from '../state/tokenVault';
import { failedJobMessage, launchErrorMessage } from './transcriptionTexts';
import {
	clearTranscription,
	currentTranscriptionJob,
	isTerminalStatus,
	patchTranscriptionJob,
	readPendingTranscription,
	removePendingTranscription,
	setTranscriptionJob,
	transcription,
	writePendingTranscription,
	type DetectedLang,
	type TranscriptionJob
} from './transcriptionStore';

const TAG = '[transcription]';
const REQUEST_TIMEOUT_MS = 30_000;
export const FAST_POLL_MS = 3_000;
export const SLOW_POLL_MS = 15_000;
const NO_TOKEN = 'Bearer token introuvable';
const UPLOAD_EVENT = 'transcription://upload-progress';

export interface TranscriptionDeps {
	baseUrl(): string;
	bearerToken(): Promise<string | null>;
	fetch: typeof fetch;
	createSocket(url: string, protocols: string[]): WebSocket;
	now(): number;
}

function defaultDeps(): TranscriptionDeps {
	return {
		baseUrl: cloudServiceBaseUrl,
		bearerToken: getBearerToken,
		fetch: (...args) => fetch(...args),
		createSocket: (url, protocols) => new WebSocket(url, protocols),
		now: () => Date.now()
	};
}

const transcriptionDeps: TranscriptionDeps = defaultDeps();

/** A non-2xx answer of the service. */
class HttpStatusError extends Error {
	constructor(readonly status: number, message: string) {
		super(message);
	}
}

/** The base address with its HTTP scheme turned into the WebSocket one. */
function wsBase(base: string): string {
	return base.replace(/^https:\/\//i, 'wss://').replace(/^http:\/\//i, 'ws://');
}

const jobPath = (jobId: string) => `/api/v1/transcriptions/${encodeURIComponent(jobId)}`;

export function streamAddress(jobId: string): string {
	return `${wsBase(transcriptionDeps.baseUrl())}${jobPath(jobId)}/stream`;
}

async function requireToken(): Promise<string> {
	const token = await transcriptionDeps.bearerToken();
	if (!token) throw new Error(NO_TOKEN);
	return token;
}

// --- the service's job -------------------------------------------------------------------------

export interface ServiceJob {
	jobId?: string;
	status: string;
	progress?: number;
	detectedLang?: DetectedLang | null;
	result?: unknown;
	partialReason?: string;
	errorCode?: string;
	errorMessage?: string;
}

/** GET of the job, aborted after 30 s or by the caller. */
async function fetchJobState(jobId: string, signal?: AbortSignal): Promise<ServiceJob> {
	const token = await requireToken();
	const controller = new AbortController();
	const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
	const abort = () => controller.abort();
	signal?.addEventListener('abort', abort);
	try {
		const res = await transcriptionDeps.fetch(transcriptionDeps.baseUrl() + jobPath(jobId), {
			headers: { Authorization: `Bearer ${token}` },
			signal: controller.signal
		});
		if (!res.ok) throw new HttpStatusError(res.status, `job state ${res.status}`);
		return (await res.json()) as ServiceJob;
	} finally {
		clearTimeout(timer);
		signal?.removeEventListener('abort', abort);
	}
}

/** Logs a transcript of a version this client does not know; it is still read. */
function checkResultVersion(result: unknown): void {
	const version = (result as { version?: unknown } | null)?.version;
	if (version !== undefined && version !== 2 && version !== 3)
		console.warn(`${TAG} received transcript with unexpected version=${String(version)}; falling back best-effort, import may be incomplete.`);
}

// --- the subscription --------------------------------------------------------------------------

export type TerminalEvent =
	| { type: 'done' | 'done_partial'; result: unknown; partialReason?: string }
	| { type: 'error'; code: string; message: string }
	| { type: 'canceled' };

export interface JobHandlers {
	onState(state: { status: string; progress?: number; detectedLang?: DetectedLang | null }): void;
	onTranscribed(result: unknown): void;
	onTerminal(event: TerminalEvent): void;
	onError(err: unknown): void;
}

export interface Subscription {
	unsubscribe(): void;
}

let active: { stop(): void } | null = null;

/** Stops the current subscription, if any. */
export function stopSubscription(): void {
	active?.stop();
	active = null;
}

/** Follows a job; starting a subscription stops the previous one. */
export function subscribeToJob(jobId: string, url: string, handlers: JobHandlers): Subscription {
	stopSubscription();
	let stopped = false;
	let socket: WebSocket | null = null;
	let timer: ReturnType<typeof setTimeout> | null = null;
	let polling: AbortController | null = null;
	let fast = false;
	let messages = 0;

	const stop = () => {
		if (stopped) return;
		stopped = true;
		if (timer) clearTimeout(timer);
		timer = null;
		polling?.abort();
		closeSocket();
	};
	const self = { stop };
	active = self;

	function closeSocket(): void {
		if (!socket) return;
		const s = socket;
		socket = null;
		s.onopen = s.onmessage = s.onclose = s.onerror = null;
		try {
			s.close();
		} catch {
			// already closed
		}
	}

	function terminal(event: TerminalEvent): void {
		stop();
		if (active === self) active = null;
		if (event.type === 'done' || event.type === 'done_partial') checkResultVersion(event.result);
		handlers.onTerminal(event);
	}

	function socketFailed(): void {
		if (stopped) return;
		closeSocket();
		fast = true;
		if (timer) clearTimeout(timer);
		timer = null;
		void poll();
	}

	function schedule(): void {
		if (stopped) return;
		if (timer) clearTimeout(timer);
		timer = setTimeout(() => {
			timer = null;
			void poll();
		}, fast ? FAST_POLL_MS : SLOW_POLL_MS);
	}

	async function poll(): Promise<void> {
		if (stopped || polling) return;
		const controller = new AbortController();
		polling = controller;
		const seen = messages;
		try {
			const job = await fetchJobState(jobId, controller.signal);
			if (stopped) return;
			if (job.status === 'failed') return terminal({ type: 'error', code: job.errorCode || 'transcription_failed', message: job.errorMessage ?? '' });
			if (job.status === 'canceled') return terminal({ type: 'canceled' });
			if (job.status === 'done' || job.status === 'done_partial') {
				if (job.result == null) throw new Error('Résultat de transcription indisponible. Nouvelle vérification en cours.');
				return terminal({ type: job.status, result: job.result, partialReason: job.partialReason ?? '' });
			}
			// A socket message that came while the request ran is newer than this answer.
			if (messages === seen) handlers.onState({ status: job.status, progress: job.progress, detectedLang: job.detectedLang });
		} catch (err) {
			if (stopped) return;
			if (err instanceof HttpStatusError && err.status === 404) return terminal({ type: 'error', code: 'job_not_found', message: '' });
			handlers.onError(err);
		} finally {
			if (polling === controller) polling = null;
			schedule();
		}
	}

	function onMessage(data: unknown): void {
		let msg: Record<string, unknown>;
		try {
			msg = JSON.parse(String(data));
		} catch {
			return socketFailed();
		}
		if (typeof msg !== 'object' || msg === null) return socketFailed();
		if (msg.jobId !== undefined && msg.jobId !== jobId) return;
		messages++;
		switch (msg.type) {
			case 'state':
				if (isTerminalStatus(String(msg.status))) return socketFailed();
				return handlers.onState({ status: String(msg.status), progress: msg.progress as number | undefined, detectedLang: msg.detectedLang as DetectedLang | null });
			case 'transcribed':
				checkResultVersion(msg.result);
				return handlers.onTranscribed(msg.result);
			case 'done':
			case 'done_partial':
				if (msg.result == null) return socketFailed();
				return terminal({ type: msg.type, result: msg.result, partialReason: typeof msg.partialReason === 'string' ? msg.partialReason : '' });
			case 'error':
				return terminal({ type: 'error', code: String(msg.code ?? 'transcription_failed'), message: String(msg.message ?? '') });
			case 'canceled':
				return terminal({ type: 'canceled' });
		}
	}

	void transcriptionDeps.bearerToken().then(
		(token) => {
			if (stopped) return;
			if (!token) {
				handlers.onError(new Error('Session expirée, reconnectez-vous.'));
				return socketFailed();
			}
			try {
				const s = transcriptionDeps.createSocket(url, [`bearer.${token}`]);
				socket = s;
				s.onmessage = (e) => !stopped && onMessage(e.data);
				s.onclose = () => socketFailed();
				s.onerror = () => socketFailed();
			} catch (err) {
				handlers.onError(err);
				socketFailed();
			}
		},
		() => socketFailed()
	);
	void poll();
	return {
		unsubscribe: () => {
			stop();
			if (active === self) active = null;
		}
	};
}

// --- the standard handlers ---------------------------------------------------------------------

const SESSION_EXPIRED_TRACKING = 'Votre session a expiré. Reconnectez-vous pour retrouver le suivi de cette transcription.';
const TRACKING_UNAVAILABLE = 'Le suivi est momentanément indisponible. Vérifiez votre connexion ; une nouvelle vérification est automatique.';

/** Runs the terminal error handling of a job: failed, panels expanded, pending record removed. */
function failJob(jobId: string, code: string, message: string): void {
	patchTranscriptionJob(jobId, {
		status: 'failed',
		dismissed: false,
		trackingError: null,
		lastCheckedAt: transcriptionDeps.now(),
		error: { code, message: failedJobMessage(code, message), detail: message || null }
	});
	jobTrayState.update((s) => ({ ...s, expanded: true }));
	removePendingTranscription();
}

/** Handlers that write into the store, for the job that is current when they are made. */
export function standardHandlers(): JobHandlers {
	const jobId = currentTranscriptionJob()?.id ?? null;
	const mine = () => jobId !== null && currentTranscriptionJob()?.id === jobId;
	return {
		onState(state) {
			if (!mine()) return;
			patchTranscriptionJob(jobId!, {
				status: state.status,
				progress: Number.isFinite(state.progress) ? Number(state.progress) : (currentTranscriptionJob()?.progress ?? 0),
				detectedLang: state.detectedLang ?? currentTranscriptionJob()?.detectedLang ?? null,
				lastCheckedAt: transcriptionDeps.now(),
				trackingError: null,
				dismissed: false
			});
		},
		onTranscribed(result) {
			if (!mine()) return;
			patchTranscriptionJob(jobId!, { status: 'transcribed', result, trackingError: null, lastCheckedAt: transcriptionDeps.now() });
		},
		onTerminal(event) {
			if (!mine()) return;
			const base = { trackingError: null, lastCheckedAt: transcriptionDeps.now() };
			if (event.type === 'done') patchTranscriptionJob(jobId!, { ...base, status: 'done', result: event.result, progress: 100 });
			else if (event.type === 'done_partial')
				patchTranscriptionJob(jobId!, { ...base, status: 'done_partial', result: event.result, progress: 100, partialReason: event.partialReason ?? '' });
			else if (event.type === 'error') failJob(jobId!, event.code, event.message);
			else {
				clearTranscription();
				removePendingTranscription();
			}
		},
		onError(err) {
			console.warn(`${TAG} subscription error`, err);
			if (!mine()) return;
			const expired = err instanceof HttpStatusError && err.status === 401;
			patchTranscriptionJob(jobId!, { trackingError: expired ? SESSION_EXPIRED_TRACKING : TRACKING_UNAVAILABLE });
		}
	};
}

// --- launch ------------------------------------------------------------------------------------

export type TranscriptionSource = { kind: 'embedded'; videoPath: string; audioIndex: number } | { kind: 'stem'; filePath: string };

export interface StartRequest {
	source: TranscriptionSource;
	inSeconds?: number;
	outSeconds?: number;
	/** Absent or null for automatic detection. */
	forcedSourceLang?: string | null;
	projectId: string;
}

let uploadListening: Promise<unknown> | null = null;

function followUpload(): Promise<unknown> {
	uploadListening ??= listen<Record<string, unknown>>(UPLOAD_EVENT, (e) => {
		const p = e.payload ?? {};
		const bytesSent = Number(p.bytesSent ?? p.bytes_sent) || 0;
		const totalBytes = Number(p.totalBytes ?? p.total_bytes) || 0;
		const given = Number(p.percent);
		const percent = Number.isFinite(given) ? given : totalBytes > 0 ? (bytesSent / totalBytes) * 100 : 0;
		transcription.update((s) => (s.isLaunching ? { ...s, uploadProgress: { bytesSent, totalBytes, percent } } : s));
	}).catch((err) => {
		uploadListening = null;
		console.warn(`${TAG} upload progress listener failed:`, err);
	});
	return uploadListening;
}

function deleteTemp(path: string): void {
	invoke('delete_temp_audio', { path }).catch(() => {});
}

/** Launches a transcription; answers the job and its stream address, or null when the project changed. */
export async function startTranscription(req: StartRequest): Promise<{ jobId: string; wsUrl: string } | null> {
	const state = get(transcription);
	if (state.isLaunching || (state.currentJob && !isTerminalStatus(state.currentJob.status))) throw new Error('Une transcription est déjà en cours');
	transcription.update((s) => ({ ...s, isLaunching: true, uploadProgress: { bytesSent: 0, totalBytes: 0, percent: 0 } }));
	await followUpload();
	let audioPath: string | null = null;
	try {
		const inputPath = req.source.kind === 'embedded' ? req.source.videoPath : req.source.filePath;
		const audioIndex = req.source.kind === 'embedded' ? req.source.audioIndex : 0;
		const extracted = await invoke<{ path: string; duration_seconds: number; bytes: number }>('extract_audio_for_transcription', {
			inputPath,
			audioIndex,
			inSeconds: req.inSeconds,
			outSeconds: req.outSeconds
		});
		audioPath = extracted.path;
		const bearerToken = await requireToken();
		const payload: Record<string, unknown> = { mode: 'transcribe' };
		if (req.forcedSourceLang) payload.forcedSourceLang = req.forcedSourceLang;
		payload.audioDurationSeconds = Math.round(extracted.duration_seconds);
		payload.clientJobId = newId();
		const uploaded = await invoke<{ jobId: string; status: string; wsUrl: string }>('upload_audio_for_transcription', {
			audioPath,
			bearerToken,
			payloadJson: JSON.stringify(payload),
			baseUrl: transcriptionDeps.baseUrl()
		});
		const offsetSeconds = req.inSeconds ?? 0;
		const startedAt = transcriptionDeps.now();
		writePendingTranscription({ jobId: uploaded.jobId, startedAt, offsetSeconds, projectId: req.projectId, dismissed: false });
		deleteTemp(audioPath);
		if (get(transcription).projectId !== req.projectId) return null;
		setTranscriptionJob({
			id: uploaded.jobId,
			status: 'pending',
			progress: 5,
			audioPath,
			audioDurationSeconds: extracted.duration_seconds,
			startedAt,
			offsetSeconds,
			projectId: req.projectId,
			dismissed: false
		});
		return { jobId: uploaded.jobId, wsUrl: streamAddress(uploaded.jobId) };
	} catch (err) {
		if (audioPath) deleteTemp(audioPath);
		throw new Error(launchErrorMessage(err));
	} finally {
		transcription.update((s) => ({ ...s, isLaunching: false, uploadProgress: null }));
	}
}

// --- resume and cancel -------------------------------------------------------------------------

/** Finds the stored job of a project that was just opened and follows it again. */
export async function resumeTranscription(projectId: string): Promise<void> {
	const pending = readPendingTranscription();
	if (!pending || pending.projectId !== projectId) return;
	stopSubscription();
	const jobId = pending.jobId;
	const startedAt = pending.startedAt ?? transcriptionDeps.now();
	setTranscriptionJob({ id: jobId, status: 'pending', progress: 0, projectId, offsetSeconds: pending.offsetSeconds, startedAt, dismissed: pending.dismissed, resuming: true });
	const current = () => currentTranscriptionJob()?.id === jobId && get(transcription).projectId === projectId;
	let job: ServiceJob;
	try {
		job = await fetchJobState(jobId);
	} catch (err) {
		if (!current()) return;
		if (err instanceof HttpStatusError && err.status === 404) {
			removePendingTranscription();
			clearTranscription();
			return;
		}
		// Offline or a passing failure: the job is kept and followed as soon as the service answers.
		patchTranscriptionJob(jobId, { resuming: false });
		const handlers = standardHandlers();
		handlers.onError(err);
		subscribeToJob(jobId, streamAddress(jobId), handlers);
		return;
	}
	if (!current()) return;
	const seen: Partial<TranscriptionJob> = {
		status: job.status,
		progress: Number.isFinite(job.progress) ? Number(job.progress) : 0,
		detectedLang: job.detectedLang ?? null,
		lastCheckedAt: transcriptionDeps.now(),
		resuming: false
	};
	if (isTerminalStatus(job.status)) {
		if (job.status === 'canceled') {
			removePendingTranscription();
			clearTranscription();
			return;
		}
		patchTranscriptionJob(jobId, { ...seen, result: job.result, partialReason: job.partialReason ?? '' });
		if (job.status === 'failed') failJob(jobId, job.errorCode || 'transcription_failed', job.errorMessage ?? '');
		else checkResultVersion(job.result);
		return;
	}
	patchTranscriptionJob(jobId, { ...seen, dismissed: false });
	subscribeToJob(jobId, streamAddress(jobId), standardHandlers());
}

/** Cancels a job on the service; a 404 counts as cancelled. */
export async function cancelTranscription(jobId: string): Promise<void> {
	const token = await requireToken();
	const res = await transcriptionDeps.fetch(transcriptionDeps.baseUrl() + jobPath(jobId), {
		method: 'DELETE',
		headers: { Authorization: `Bearer ${token}` }
	});
	if (!res.ok && res.status !== 404) throw new Error(`Annulation refusée (${res.status})`);
	stopSubscription();
	removePendingTranscription();
	clearTranscription();
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Fakes in place of some of the outside world, until `reset`. */
	use(next: Partial<TranscriptionDeps>): void {
		Object.assign(transcriptionDeps, next);
	},
	reset(): void {
		stopSubscription();
		uploadListening = null;
		Object.assign(transcriptionDeps, defaultDeps());
	}
};
