// The media an export reads for a cloud project whose original video is not on this computer:
// the original located by the user (remembered for the project), or the online version
// downloaded for the export and removed after it. Projects that are not cloud projects, and
// originals already here, go through as they are.
import { writable } from 'svelte/store';
import type { ProjectDocument, VideoSource } from '../../document/types';
import { isCustomVoiceOverMix } from '../../playback/projectPlan';
import { failureMessage } from '../../text';

export type OnlineStatus = 'ready' | 'preparing' | 'none';

export interface ExportSourcePorts {
	isCloudProject(projectId: string): boolean;
	onlineMediaStatus(projectId: string): Promise<OnlineStatus>;
	/** Downloads the online version; null when cancelled (what was fetched is already removed). */
	downloadCloudMediaForExport(project: ProjectDocument, o: { onProgress(percent: number | null): void; cancelled(): boolean }): Promise<{ path: string; size: number } | null>;
	discardDownload(path: string): Promise<void>;
	/** The project with its separated tracks pointed at their files on this computer. */
	localStems(project: ProjectDocument): Promise<ProjectDocument>;
	/** The original video on this computer, else null. */
	localOriginal(project: ProjectDocument): Promise<string | null>;
	pickVideo(defaultPath: string | undefined): Promise<string | null>;
	defaultMediaFolder(): string | undefined;
	rememberOriginal(projectId: string, path: string): Promise<void>;
	probe(path: string): Promise<{ width: number; height: number; hdr: boolean; audioTracks: unknown[] }>;
	notify(message: string, kind: 'info' | 'warn', durationMs: number): void;
}

function defaults(): ExportSourcePorts {
	return {
		isCloudProject: () => false,
		onlineMediaStatus: async () => 'none',
		downloadCloudMediaForExport: () => Promise.reject(new Error('Téléchargement de la version en ligne impossible.')),
		discardDownload: async () => {},
		localStems: async (p) => p,
		localOriginal: async (p) => p.video?.source?.path || null,
		pickVideo: async () => null,
		defaultMediaFolder: () => undefined,
		rememberOriginal: async () => {},
		probe: () => Promise.reject(new Error('sonde indisponible')),
		notify: () => {}
	};
}

export const exportSourcePorts: ExportSourcePorts = defaults();
export function setExportSourcePorts(next: Partial<ExportSourcePorts>): void {
	Object.assign(exportSourcePorts, next);
}

export type SourceChoice = 'original' | 'online' | null;

/** The open "Source du média" dialog, answered with the user's choice. */
export const exportSourceDialog = writable<{ online: OnlineStatus; answer(choice: SourceChoice): void } | null>(null);
/** The download of the online version: its percent (null while unknown) and whether it stops. */
export const exportMediaDownload = writable<{ percent: number | null; cancelling: boolean } | null>(null);

let preparing = false;
let cancelRequested = false;

export function cancelExportMediaDownload(): void {
	cancelRequested = true;
	exportMediaDownload.update((d) => (d ? { ...d, cancelling: true } : d));
}

export const CUSTOM_VO_NEEDS_STEMS =
	'La VO personnalisée s\'exporte depuis les pistes voix et M&E de ce poste. Séparez les voix sur ce poste ou choisissez une autre piste audio.';
const STEM_DROPPED = 'Piste séparée introuvable sur ce poste : la piste embarquée de la vidéo sera utilisée.';

/** Stems of the active mix without a file here leave the mix, which then plays the embedded track. */
function dropMissingStems(project: ProjectDocument): ProjectDocument {
	const mix = project.audio?.activeMix;
	if (!mix) return project;
	const stems = new Map((project.audio?.stems ?? []).map((s) => [s.id, s]));
	const kept = mix.entries.filter((e) => e.source.kind !== 'stem' || !!stems.get(e.source.stemId)?.filePath);
	if (kept.length === mix.entries.length) return project;
	exportSourcePorts.notify(STEM_DROPPED, 'info', 5000);
	return { ...project, audio: { ...project.audio, activeMix: { ...mix, entries: kept } } };
}

/** The project with its video source changed. */
function withSource(project: ProjectDocument, patch: Partial<VideoSource>): ProjectDocument {
	return { ...project, video: { ...project.video, source: { ...(project.video.source as VideoSource), ...patch } } };
}

function ask(online: OnlineStatus): Promise<SourceChoice> {
	return new Promise((resolve) =>
		exportSourceDialog.set({
			online,
			answer: (choice) => {
				exportSourceDialog.set(null);
				resolve(choice);
			}
		})
	);
}

async function online(project: ProjectDocument, onError: (m: string) => void): Promise<{ project: ProjectDocument; cleanup?: () => Promise<void> } | null> {
	const mix = project.audio?.activeMix;
	if (isCustomVoiceOverMix(mix)) {
		const stems = new Map((project.audio?.stems ?? []).map((s) => [s.id, s]));
		if (mix!.entries.some((e) => e.source.kind === 'stem' && !stems.get(e.source.stemId)?.filePath)) {
			onError(CUSTOM_VO_NEEDS_STEMS);
			return null;
		}
	}
	cancelRequested = false;
	exportMediaDownload.set({ percent: null, cancelling: false });
	let file: { path: string; size: number } | null = null;
	try {
		file = await exportSourcePorts.downloadCloudMediaForExport(project, {
			onProgress: (percent) => exportMediaDownload.update((d) => (d ? { ...d, percent } : d)),
			cancelled: () => cancelRequested
		});
		if (!file) return null;
		if (cancelRequested) {
			await exportSourcePorts.discardDownload(file.path).catch(() => {});
			return null;
		}
	} catch (err) {
		if (file) await exportSourcePorts.discardDownload(file.path).catch(() => {});
		onError(failureMessage(err, 'Téléchargement de la version en ligne impossible.'));
		return null;
	} finally {
		exportMediaDownload.set(null);
	}
	const path = file.path;
	const keepMix = isCustomVoiceOverMix(mix);
	const moved = withSource(project, { path, fileSize: file.size });
	const next: ProjectDocument = keepMix ? moved : { ...moved, audio: { ...moved.audio, activeMix: { entries: [] } } };
	return { project: next, cleanup: () => exportSourcePorts.discardDownload(path) };
}

async function original(project: ProjectDocument, onOriginalPicked: (path: string) => void): Promise<{ project: ProjectDocument } | null> {
	const path = await exportSourcePorts.pickVideo(exportSourcePorts.defaultMediaFolder());
	if (!path) return null;
	await exportSourcePorts.rememberOriginal(project.metadata.id, path);
	exportSourcePorts.notify('Fichier original mémorisé pour ce projet', 'info', 3000);
	onOriginalPicked(path);
	let next = withSource(project, { path });
	try {
		const p = await exportSourcePorts.probe(path);
		next = withSource(next, { dimensions: { width: p.width, height: p.height } });
		next = { ...next, video: { ...next.video, videoInfo: { ...next.video.videoInfo, width: p.width, height: p.height, hdr: p.hdr, audioTracks: p.audioTracks as never } } };
	} catch (err) {
		console.warn('[export] sonde du fichier localisé impossible, données du document conservées:', err);
	}
	return { project: next };
}

/**
 * The project an export reads, with the clean-up of what was fetched for it; null when the user
 * gave up or the media cannot be had (`onError` says why).
 */
export async function resolveExportSource(
	project: ProjectDocument,
	onOriginalPicked: (path: string) => void,
	o: { isCloudProject?: boolean; onError?: (message: string) => void } = {}
): Promise<{ project: ProjectDocument; cleanup?: () => Promise<void> } | null> {
	const withStems = await exportSourcePorts.localStems(project);
	const cloud = o.isCloudProject ?? exportSourcePorts.isCloudProject(project.metadata.id);
	if (!cloud) return { project: withStems };
	if (preparing) {
		exportSourcePorts.notify('Préparation du média déjà en cours', 'info', 3000);
		return null;
	}
	preparing = true;
	try {
		const local = await exportSourcePorts.localOriginal(withStems);
		let out: { project: ProjectDocument; cleanup?: () => Promise<void> } | null;
		if (local) out = { project: withSource(withStems, { path: local }) };
		else {
			const status = await exportSourcePorts.onlineMediaStatus(project.metadata.id).catch((): OnlineStatus => 'none');
			const choice = await ask(status);
			if (choice === 'online' && status === 'ready') out = await online(withStems, o.onError ?? (() => {}));
			else if (choice === 'original') out = await original(withStems, onOriginalPicked);
			else out = null;
		}
		return out ? { ...out, project: dropMissingStems(out.project) } : null;
	} finally {
		preparing = false;
	}
}

/** Test-only hooks; shipped code never uses them. */
export const testing = {
	reset(): void {
		Object.assign(exportSourcePorts, defaults());
		exportSourceDialog.set(null);
		exportMediaDownload.set(null);
		preparing = false;
		cancelRequested = false;
	}
};
