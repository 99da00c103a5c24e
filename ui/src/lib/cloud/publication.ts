// Publishing a presentation link: the video rendered with its band (or a file just exported),
// the share created or reused, a poster frame, the upload, and the job's progress store. One
// publication at a time; a cancel is honoured at every step up to the upload, which cannot stop.
import { get, writable, type Readable } from 'svelte/store';
import type { ProjectDocument } from '../document/types';
import { invoke } from '../ipc';
import { failureMessage } from '../text';
import type { CaptureSurface } from '../export/engine/tiles';
import { runVideoExport, type VideoExportOptions } from '../export/engine/videoExport';
import { globalExportSettings, lockExportAppearance, unlockExportAppearance } from '../export/exportSettings';
import { isExportBusy } from '../export/job/background';
import { readSidebarWidth } from '../band/geometry';
import { resolveDirectory } from '../desktop/paths';
import { projectWithLocalStemPaths } from '../playback/waveformSource';
import { cloudBaseUrl, cloudDeps } from './cloudClient';
import { createShare, deleteShare, scopeExportOptions, scopeLabel, SESSION_EXPIRED, type Share, type ShareScope } from './shares';

export type PublicationPhase = 'idle' | 'export' | 'upload' | 'done' | 'error';

export interface PublicationProgress {
	phase: PublicationPhase;
	projectId: string | null;
	/** 0 to 1, −1 while unknown. */
	progress: number;
	url: string | null;
	error: string | null;
	cancelled: boolean;
	completedCount: number;
	dialogFocused: boolean;
}

export type PublicationRequest = { mode: 'new'; scope: ShareScope; password: string | null } | { mode: 'republish'; share: Share };

export interface PublicationDeps {
	/** A video export runs (a publication itself does not count). */
	videoExportRunning(): boolean;
	setPublicationBusy(busy: boolean): void;
	sidebarWidth(): number | undefined;
	lockAppearance(sidebarWidth: number | undefined): void;
	unlockAppearance(): void;
	/** The export settings' last used options and the preview format. */
	exportSettings(): { format: unknown; options: Record<string, unknown> };
	runVideoExport(o: VideoExportOptions): Promise<{ files: { path: string }[] } | null>;
	localStems(project: ProjectDocument): Promise<ProjectDocument>;
	tempDir(): Promise<string>;
	/** Creates the folder; fails when it already exists. */
	makeFolderExclusive(path: string): Promise<void>;
	now(): number;
}

const TEMP_DIRECTORY = 12;

function defaultDeps(): PublicationDeps {
	return {
		videoExportRunning: () => isExportBusy() && !isPublishing(),
		setPublicationBusy: () => {},
		sidebarWidth: () => readSidebarWidth(),
		lockAppearance: (width) => lockExportAppearance(width),
		unlockAppearance: () => unlockExportAppearance(),
		exportSettings: () => {
			const s = get(globalExportSettings);
			return { format: s.appearance.previewVideoFormat, options: s.lastUsed.options as unknown as Record<string, unknown> };
		},
		runVideoExport: (o) => runVideoExport(o),
		localStems: (p) => projectWithLocalStemPaths(p),
		tempDir: () => resolveDirectory(TEMP_DIRECTORY),
		// Made exclusively and private: a folder already there fails the publication.
		makeFolderExclusive: async (path) => void (await invoke('plugin:fs|mkdir', { path, options: { recursive: false, mode: 0o700 } })),
		now: () => Date.now()
	};
}
let deps = defaultDeps();
const initial = (): PublicationProgress => ({
	phase: 'idle',
	projectId: null,
	progress: -1,
	url: null,
	error: null,
	cancelled: false,
	completedCount: 0,
	dialogFocused: false
});
const store = writable<PublicationProgress>(initial());
export const publicationProgress: Readable<PublicationProgress> = { subscribe: store.subscribe };

let jobCounter = 0;
let running = false;
let cancelRequested = false;

export const EXPORT_RUNNING = 'Un export vidéo est en cours. Attendez qu’il se termine.';
export const ALREADY_PUBLISHING = 'Une publication est déjà en cours.';
export const PUBLICATION_CANCELLED = 'Publication annulée.';
export const NOTHING_RENDERED = 'Aucune vidéo produite : cette portée ne contient aucune réplique visible.';

class Cancelled extends Error {}

function updateJob(job: number, patch: Partial<PublicationProgress>): void {
	if (job === jobCounter) store.update((s) => ({ ...s, ...patch }));
}

function checkCancel(): void {
	if (cancelRequested) throw new Cancelled(PUBLICATION_CANCELLED);
}

/** A publication runs (the export refuses to start meanwhile). */
export const isPublishing = (): boolean => running;

/** Both cancel controls: honoured up to the upload, which cannot be stopped. */
export function cancelPublication(): void {
	if (!running || get(store).phase === 'upload') return;
	cancelRequested = true;
}

/** Hides the last result or error. */
export function resetPublication(): void {
	if (running) return;
	store.update((s) => ({ ...initial(), completedCount: s.completedCount, dialogFocused: s.dialogFocused }));
}

export function setPublicationDialogFocused(focused: boolean): void {
	store.update((s) => (s.dialogFocused === focused ? s : { ...s, dialogFocused: focused }));
}

const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const text = (v: unknown, d: string) => (typeof v === 'string' && v !== '' ? v : d);

/** Renders the scope's video with its band into a fresh working folder. */
async function render(job: number, doc: ProjectDocument, surface: CaptureSurface, scope: ShareScope, workDir: string): Promise<string> {
	updateJob(job, { phase: 'export', progress: -1 });
	const project = await deps.localStems(doc);
	checkCancel();
	const { format, options: o } = deps.exportSettings();
	const result = await deps.runVideoExport({
		project,
		format: text(format, '16:9'),
		quality: text(o.videoQuality, 'high'),
		fps: num(o.videoFps, 60),
		encoder: text(o.videoEncoder, 'auto'),
		videoBitrateKbps: typeof o.videoBitrateKbps === 'number' ? o.videoBitrateKbps : null,
		...scopeExportOptions(scope, project),
		loopPreRollSec: 0,
		loopPostRollSec: 0,
		selectedTrackIds: Array.isArray(o.selectedTrackIds) ? (o.selectedTrackIds as (string | number)[]) : [],
		outputFolderOverride: workDir,
		captureSurface: surface,
		onProgress: (done, total) => updateJob(job, { progress: total > 0 ? done / total : -1 }),
		cancelled: () => cancelRequested
	});
	checkCancel();
	const path = result?.files?.[0]?.path;
	if (!path) throw new Error(NOTHING_RENDERED);
	return path;
}

async function posterOf(videoPath: string, projectId: string): Promise<string | null> {
	try {
		const frames = await invoke<{ path: string }[]>('extract_video_frames', { videoPath, projectId, count: 1 });
		return frames?.[0]?.path ?? null;
	} catch {
		return null;
	}
}

function titleOf(doc: ProjectDocument, scope: ShareScope, share: Share): string {
	const name = doc.metadata.name;
	return scope.kind === 'whole' ? name : `${name} · ${scopeLabel(scope, doc, share.label)}`;
}

type VideoSourceStep = { kind: 'file'; path: string } | { kind: 'render'; surface: CaptureSurface };

async function runJob(doc: ProjectDocument, source: VideoSourceStep, request: PublicationRequest, onDone: () => void): Promise<void> {
	const safeDone = () => {
		try {
			onDone();
		} catch {
			// the caller's clean-up must not change the outcome
		}
	};
	if (deps.videoExportRunning()) {
		safeDone();
		throw new Error(EXPORT_RUNNING);
	}
	if (running) {
		safeDone();
		throw new Error(ALREADY_PUBLISHING);
	}
	running = true;
	cancelRequested = false;
	const job = ++jobCounter;
	const projectId = doc.metadata.id;
	store.update((s) => ({ ...initial(), projectId, phase: 'export', completedCount: s.completedCount, dialogFocused: s.dialogFocused }));
	deps.setPublicationBusy(true);
	const rendered = source.kind === 'render';
	if (rendered) deps.lockAppearance(deps.sidebarWidth());
	let workDir: string | null = null;
	let created: Share | null = null;
	try {
		let share: Share | null = request.mode === 'republish' ? request.share : null;
		const scope = request.mode === 'republish' ? request.share.scope : request.scope;
		let videoPath: string;
		if (source.kind === 'render') {
			const dir = `${(await deps.tempDir()).replace(/\/+$/, '')}/velmaris-share-${projectId}-${deps.now()}`;
			await deps.makeFolderExclusive(dir);
			workDir = dir;
			videoPath = await render(job, doc, source.surface, scope, dir);
		} else videoPath = source.path;
		checkCancel();
		if (!share) {
			share = await createShare({ projectId, password: request.mode === 'new' ? request.password : null, scope, label: scopeLabel(scope, doc) });
			created = share;
		}
		checkCancel();
		const posterPath = await posterOf(videoPath, projectId);
		checkCancel();
		const bearerToken = await cloudDeps().tokenStrict();
		if (!bearerToken) throw new Error(SESSION_EXPIRED);
		updateJob(job, { phase: 'upload' });
		await invoke('upload_share_video', { shareId: share.id, videoPath, posterPath, title: titleOf(doc, scope, share), bearerToken, baseUrl: cloudBaseUrl() });
		updateJob(job, { phase: 'done', progress: 1, url: share.url, completedCount: get(store).completedCount + 1 });
	} catch (err) {
		if (err instanceof Cancelled) {
			if (created) await deleteShare(created.id).catch(() => {});
			updateJob(job, { phase: 'error', error: PUBLICATION_CANCELLED, cancelled: true });
		} else updateJob(job, { phase: 'error', error: failureMessage(err, "L'export vidéo a échoué."), cancelled: false });
	} finally {
		if (rendered) deps.unlockAppearance();
		deps.setPublicationBusy(false);
		running = false;
		cancelRequested = false;
		if (workDir) await invoke('cleanup_chunk_dir', { dir: workDir }).catch(() => {});
		safeDone();
	}
}

/** Renders the project with its band and publishes it. */
export function publishRendered(doc: ProjectDocument, surface: CaptureSurface, request: PublicationRequest, onDone: () => void = () => {}): Promise<void> {
	return runJob(doc, { kind: 'render', surface }, request, onDone);
}

/** Publishes a file just exported, as it is (no working folder). */
export function publishExistingFile(doc: ProjectDocument, videoPath: string, request: PublicationRequest): Promise<void> {
	return runJob(doc, { kind: 'file', path: videoPath }, request, () => {});
}

/** Test-only hooks; shipped code never uses them. */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<PublicationDeps>): void {
		deps = { ...deps, ...next };
	},
	reset(): void {
		deps = defaultDeps();
		store.set(initial());
		jobCounter = 0;
		running = false;
		cancelRequested = false;
	}
};
