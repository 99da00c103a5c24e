// The editor's shot detection: runs the back end's detection on the project's video, follows its
// progress, and replaces the automatic bookmarks with the cuts found as one undoable step.
import { derived, get, writable, type Readable } from 'svelte/store';
import { invoke, listen, type UnlistenFn } from '../../ipc';
import type { ProjectDocument } from '../../document/types';
import { currentProject, isDirty, readOnly, track, updateTimelineSettings } from '../../state/projectStore';
import { MEDIA_UNAVAILABLE_MESSAGE, resolveLocalOriginalPath, waveformSourcePorts } from '../../playback/waveformSource';
import { jobTrayState } from '../../shell/jobSources';
import type { StatusEntry } from '../../shell/jobTray';
import { errorText } from '../../text';
import { clampThreshold, DEFAULT_THRESHOLD, storedThreshold } from './detectionResult';
import { writeDetectionResult } from './writeResult';

const NO_VIDEO_ERROR = 'Aucune vidéo chargée';
export const CANCELLED = 'Annulé';

/** The cloud video of a project as the detection reads it. */
export interface AnalysisStream {
	url: string;
	bearerToken: string;
}

/** What the detection needs of the cloud projects client (filled by the app's cloud media wiring). */
export interface ShotDetectionPorts {
	resolveCloudVideoStreamForAnalysis: ((project: ProjectDocument) => Promise<AnalysisStream | null>) | null;
}

export const shotDetectionPorts: ShotDetectionPorts = { resolveCloudVideoStreamForAnalysis: null };

export const shotDetectionThreshold: Readable<number> = derived(currentProject, (d) => storedThreshold(d));
export const isDetecting = writable(false);
export const detectionProgress = writable(0);
export const detectionFoundCount = writable(0);
export const detectionError = writable<string | null>(null);
export const detectionJustFinished = writable(0);
export const detectionLastAddedCount = writable(0);
/** Each increase asks the Repères tab to open the advanced settings. */
export const openAdvancedPopoverSignal = writable(0);

/** The toast follows the job tray's shared state: minimising one minimises every job's toast. */
export const detectionToastPanel = {
	subscribe: derived(jobTrayState, (s) => ({ expanded: s.expanded })).subscribe,
	toggle: () => jobTrayState.update((s) => ({ ...s, expanded: !s.expanded })),
	expand: () => jobTrayState.update((s) => ({ ...s, expanded: true })),
	minimise: () => jobTrayState.update((s) => ({ ...s, expanded: false }))
};

// One run at a time; `starting` covers the look-up of the video before `isDetecting` is set.
let starting = false;

const sourceDuration = (d: ProjectDocument): number => {
	const v = d.video?.source?.duration;
	return typeof v === 'number' && Number.isFinite(v) ? v : 0;
};

async function videoToRead(project: ProjectDocument): Promise<{ path: string; token: string | null } | null> {
	const local = await resolveLocalOriginalPath(project).catch(() => null);
	if (local) return { path: local, token: null };
	const durable = await waveformSourcePorts.isCloudProjectDurable(project.metadata.id).catch(() => false);
	const resolve = shotDetectionPorts.resolveCloudVideoStreamForAnalysis;
	if (!durable || !resolve) return null;
	try {
		const stream = await resolve(project);
		return stream?.url ? { path: stream.url, token: stream.bearerToken || null } : null;
	} catch {
		return null;
	}
}

/** Writes the result if the analysed project is still open; false when another one is. */
function applyResult(projectId: string, cuts: readonly number[], threshold: number, durationSeconds: number): boolean {
	const added = writeDetectionResult(projectId, cuts, threshold);
	if (added === null) return false;
	detectionLastAddedCount.set(added);
	detectionJustFinished.update((n) => n + 1);
	track('editor.shot_detection_used', { threshold, foundCount: added, durationSeconds: Math.round(durationSeconds) });
	return true;
}

export async function startDetection(threshold: number = get(shotDetectionThreshold)): Promise<void> {
	const project = get(currentProject);
	if (!project) return;
	const durationSeconds = sourceDuration(project);
	if (!project.video?.source?.path || durationSeconds <= 0) {
		detectionError.set(NO_VIDEO_ERROR);
		return;
	}
	if (get(isDetecting) || starting || readOnly()) return;
	const projectId = project.metadata.id;
	starting = true;
	let video: Awaited<ReturnType<typeof videoToRead>>;
	try {
		video = await videoToRead(project);
	} finally {
		starting = false;
	}
	if (get(currentProject)?.metadata.id !== projectId) return;
	if (!video) {
		detectionError.set(MEDIA_UNAVAILABLE_MESSAGE);
		return;
	}
	if (get(isDetecting)) return;

	isDetecting.set(true);
	detectionProgress.set(0);
	detectionFoundCount.set(0);
	detectionError.set(null);
	const used = clampThreshold(threshold);

	// Edits replace the document; only another project's opening stops the run.
	let cancelled = false;
	const stopWatching = currentProject.subscribe((d) => {
		if (!cancelled && d?.metadata.id !== projectId) {
			cancelled = true;
			void cancelDetection();
		}
	});
	let unlisten: UnlistenFn | null = null;
	try {
		unlisten = await listen<{ progress: number; foundCount: number }>('shot-detection-progress', (e) => {
			const p = e.payload;
			if (typeof p?.progress === 'number' && Number.isFinite(p.progress)) detectionProgress.set(Math.min(1, Math.max(0, p.progress)));
			if (typeof p?.foundCount === 'number') detectionFoundCount.set(p.foundCount);
		});
		// A cancel sent before the run starts would be cleared by it: another project opened meanwhile
		// stops here.
		if (cancelled) throw 'cancelled';
		const cuts = await invoke<number[]>('detect_shots', {
			videoPath: video.path,
			threshold: used,
			durationSeconds,
			bearerToken: video.token
		});
		if (!applyResult(projectId, Array.isArray(cuts) ? cuts : [], used, durationSeconds)) detectionError.set(CANCELLED);
	} catch (err) {
		const text = errorText(err);
		detectionError.set(text === 'cancelled' ? CANCELLED : text);
	} finally {
		stopWatching();
		unlisten?.();
		isDetecting.set(false);
		detectionProgress.set(0);
	}
}

export async function cancelDetection(): Promise<void> {
	if (!get(isDetecting)) return;
	try {
		await invoke('cancel_shot_detection');
	} catch (err) {
		console.warn('cancel_shot_detection failed', err);
	}
}

/** Stores a new threshold (clamped) without an undo step; the project is marked modified. */
export function setDetectionThreshold(value: number): void {
	const doc = get(currentProject);
	if (!doc || readOnly()) return;
	const record = doc.timeline.shotDetection ?? { threshold: DEFAULT_THRESHOLD };
	if (updateTimelineSettings({ shotDetection: { ...record, threshold: clampThreshold(value) } })) isDirty.set(true);
}

/** Forgets an error the user closed. */
export function dismissDetectionError(): void {
	detectionError.set(null);
}

/** The job tray's entry: the running detection, or its error until dismissed. */
export const shotJobEntry: Readable<StatusEntry | null> = derived([isDetecting, detectionProgress, detectionError], ([running, progress, error]): StatusEntry | null => {
	if (running) return { id: 'shot', label: 'Détection des plans', progress: Math.round(progress * 100), tone: 'progress', active: true };
	if (error && error !== CANCELLED) return { id: 'shot', label: 'Détection des plans', progress: null, tone: 'error', active: false };
	return null;
});
