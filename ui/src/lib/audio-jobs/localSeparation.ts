// The local separation client: the engine and models installed (a download that can pause), the
// audio extracted at the model's rate, the engine run, and the stems imported as the cloud's are.
import { writable } from 'svelte/store';
import { newId } from '../document/ids';
import { invoke, listen, type UnlistenFn } from '../ipc';
import { getProject } from '../state/project';
import { clearSeparationJob, setSeparationJob } from '../state/audioOps';
import { ALREADY_RUNNING, runningJob } from './cloudSeparation';
import {
	readHistory,
	recordHistory,
	RateMeter,
	SPEED_KEY,
	startEstimator,
	updateEstimator,
	usableEntry,
	type EngineProgress
} from './localEstimates';
import { separationProgress, type AcquisitionItem } from './separationProgress';
import { addReadyStemToPlayer, importSeparatedStems } from './stemImport';

/** A run that failed and whose panel already says why: nothing else needs to tell the user. */
export class LocalSeparationFailed extends Error {}

/**
 * What the panel says of a failed run: one French sentence. The engine's own standard error (paths,
 * stack traces) goes to the log; the user learns where the run stopped.
 */
export function localFailureText(raw: string, percent: number): string {
	const reached = Number.isFinite(percent) && percent > 0 ? Math.min(99, Math.round(percent)) : 0;
	if (/^sidecar failed/.test(raw)) {
		return reached > 0 ? `Le moteur de séparation s'est arrêté à ${reached} %.` : "Le moteur de séparation s'est arrêté avant de commencer.";
	}
	if (/^spawn sidecar/.test(raw)) return "Le moteur de séparation n'a pas pu démarrer.";
	return raw;
}

export interface LocalModel {
	id: string;
	displayName: string;
	[key: string]: unknown;
}

export interface LocalPipeline {
	id: string;
	displayName: string;
	modelIds: string[];
}

export interface RuntimeStatus {
	installedVariant: string | null;
	neededVariant: string | null;
	neededBytes: number;
}

export interface LocalCatalog {
	models: LocalModel[];
	pipelines: LocalPipeline[];
	runtimeStatus: RuntimeStatus | null;
	status: 'idle' | 'loading' | 'ready' | 'error';
	loaded: boolean;
}

export const localCatalog = writable<LocalCatalog>({ models: [], pipelines: [], runtimeStatus: null, status: 'idle', loaded: false });

export async function loadLocalCatalog(): Promise<void> {
	localCatalog.update((c) => ({ ...c, status: 'loading' }));
	const [catalog, runtime] = await Promise.all([
		invoke<{ models?: LocalModel[]; pipelines?: LocalPipeline[] }>('local_sep_list_catalog').catch(() => null),
		invoke<RuntimeStatus>('local_sep_runtime_status').catch(() => null)
	]);
	localCatalog.set({
		models: catalog?.models ?? [],
		pipelines: catalog?.pipelines ?? [],
		runtimeStatus: runtime,
		status: catalog && runtime ? 'ready' : 'error',
		loaded: true
	});
}

/**
 * What a local run with these models still has to download: the engine when it is not installed,
 * and each model not installed (the manifests give their sizes).
 */
export function localDownloadBytes(catalog: Pick<LocalCatalog, 'models' | 'runtimeStatus'>, modelIds: readonly string[]): number {
	const runtime = catalog.runtimeStatus?.neededBytes;
	let total = typeof runtime === 'number' && Number.isFinite(runtime) && runtime > 0 ? runtime : 0;
	for (const id of new Set(modelIds)) {
		const model = catalog.models.find((m) => m.id === id);
		const bytes = model?.ckptBytes;
		if (model && model.installed !== true && typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0) total += bytes;
	}
	return total;
}

/** "Téléchargement avant le lancement : 1,2 Go", or null when nothing is to download. */
export function localDownloadText(bytes: number): string | null {
	if (!(bytes > 0)) return null;
	const size = bytes >= 1e9 ? `${(bytes / 1e9).toFixed(1).replace('.', ',')} Go` : `${Math.max(1, Math.round(bytes / 1e6))} Mo`;
	return `Téléchargement avant le lancement : ${size}`;
}

export type LocalSpeed = 'fast' | 'quality';

export function storedSpeed(): LocalSpeed {
	try {
		return localStorage.getItem(SPEED_KEY) === 'quality' ? 'quality' : 'fast';
	} catch {
		return 'fast';
	}
}

export function storeSpeed(speed: LocalSpeed): void {
	try {
		localStorage.setItem(SPEED_KEY, speed);
	} catch {
		// Only the choice of next time is lost.
	}
}

export interface LocalRunRequest {
	projectId: string;
	sourceId: string;
	videoPath: string;
	audioIndex: number;
	modelId: string;
	pipelineId?: string | null;
	durationSeconds?: number | null;
}

export const localSeparationPorts = { now: () => Date.now() };

const meter = new RateMeter();

function report(jobId: string, projectId: string, sourceId: string, phase: string, phaseLabel: string, percent: number): void {
	if (separationProgress.get().currentJob?.id !== jobId) return;
	separationProgress.patchJob({ status: 'separating', phase, phaseLabel, progress: Math.round(percent), stage: null, stageCount: null, stageLabel: null });
	setSeparationJob(projectId, sourceId, jobId, percent / 100);
}

function engineLabel(phase: string): { phase: string; label: string } {
	if (phase === 'loading') return { phase: 'loading-model', label: 'Chargement du modèle…' };
	if (phase === 'finalizing') return { phase: 'finalizing', label: 'Finalisation' };
	return { phase: 'inferring', label: 'Inférence' };
}

export async function runLocalSeparation(req: LocalRunRequest): Promise<void> {
	const state = separationProgress.get();
	if (state.isLaunching || runningJob()) throw new Error(ALREADY_RUNNING);
	const jobId = newId();
	const { projectId, sourceId } = req;
	separationProgress.setJob({ id: jobId, mode: 'local', projectId, sourceId, status: 'pending', progress: 0 });
	const mine = () => separationProgress.get().currentJob?.id === jobId;
	const stops: UnlistenFn[] = [];
	let extracted: string | null = null;
	try {
		stops.push(await listen<{ percent: number }>('local-separation://extract-progress', (e) => report(jobId, projectId, sourceId, 'extracting-audio', "Extraction de l'audio", e.payload.percent)));
		stops.push(
			await listen<EngineProgress & { stageLabel?: string }>('local-separation://progress', (e) => {
				const job = separationProgress.get().currentJob;
				if (!job || job.id !== jobId) return;
				const { phase, label } = engineLabel(e.payload.phase);
				const percent = Math.min(100, Math.max(0, Number(e.payload.percent) || 0));
				const eta = job.eta ? updateEstimator(job.eta, { ...e.payload, phase, percent }, localSeparationPorts.now()) : job.eta;
				separationProgress.patchJob({
					status: 'separating',
					phase,
					phaseLabel: label,
					progress: Math.round(percent),
					stage: e.payload.stage ?? null,
					stageCount: e.payload.stageCount ?? null,
					stageLabel: e.payload.stageLabel ?? null,
					eta
				});
				setSeparationJob(projectId, sourceId, jobId, percent / 100);
			})
		);

		let modelIds = [req.modelId];
		if (req.pipelineId) {
			const pipelines = await invoke<LocalPipeline[]>('local_sep_list_pipelines');
			const pipeline = pipelines.find((p) => p.id === req.pipelineId);
			if (!pipeline) throw new Error(`Pipeline introuvable: ${req.pipelineId}`);
			modelIds = pipeline.modelIds;
		}

		report(jobId, projectId, sourceId, 'acquiring', 'Préparation des ressources', 0);
		meter.reset();
		separationProgress.patchJob({ acquisition: [], paused: false, acqBytesPerSec: 0, acqEtaSeconds: null });
		const stopAcq = await listen<AcquisitionItem>('local-separation://acquire-progress', (e) => {
			const job = separationProgress.get().currentJob;
			if (!job || job.id !== jobId) return;
			const list = [...(job.acquisition ?? [])];
			const at = list.findIndex((it) => it.id === e.payload.id);
			if (at >= 0) list[at] = e.payload;
			else list.push(e.payload);
			if (job.paused) separationProgress.patchJob({ acquisition: list, acqBytesPerSec: 0, acqEtaSeconds: null });
			else {
				const m = meter.measure(list, localSeparationPorts.now());
				separationProgress.patchJob({ acquisition: list, acqBytesPerSec: m.bytesPerSec, acqEtaSeconds: m.etaSeconds });
			}
		});
		try {
			await invoke('local_sep_ensure_assets', { modelIds });
		} finally {
			stopAcq();
		}
		if (mine()) separationProgress.patchJob({ acquisition: null, paused: false, acqBytesPerSec: 0, acqEtaSeconds: null });

		const sampleRate = await invoke<number>('local_sep_model_sample_rate', { modelId: modelIds[0] });
		report(jobId, projectId, sourceId, 'extracting-audio', "Extraction de l'audio", 0);
		const audio = await invoke<{ path: string; duration_seconds: number }>('extract_audio_for_separation', {
			videoPath: req.videoPath,
			audioIndex: req.audioIndex,
			sampleRate,
			progressEvent: 'local-separation://extract-progress',
			totalDurationSeconds: req.durationSeconds ?? null
		});
		extracted = audio.path;

		report(jobId, projectId, sourceId, 'loading-model', 'Chargement du modèle…', 0);
		const runtime = await invoke<RuntimeStatus>('local_sep_runtime_status').catch(() => null);
		const key = `${req.pipelineId || req.modelId}:${runtime?.neededVariant || 'unknown'}`;
		const entry = readHistory()?.[key];
		const duration = audio.duration_seconds > 0 ? audio.duration_seconds : null;
		if (mine()) separationProgress.patchJob({ eta: startEstimator(usableEntry(entry) ? entry : null, duration, localSeparationPorts.now()) });

		const stemId = newId();
		const out = await invoke<{ instrumental: string; vocals: string }>('start_local_separation', {
			projectId,
			modelId: req.modelId,
			inWav: audio.path,
			stemId,
			pipelineId: req.pipelineId ?? null
		});
		const eta = separationProgress.get().currentJob?.eta;
		if (eta?.firstInferAtMs != null && duration) {
			const now = localSeparationPorts.now();
			recordHistory(key, (eta.firstInferAtMs - eta.loadStartedAtMs) / 1000, (now - eta.firstInferAtMs) / 1000, duration);
		}
		if (!mine()) return;
		separationProgress.patchJob({ status: 'downloading', phase: 'finalizing', phaseLabel: 'Finalisation', progress: 99 });
		setSeparationJob(projectId, sourceId, jobId, 0.99);
		const mixBefore = getProject()?.audio?.activeMix;
		importSeparatedStems(projectId, sourceId, {
			instrumental: { stemId, path: out.instrumental },
			voice: { stemId: `${stemId}-vocals`, path: out.vocals }
		});
		await addReadyStemToPlayer(projectId, stemId, out.instrumental, mixBefore);
		if (!mine()) return;
		separationProgress.patchJob({ status: 'done', phase: 'done', phaseLabel: 'Terminé', progress: 100 });
		clearSeparationJob(jobId);
	} catch (err) {
		// A cancelled run ends here too, its job already gone: nothing to report.
		if (!mine()) return;
		const raw = err instanceof Error ? err.message : String(err);
		const message = localFailureText(raw, separationProgress.get().currentJob?.progress ?? 0);
		if (message !== raw) console.error('[separation] moteur local :', raw);
		separationProgress.patchJob({ status: 'failed', error: { code: 'local', message } });
		clearSeparationJob(jobId);
		throw new LocalSeparationFailed(message);
	} finally {
		for (const stop of stops) stop();
		if (extracted) invoke('delete_temp_separation_audio', { path: extracted }).catch(() => {});
	}
}

export async function cancelLocalSeparation(): Promise<void> {
	await invoke('cancel_local_separation').catch(() => {});
	const job = separationProgress.get().currentJob;
	if (job) clearSeparationJob(job.id);
	separationProgress.clear();
}

export async function pauseLocalDownload(): Promise<void> {
	separationProgress.patchJob({ paused: true, acqBytesPerSec: 0, acqEtaSeconds: null });
	await invoke('local_sep_pause_download').catch(() => {});
}

export async function resumeLocalDownload(): Promise<void> {
	meter.reset();
	separationProgress.patchJob({ paused: false });
	await invoke('local_sep_resume_download').catch(() => {});
}
