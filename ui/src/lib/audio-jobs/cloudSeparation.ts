// The cloud separation client: extract the chosen track, upload it, follow the job, download and
// import the stems, and pick the job up again after a restart (the job id kept in local storage).
import { newId } from '../document/ids';
import { invoke } from '../ipc';
import { getProject } from '../state/project';
import { clearSeparationJob, setSeparationJob } from '../state/audioOps';
import { cloudJobPorts, getJob, JobStateError, requireToken, socketBase } from './cloudJobPorts';
import { subscribeToJob, terminalEventOf, type JobHandlers, type ServiceJob, type Subscription, type TerminalEvent } from './jobSubscription';
import { separationProgress, isTerminalStatus, type SeparationStatus } from './separationProgress';
import { addReadyStemToPlayer, downloadStems, importSeparatedStems } from './stemImport';
import { launchErrorMessage } from './uploadErrors';
import { dropHeldProgress, listenToProgressEvents } from './progressEvents';

const TAG = '[separation]';
export const PENDING_JOB_KEY = 'velmaris.pendingSeparationJobId';
export const PENDING_META_KEY = 'velmaris.pendingSeparationJobMeta';
export const ALREADY_RUNNING = 'Une séparation est déjà en cours';
export const DOWNLOAD_FAILED = 'Téléchargement des stems échoué';

const jobPath = (jobId: string) => `/api/v1/separations/${encodeURIComponent(jobId)}`;

// ---------------------------------------------------------------- pending job in local storage

export function readPendingJob(): { jobId: string; projectId: string; sourceId: string } | null {
	try {
		const jobId = localStorage.getItem(PENDING_JOB_KEY);
		if (!jobId) return null;
		const meta = JSON.parse(localStorage.getItem(PENDING_META_KEY) ?? 'null') as { projectId?: unknown; sourceId?: unknown } | null;
		return { jobId, projectId: typeof meta?.projectId === 'string' ? meta.projectId : '', sourceId: typeof meta?.sourceId === 'string' ? meta.sourceId : '' };
	} catch {
		return null;
	}
}

function persistPendingJob(jobId: string, projectId: string, sourceId: string): void {
	try {
		localStorage.setItem(PENDING_JOB_KEY, jobId);
		localStorage.setItem(PENDING_META_KEY, JSON.stringify({ projectId, sourceId }));
	} catch (err) {
		console.warn(`${TAG} pending job not stored:`, err);
	}
}

function clearPendingJob(): void {
	try {
		localStorage.removeItem(PENDING_JOB_KEY);
		localStorage.removeItem(PENDING_META_KEY);
	} catch {
		// Storage unavailable: nothing was kept.
	}
}

// ---------------------------------------------------------------- start

/** The separation, cloud or local, that has not ended yet, or null. */
export function runningJob() {
	const job = separationProgress.get().currentJob;
	return job && !isTerminalStatus(job.status) ? job : null;
}

export interface CloudStartRequest {
	projectId: string;
	sourceId: string;
	audioIndex: number;
	videoPath: string;
}

export async function startCloudSeparation(req: CloudStartRequest): Promise<{ jobId: string; wsUrl: string }> {
	const state = separationProgress.get();
	if (state.isLaunching || runningJob()) throw new Error(ALREADY_RUNNING);
	// A job that ended (its panel still up) is not current: the new one takes its place.
	if (state.currentJob) separationProgress.clear();
	separationProgress.setLaunching(true);
	separationProgress.setUploadProgress({ bytesSent: 0, totalBytes: 0, percent: 0 });
	listenToProgressEvents();
	let audioPath: string | null = null;
	try {
		const duration = getProject()?.video?.source?.duration;
		const extracted = await invoke<{ path: string; duration_seconds: number; bytes: number }>('extract_audio_for_separation', {
			videoPath: req.videoPath,
			audioIndex: req.audioIndex,
			progressEvent: 'separation://extract-progress',
			totalDurationSeconds: typeof duration === 'number' && Number.isFinite(duration) ? duration : null
		});
		audioPath = extracted.path;
		separationProgress.setLaunchPhase('uploading');
		const bearerToken = await requireToken();
		const audioDurationSeconds = Math.round(extracted.duration_seconds);
		const payloadJson = JSON.stringify({ mode: 'voice_mne', audioDurationSeconds, clientJobId: newId() });
		const baseUrl = cloudJobPorts.baseUrl();
		const created = await invoke<{ jobId: string; status: string; wsUrl: string }>('upload_audio_for_separation', { audioPath, bearerToken, payloadJson, baseUrl });
		separationProgress.setJob({
			id: created.jobId,
			mode: 'cloud',
			projectId: req.projectId,
			sourceId: req.sourceId,
			status: 'pending',
			progress: 5,
			audioPath,
			audioDurationSeconds
		});
		persistPendingJob(created.jobId, req.projectId, req.sourceId);
		const extractedPath = audioPath;
		audioPath = null;
		invoke('delete_temp_separation_audio', { path: extractedPath }).catch(() => {});
		return { jobId: created.jobId, wsUrl: `${socketBase(baseUrl)}${jobPath(created.jobId)}/stream` };
	} catch (err) {
		if (audioPath) invoke('delete_temp_separation_audio', { path: audioPath }).catch(() => {});
		dropHeldProgress('upload');
		separationProgress.setUploadProgress(null);
		throw new Error(launchErrorMessage(err));
	} finally {
		separationProgress.setLaunching(false);
	}
}

// ---------------------------------------------------------------- handlers

let subscription: Subscription | null = null;

function stillCurrent(jobId: string): boolean {
	return separationProgress.get().currentJob?.id === jobId;
}

/** Downloads the stems of a finished job and adds them to its project. */
export async function finishDoneJob(jobId: string, event: Extract<TerminalEvent, { type: 'done' }>): Promise<void> {
	const job = separationProgress.get().currentJob;
	if (!job || job.id !== jobId) return;
	listenToProgressEvents();
	separationProgress.patchJob({ status: 'downloading', progress: 95, error: undefined });
	setSeparationJob(job.projectId, job.sourceId, jobId, 0.95);
	const mixBefore = getProject()?.audio?.activeMix;
	try {
		const token = await requireToken();
		const { files, failures } = await downloadStems(job.projectId, event.stems, token);
		if (files.instrumental) {
			importSeparatedStems(job.projectId, job.sourceId, files);
			separationProgress.patchJob({ phase: 'integrating' });
			await addReadyStemToPlayer(job.projectId, files.instrumental.stemId, files.instrumental.path, mixBefore);
		}
		if (!stillCurrent(jobId)) return;
		// The job is done only when its instrumental arrived: a voice alone is no separation.
		if (!files.instrumental) {
			separationProgress.patchJob({ status: 'failed', progress: 100, error: { code: 'download_failed', message: DOWNLOAD_FAILED } });
		} else {
			separationProgress.patchJob({ status: 'done', progress: 100 });
		}
		clearSeparationJob(jobId);
		clearPendingJob();
	} catch (err) {
		if (!stillCurrent(jobId)) return;
		separationProgress.patchJob({ status: 'failed', error: { code: 'integration_failed', message: err instanceof Error ? err.message : String(err) } });
		clearSeparationJob(jobId);
	}
}

/** The handlers of one job, for a new job and a resumed one; each handles one terminal event only. */
export function standardHandlers(jobId: string): JobHandlers {
	let ended = false;
	return {
		onState(e) {
			if (ended || e.jobId !== jobId || isTerminalStatus(e.status)) return;
			const job = separationProgress.get().currentJob;
			if (!job || job.id !== jobId || job.phase === 'integrating') return;
			separationProgress.patchJob({ status: e.status as SeparationStatus, progress: e.progress, phase: undefined }, e.etaSeconds ?? null);
			setSeparationJob(job.projectId, job.sourceId, jobId, e.progress / 100);
		},
		async onTerminal(e) {
			if (ended || e.jobId !== jobId) return;
			ended = true;
			if (e.type === 'done') {
				await finishDoneJob(jobId, e);
				return;
			}
			if (!stillCurrent(jobId)) return;
			if (e.type === 'error') {
				separationProgress.patchJob({ status: 'failed', error: { code: e.code, message: e.message } });
				clearSeparationJob(jobId);
			} else {
				clearSeparationJob(jobId);
				separationProgress.clear();
			}
			clearPendingJob();
		},
		onError(err) {
			console.warn(`${TAG} subscription error`, err);
		}
	};
}

/** Follows a job with the standard handlers (the previous subscription, if any, ends). */
export async function followJob(jobId: string, streamUrl?: string): Promise<void> {
	const token = await requireToken();
	subscription?.unsubscribe();
	const url = streamUrl ?? `${socketBase(cloudJobPorts.baseUrl())}${jobPath(jobId)}/stream`;
	subscription = subscribeToJob(jobId, url, token, standardHandlers(jobId), jobPath(jobId));
}

export function stopFollowing(): void {
	subscription?.unsubscribe();
	subscription = null;
}

// ---------------------------------------------------------------- resume

const isNotFound = (err: unknown) => err instanceof JobStateError && err.status === 404;

/**
 * At start-up: the stored job is looked up again. Only an unknown job (404) or one that ended
 * without stems ("failed", "canceled") is forgotten; when the service cannot be reached the job is
 * kept for the next start, so a separation finished meanwhile is not lost.
 */
export async function resumePendingJob(): Promise<void> {
	const pending = readPendingJob();
	if (!pending) return;
	let job: ServiceJob;
	try {
		const token = await requireToken();
		job = await getJob<ServiceJob>(jobPath(pending.jobId), token);
	} catch (err) {
		if (isNotFound(err)) {
			clearPendingJob();
			separationProgress.clear();
		} else {
			console.warn(`${TAG} resume deferred, the job is kept:`, err);
		}
		return;
	}
	const status = (job.status ?? 'pending') as SeparationStatus;
	separationProgress.setJob(
		{ id: pending.jobId, mode: 'cloud', projectId: pending.projectId, sourceId: pending.sourceId, status, progress: job.progress ?? 0 },
		job.etaSeconds ?? null
	);
	if (isTerminalStatus(status)) {
		if (status !== 'done') clearPendingJob();
		if (status === 'failed') separationProgress.patchJob({ error: { code: job.errorCode || 'internal', message: job.errorMessage ?? '' } });
		return;
	}
	try {
		await followJob(pending.jobId);
	} catch (err) {
		console.warn(`${TAG} resume failed:`, err);
	}
}

/** When a project loads: a finished job of that project whose stems are not in yet is imported. */
export async function resumePendingDownload(projectId: string): Promise<void> {
	const job = separationProgress.get().currentJob;
	if (!job || job.mode !== 'cloud' || job.projectId !== projectId) return;
	if (!(job.status === 'done' || (job.status === 'failed' && job.error?.code === 'integration_failed'))) return;
	try {
		const token = await requireToken();
		const state = await getJob<ServiceJob>(jobPath(job.id), token);
		const end = terminalEventOf(job.id, state);
		if (end?.type !== 'done' || end.stems.length === 0) {
			clearPendingJob();
			return;
		}
		await finishDoneJob(job.id, end);
	} catch (err) {
		console.warn(`${TAG} resume of the download failed:`, err);
	}
}

// ---------------------------------------------------------------- cancel

/**
 * Asks the service to cancel. The service's "canceled" event ends the job; a job the service no
 * longer knows (404, which the command also answers as a success) sends none, so it is looked up
 * once and counted as cancelled when it is gone or already cancelled.
 */
export async function cancelCloudSeparation(jobId: string): Promise<void> {
	const token = await cloudJobPorts.bearerToken();
	if (!token) {
		console.warn(`${TAG} cancelSeparation skipped: no bearer token`);
		return;
	}
	try {
		await invoke('cancel_separation', { jobId, bearerToken: token, baseUrl: cloudJobPorts.baseUrl() });
	} catch (err) {
		console.warn(`${TAG} cancel failed:`, err);
		throw err;
	}
	let gone = false;
	try {
		const state = await getJob<ServiceJob>(jobPath(jobId), token);
		gone = state.status === 'canceled';
	} catch (err) {
		gone = isNotFound(err);
	}
	if (gone && stillCurrent(jobId)) {
		stopFollowing();
		clearSeparationJob(jobId);
		separationProgress.clear();
		clearPendingJob();
	}
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		stopFollowing();
		separationProgress.clear();
		clearPendingJob();
	},
	subscription: () => subscription
};
