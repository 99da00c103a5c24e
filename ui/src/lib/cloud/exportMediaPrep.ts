// The media an export reads for a cloud project whose original video is not on this computer:
// the original located by the user (remembered for the project), or the online version
// downloaded for the export and removed after it. Projects that are not cloud projects, and
// originals already here, go through as they are.
import { get, writable, type Readable } from 'svelte/store';
import { openFile } from '../desktop/dialogs';
import { invoke } from '../ipc';
import { projectWithLocalStemPaths, resolveLocalStemPath } from '../playback/waveformSource';
import { showNotice } from '../shell/notices';
import { appPreferences, setLocalOriginal } from '../state/preferences';
import { isCloud, isCloudProjectDurable } from './cloudSync';
import type { ProjectDocument, VideoSource } from '../document/types';
import { isCustomVoiceOverMix } from '../playback/projectPlan';
import { replaceDocumentMedia } from '../playback/projectRewrites';
import { failureMessage } from '../text';
import {
	cancelCloudMediaDownload,
	cleanupCloudMediaDownload,
	downloadCloudMediaForExport,
	fetchMediaStatus,
	resolveLocalOriginal,
	type CloudMediaStatus
} from './cloudMedia';

export interface ExportMediaPrepState {
	dialog: { online: CloudMediaStatus } | null;
	prep: { percent: number | null; cancelling: boolean } | null;
	busy: boolean;
}

export type SourceChoice = 'original' | 'cloud' | null;

export interface ExportMediaDeps {
	/** The project with its ready stems pointed at their files on this computer. */
	localStems(project: ProjectDocument): Promise<ProjectDocument>;
	/** The stem's file is on this computer. */
	stemHere(project: ProjectDocument, stemId: string): Promise<boolean>;
	isCloudProjectDurable(projectId: string): Promise<boolean>;
	isCloud(projectId: string): boolean;
	pickVideo(defaultPath: string | undefined): Promise<string | null>;
	defaultMediaFolder(): string | undefined;
	rememberOriginal(projectId: string, path: string, recordedSource: string | null): void;
	probe(path: string): Promise<{ width: number; height: number; hdr: boolean; audioTracks: unknown[] }>;
	notify(message: string, kind: 'info' | 'warn' | 'error', durationMs: number): void;
}

const VIDEO_FILTER = [{ name: 'Vidéo', extensions: ['mp4', 'mov', 'avi', 'mkv', 'webm', 'mxf', 'm4v', 'ts'] }];

function defaultDeps(): ExportMediaDeps {
	return {
		localStems: (p) => projectWithLocalStemPaths(p),
		stemHere: async (doc, id) => (await resolveLocalStemPath(doc, id)) !== null,
		isCloud: (id) => isCloud(id),
		isCloudProjectDurable: (id) => isCloudProjectDurable(id),
		pickVideo: (defaultPath) => openFile({ ...(defaultPath ? { defaultPath } : {}), filters: VIDEO_FILTER }),
		defaultMediaFolder: () => get(appPreferences).defaultMediaDir ?? undefined,
		rememberOriginal: (id, path, source) => void setLocalOriginal(id, path, source),
		probe: (path) => invoke('proxy_probe_video', { sourcePath: path }),
		notify: (message, kind, ms) => void showNotice(message, kind, ms)
	};
}

let deps = defaultDeps();
const idle = (): ExportMediaPrepState => ({ dialog: null, prep: null, busy: false });
const store = writable<ExportMediaPrepState>(idle());
export const exportMediaPrep: Readable<ExportMediaPrepState> = { subscribe: store.subscribe };

let answerDialog: ((choice: SourceChoice) => void) | null = null;
let cancelling = false;

export const CUSTOM_VO_NEEDS_STEMS =
	"La VO personnalisée s'exporte depuis les pistes voix et M&E de ce poste. Séparez les voix sur ce poste ou choisissez une autre piste audio.";
const STEM_DROPPED = 'Piste séparée introuvable sur ce poste : la piste embarquée de la vidéo sera utilisée.';
const DOWNLOAD_FAILED = 'Téléchargement de la version en ligne impossible.';

/** The source dialog's answer ("Annuler" and closing it answer null). */
export function answerExportSource(choice: SourceChoice): void {
	const answer = answerDialog;
	answerDialog = null;
	store.update((s) => ({ ...s, dialog: null }));
	answer?.(choice);
}

/** "Annuler le téléchargement": the download stops at its next step. */
export function cancelExportMediaPrep(): void {
	if (cancelling) return;
	cancelling = true;
	store.update((s) => (s.prep ? { ...s, prep: { percent: null, cancelling: true } } : s));
	void cancelCloudMediaDownload();
}

/** Percent of a download: processed ÷ total rounded, at most 100; null while the total is unknown. */
export function downloadPercent(processedSec: number, totalSec: number): number | null {
	if (!(totalSec > 0)) return null;
	return Math.min(100, Math.round((processedSec / totalSec) * 100));
}

function withSource(project: ProjectDocument, patch: Partial<VideoSource>): ProjectDocument {
	return { ...project, video: { ...project.video, source: { ...(project.video.source as VideoSource), ...patch } } };
}

function ask(online: CloudMediaStatus): Promise<SourceChoice> {
	return new Promise((resolve) => {
		answerDialog = resolve;
		store.update((s) => ({ ...s, dialog: { online } }));
	});
}

/** The stems of the active mix whose files are not on this computer. */
async function missingMixStems(project: ProjectDocument): Promise<Set<string>> {
	const ids = (project.audio?.activeMix?.entries ?? []).flatMap((e) => (e.source.kind === 'stem' ? [e.source.stemId] : []));
	const here = await Promise.all(ids.map((id) => deps.stemHere(project, id).catch(() => false)));
	return new Set(ids.filter((_id, i) => !here[i]));
}

type Prepared = { project: ProjectDocument; cleanup?: () => Promise<void> };

async function useOnline(project: ProjectDocument, onError: (m: string) => void): Promise<Prepared | null> {
	if (isCustomVoiceOverMix(project.audio?.activeMix) && (await missingMixStems(project)).size > 0) {
		onError(CUSTOM_VO_NEEDS_STEMS);
		return null;
	}
	const id = project.metadata.id;
	cancelling = false;
	store.update((s) => ({ ...s, prep: { percent: null, cancelling: false } }));
	try {
		const file = await downloadCloudMediaForExport(project, (processed, total) => {
			if (!cancelling) store.update((s) => (s.prep ? { ...s, prep: { ...s.prep, percent: downloadPercent(processed, total) } } : s));
		});
		if (!file || cancelling) {
			await cleanupCloudMediaDownload(id);
			return null;
		}
		const keepAudioMix = isCustomVoiceOverMix(project.audio?.activeMix);
		const next = replaceDocumentMedia(project, file.path, { dimensions: { width: file.width, height: file.height }, keepAudioMix });
		return { project: next, cleanup: () => cleanupCloudMediaDownload(id) };
	} catch (err) {
		await cleanupCloudMediaDownload(id);
		onError(failureMessage(err, DOWNLOAD_FAILED));
		return null;
	} finally {
		cancelling = false;
		store.update((s) => ({ ...s, prep: null }));
	}
}

async function useLocatedFile(project: ProjectDocument, onOriginalPicked: (path: string) => void): Promise<Prepared | null> {
	const path = await deps.pickVideo(deps.defaultMediaFolder());
	if (!path) return null;
	deps.rememberOriginal(project.metadata.id, path, project.video?.source?.path || null);
	deps.notify('Fichier original mémorisé pour ce projet', 'info', 3000);
	onOriginalPicked(path);
	return { project: await withProbedOriginal(project, path) };
}

async function withProbedOriginal(project: ProjectDocument, path: string): Promise<ProjectDocument> {
	let next = withSource(project, { path });
	try {
		const p = await deps.probe(path);
		next = withSource(next, { dimensions: { width: p.width, height: p.height } });
		next = { ...next, video: { ...next.video, videoInfo: { ...next.video.videoInfo, width: p.width, height: p.height, hdr: p.hdr, audioTracks: p.audioTracks as never } } };
	} catch (err) {
		console.warn('[export] sonde du fichier localisé impossible, données du document conservées:', err);
	}
	return next;
}

/** Stems of the active mix without a file here leave the mix (emptied when it had several entries). */
async function dropMissingStems(project: ProjectDocument): Promise<ProjectDocument> {
	const mix = project.audio?.activeMix;
	if (!mix) return project;
	const gone = await missingMixStems(project);
	const missing = (e: (typeof mix.entries)[number]) => e.source.kind === 'stem' && gone.has(e.source.stemId);
	if (gone.size === 0) return project;
	deps.notify(STEM_DROPPED, 'info', 5000);
	const entries = mix.entries.length > 1 ? [] : mix.entries.filter((e) => !missing(e));
	return { ...project, audio: { ...project.audio, activeMix: { ...mix, entries } } };
}

/**
 * The project an export reads, with the clean-up of what was fetched for it; null when the user
 * gave up or the media cannot be had (`onError` says why, an error notice by default).
 */
export async function prepareExportMedia(
	project: ProjectDocument,
	o: { isCloudProject?: boolean; onError?: (message: string) => void; onOriginalPicked?: (path: string) => void } = {}
): Promise<Prepared | null> {
	const withStems = await deps.localStems(project);
	const id = project.metadata.id;
	const cloud = o.isCloudProject ?? (deps.isCloud(id) || (await deps.isCloudProjectDurable(id).catch(() => false)));
	if (!cloud) return { project: withStems };
	let busy = false;
	store.update((s) => {
		busy = s.busy;
		return s.busy ? s : { ...s, busy: true };
	});
	if (busy) {
		deps.notify('Préparation du média déjà en cours', 'info', 3000);
		return null;
	}
	const onError = o.onError ?? ((m: string) => deps.notify(m, 'error', 6000));
	try {
		const local = await resolveLocalOriginal(withStems, { isCloudProject: true });
		if (local.kind === 'original') return { project: await dropMissingStems(withSource(withStems, { path: local.path })) };
		const status = await fetchMediaStatus(id).catch((): CloudMediaStatus => ({ status: 'none', shareMediaKey: null, streamBaseUrl: null }));
		const choice = await ask(status);
		if (choice === 'cloud' && status.status === 'ready') return await useOnline(withStems, onError);
		if (choice === 'original') {
			const picked = await useLocatedFile(withStems, o.onOriginalPicked ?? (() => {}));
			return picked ? { project: await dropMissingStems(picked.project) } : null;
		}
		return null;
	} finally {
		store.update((s) => ({ ...s, busy: false }));
	}
}

/** Test-only hooks; shipped code never uses them. */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<ExportMediaDeps>): void {
		deps = { ...deps, ...next };
	},
	reset(): void {
		deps = defaultDeps();
		store.set(idle());
		answerDialog = null;
		cancelling = false;
	}
};
