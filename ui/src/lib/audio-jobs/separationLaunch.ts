// The editor's answer to the separation dialog: a centre cut, a cloud separation or a local one,
// with the checks that come first (an export running, no video on this computer).
import { derived, get, writable, type Readable } from 'svelte/store';
import type { AudioTrackInfo } from '../document/types';
import { MEDIA_UNAVAILABLE_MESSAGE, resolveLocalOriginalPath } from '../playback/waveformSource';
import { showNotice } from '../shell/notices';
import { getProject } from '../state/project';
import { setSeparationJob } from '../state/audioOps';
import { followJob, startCloudSeparation } from './cloudSeparation';
import { loadLocalCatalog, localCatalog, LocalSeparationFailed, runLocalSeparation, storeSpeed, type LocalSpeed } from './localSeparation';
import { separationProgress } from './separationProgress';
import { openTranscriptionDialog } from './transcriptionUi';
import { centerCutEligibility, centerCutJob, runCenterCut } from './centerCut';
import { audioJobPorts } from './ports';
import { isVideoExportRunning } from '../export/job/background';

export type CenterCutEligibility = 'eligible' | 'assumed' | 'ineligible';

export interface AiSettings {
	mode: 'cloud' | 'local';
	modelId?: string;
	pipelineId?: string;
	speed?: LocalSpeed;
}

export type LaunchRequest =
	| ({ method: 'ai'; audioIndex: number } & AiSettings)
	| { method: 'center-cut'; audioIndex: number; refine?: AiSettings };

/** A centre cut as its panel shows it. */
export interface CenterCutJobView {
	trackLabel: string;
	status: 'running' | 'success' | 'error';
	/** 0 to 100. */
	progress: number;
	error: string | null;
}

/** The centre cut and the export state as the launch reads them (tests replace them with `testing.use`). */
export interface SeparationLaunchPorts {
	centerCutEligibility(track: Pick<AudioTrackInfo, 'channels' | 'channelLayout'> | null | undefined): CenterCutEligibility;
	runCenterCut(audioIndex: number, options: { quietSuccess?: boolean }): Promise<{ stemId: string; filePath: string } | null>;
	centerCutRunning: Readable<boolean>;
	/** The centre cut running or just ended, and the forgetting of it (its panel's end). */
	centerCutJob: Readable<CenterCutJobView | null>;
	clearCenterCutJob(): void;
	/** A video export runs. */
	exportBusy(): boolean;
}

function launchDefaults(): SeparationLaunchPorts {
	return {
		centerCutEligibility,
		runCenterCut,
		centerCutRunning: derived(centerCutJob, (j) => j?.status === 'running'),
		centerCutJob: derived(centerCutJob, (j) => (j ? { trackLabel: j.trackLabel, status: j.status, progress: j.progress, error: j.error } : null)),
		clearCenterCutJob: () => centerCutJob.set(null),
		exportBusy: isVideoExportRunning
	};
}

export const separationLaunchPorts: SeparationLaunchPorts = launchDefaults();

const launching = writable(false);
export const separationLaunching: Readable<boolean> = { subscribe: (run) => launching.subscribe(run) };

export const EXPORT_BUSY = 'Un export ou une publication est en cours : attendez la fin avant de relancer une séparation.';
const LAUNCH_FAILED = 'Erreur lors du lancement de la séparation';

/** The dialog's open state, shared by the audio tab's button and the editor's dialog place. */
export const separationDialogOpen = writable(false);

// The dialog was opened from the transcription dialog: its launch offers a transcription of the
// isolated voice once the stems are in.
let transcribeAfter = false;

/** Opens the dialog; the local catalogue is read the first time, so "Sur cet ordinateur" can be offered. */
export function openSeparationDialog(options: { thenTranscribe?: boolean } = {}): void {
	transcribeAfter = !!options.thenTranscribe;
	separationDialogOpen.set(true);
	const catalog = get(localCatalog);
	if (!catalog.loaded && catalog.status !== 'loading') void loadLocalCatalog();
}

/** A separation is being launched or runs (its panel is up until it ends). */
export const separationRunning: Readable<boolean> = derived([separationProgress, launching], ([s, starting]) => {
	const status = s.currentJob?.status;
	return starting || s.isLaunching || (!!status && status !== 'done' && status !== 'failed' && status !== 'canceled');
});

function embeddedSource() {
	const doc = getProject();
	const source = doc?.audio?.sources?.find((s) => s.kind === 'video-embedded');
	return doc && doc.video?.source?.path && source ? { doc, source } : null;
}

export const VOICE_READY = 'Voix isolée prête.';

function offerTranscription(projectId: string): void {
	const doc = getProject();
	if (doc?.metadata.id !== projectId || !(doc.audio?.stems ?? []).some((s) => s.kind === 'voice' && s.status === 'ready')) return;
	showNotice(VOICE_READY, 'info', 12000, { label: 'Transcrire', onClick: () => openTranscriptionDialog() });
}

/** Calls `then` once when the job `jobId` ends "done" (never when it ends otherwise). */
function whenDone(jobId: string, then: () => void): void {
	let ended = false;
	const stop = separationProgress.subscribe((s) => {
		const job = s.currentJob;
		if (ended || (job?.id === jobId && job.status !== 'done' && job.status !== 'failed' && job.status !== 'canceled')) return;
		ended = true;
		if (job?.id === jobId && job.status === 'done') then();
		// Not from inside the first call, which runs before `stop` is known.
		queueMicrotask(() => stop());
	});
}

/** Stems an AI run would replace: the source's separated stems other than its original and centre cut. */
export function willReplaceStems(): boolean {
	const found = embeddedSource();
	if (!found) return false;
	return (found.doc.audio?.stems ?? []).some((s) => s.sourceId === found.source.id && s.kind !== 'original' && s.kind !== 'center-cut');
}

async function runAi(settings: AiSettings, audioIndex: number, videoPathOverride?: string): Promise<void> {
	const found = embeddedSource();
	if (!found) return;
	const { doc, source } = found;
	const videoPath = videoPathOverride ?? (await resolveLocalOriginalPath(doc).catch(() => null));
	if (!videoPath) {
		showNotice(MEDIA_UNAVAILABLE_MESSAGE, 'error', 8000, { label: 'Localiser…', onClick: () => audioJobPorts.replaceVideo() });
		return;
	}
	// The source's earlier instrumental and voice stay until the new ones replace them (the import
	// of the stems does): a refused, failed or interrupted run loses nothing.
	separationDialogOpen.set(false);
	const thenTranscribe = transcribeAfter;
	transcribeAfter = false;
	const projectId = doc.metadata.id;
	const durationSeconds = doc.video?.source?.duration;
	try {
		if (settings.mode === 'local' && settings.modelId) {
			if (settings.speed) storeSpeed(settings.speed);
			await runLocalSeparation({ projectId, sourceId: source.id, videoPath, audioIndex, modelId: settings.modelId, pipelineId: settings.pipelineId ?? null, durationSeconds });
			if (thenTranscribe && separationProgress.get().currentJob?.status === 'done') offerTranscription(projectId);
		} else if (settings.mode === 'cloud') {
			const { jobId, wsUrl } = await startCloudSeparation({ projectId, sourceId: source.id, audioIndex, videoPath });
			setSeparationJob(projectId, source.id, jobId, 0.05);
			if (thenTranscribe) whenDone(jobId, () => offerTranscription(projectId));
			await followJob(jobId, wsUrl);
		}
	} catch (err) {
		// A run that started and failed says so in its panel; a second notice would only repeat it.
		if (err instanceof LocalSeparationFailed) return;
		console.error('[separation] launch failed', err);
		showNotice(err instanceof Error && err.message ? err.message : LAUNCH_FAILED, 'error', 6000);
	}
}


export async function launchSeparation(req: LaunchRequest): Promise<void> {
	if (separationLaunchPorts.exportBusy()) {
		showNotice(EXPORT_BUSY, 'info', 6000);
		return;
	}
	if (!embeddedSource() || get(launching)) return;
	launching.set(true);
	try {
		if (req.method === 'center-cut') {
			separationDialogOpen.set(false);
			const made = await separationLaunchPorts.runCenterCut(req.audioIndex, { quietSuccess: !!req.refine });
			if (made && req.refine) await runAi(req.refine, 0, made.filePath);
			return;
		}
		await runAi(req, req.audioIndex);
	} finally {
		launching.set(false);
	}
}

/** Closing the separation panel forgets a job that has ended. */
export function closeSeparationPanel(): void {
	const job = separationProgress.get().currentJob;
	if (job && (job.status === 'done' || job.status === 'failed' || job.status === 'canceled')) separationProgress.clear();
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Fakes in place of the centre cut or the export state, until `reset`. */
	use(next: Partial<SeparationLaunchPorts>): void {
		Object.assign(separationLaunchPorts, next);
	},
	reset(): void {
		Object.assign(separationLaunchPorts, launchDefaults());
		launching.set(false);
		separationDialogOpen.set(false);
		transcribeAfter = false;
	}
};
