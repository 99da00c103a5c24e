// The online version of a cloud project's media: its status on the service, the addresses of
// its playlists, its preparation and upload on the owner's machine, the media change signal,
// the stems it offers, and its download into one local file before an export.
import { get, writable, type Readable } from 'svelte/store';
import type { ProjectDocument } from '../document/types';
import { invoke, listen, type UnlistenFn } from '../ipc';
import { renditionForMix } from '../playback/projectPlan';
import { cloudStreamReload } from '../playback/cloudPorts';
import { resolveLocalOriginalPath, waveformSourcePorts } from '../playback/waveformSource';
import { fileService } from '../state/fileService';
import { currentProject } from '../state/projectStores';
import { projectsDatabase, type ProjectRecord } from '../state/projectsDatabase';
import { cloudBaseUrl, cloudDeps, cloudRequest, pathSegment } from './cloudClient';
import { backfillCloudThumbnail, ensureCloudWaveform, uploadCloudThumbnail, uploadCloudWaveform } from './cloudThumbnailsWaveforms';
import { pushPrivateNow } from './cloudSync';

export { playbackMode, resolveCloudMediaForPlayback } from '../playback/cloudMedia';
export { cloudStreamReload } from '../playback/cloudPorts';
export { renditionForMix as mixRenditionFile } from '../playback/projectPlan';

export type MediaState = 'none' | 'preparing' | 'ready' | 'failed';

export interface CloudMediaStatus {
	status: MediaState;
	shareMediaKey: string | null;
	streamBaseUrl: string | null;
}

export interface CloudMediaEntry {
	status: MediaState;
	phase: 'generating' | 'uploading' | null;
	percent: number;
	streamBaseUrl: string | null;
}

export interface CloudMediaState {
	byId: Record<string, CloudMediaEntry>;
	signalById: Record<string, { shareMediaKey: string; seq: number }>;
}

export const GENERATION_STALL_MS = 180_000;
const GENERATION_STALLED = 'génération média expirée (aucune progression)';
const STEM_KEY = /^[A-Za-z0-9_-]{1,160}$/;

/** What this module needs of the rest of the interface; the app plugs the real ones in. */
export interface CloudMediaDeps {
	row(projectId: string): Promise<ProjectRecord | null>;
	/** The document open in the editor, or null. */
	openDocument(): ProjectDocument | null;
	/** Pushes the owner's private fields now; false when that failed. */
	pushPrivateNow(doc: ProjectDocument): Promise<boolean>;
	/** The media were found ready on the service (nothing uploaded). */
	mediaFoundReady(doc: ProjectDocument, status: CloudMediaStatus): void;
	/** This machine has just uploaded the media under that key. */
	mediaUploaded(doc: ProjectDocument, shareMediaKey: string): void;
}

function defaultDeps(): CloudMediaDeps {
	return {
		row: (id) => projectsDatabase.getProjectById(id),
		openDocument: () => get(currentProject),
		pushPrivateNow: (doc) => pushPrivateNow(doc),
		mediaFoundReady: (doc, status) => {
			void ensureCloudWaveform(doc, status);
			void backfillCloudThumbnail(doc);
		},
		mediaUploaded: (doc, key) => {
			void uploadCloudWaveform(doc, key);
			void uploadCloudThumbnail(doc.metadata.id, key);
		}
	};
}
let deps: CloudMediaDeps = defaultDeps();

/** The project to prepare when only its id is known (after a promotion): the open one, else its working copy. */
async function documentOf(projectId: string): Promise<ProjectDocument | null> {
	const open = deps.openDocument();
	if (open?.metadata.id === projectId) return open;
	const r = await deps.row(projectId);
	const path = r?.appDataPath || r?.path;
	return path ? fileService.loadProjectFromFile(path) : null;
}

/** The media preparation of a project known by its id; failures are only logged. */
export function kickCloudMediaById(projectId: string): void {
	void documentOf(projectId)
		.then((doc) => doc && kickCloudMedia(doc))
		.catch((err) => console.warn('[cloud-media] préparation après promotion impossible:', err));
}

const store = writable<CloudMediaState>({ byId: {}, signalById: {} });
export const cloudMedia: Readable<CloudMediaState> = { subscribe: store.subscribe };

let signalCounter = 0;
const runs = new Map<string, number>();
const uploads = new Map<string, Promise<unknown>>();

function setEntry(projectId: string, patch: Partial<CloudMediaEntry>): void {
	store.update((s) => {
		const prev: CloudMediaEntry = s.byId[projectId] ?? { status: 'none', phase: null, percent: 0, streamBaseUrl: null };
		return { ...s, byId: { ...s.byId, [projectId]: { ...prev, ...patch } } };
	});
}

// ---------------------------------------------------------------- status and addresses

export function mediaStatusMessage(status: number): string {
	if (status === 401) return 'Session expirée, reconnectez-vous.';
	if (status === 413) return 'Média trop volumineux pour le cloud.';
	if (status >= 500) return 'Service média cloud temporairement indisponible. Réessayez.';
	return `Erreur serveur média (${status}).`;
}

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

function normaliseMediaStatus(body: unknown): CloudMediaStatus {
	const b = typeof body === 'object' && body !== null ? (body as Record<string, unknown>) : {};
	const status: MediaState = b.status === 'preparing' || b.status === 'ready' || b.status === 'failed' ? b.status : 'none';
	return { status, shareMediaKey: text(b.shareMediaKey), streamBaseUrl: text(b.streamBaseUrl) };
}

export async function fetchMediaStatus(projectId: string): Promise<CloudMediaStatus> {
	const expired = () => new Error(mediaStatusMessage(401));
	if (!(await cloudDeps().tokenStrict())) throw expired();
	const answer = await cloudRequest('GET', `/api/v1/projects/${pathSegment(projectId)}/media`, { reader: 'strict' });
	if (!answer.ok) throw new Error(mediaStatusMessage(answer.status));
	return normaliseMediaStatus(answer.body);
}

/** The stream base of a status: its own, else the service's address. */
function streamBaseOf(status: Pick<CloudMediaStatus, 'streamBaseUrl'>): string {
	return (status.streamBaseUrl || cloudBaseUrl()).replace(/\/+$/, '');
}

/** One file of the online bundle; without a key the key segment is left out. */
export function onlineMediaAddress(base: string, projectId: string, shareMediaKey: string | null, file: string): string {
	const key = shareMediaKey ? `${pathSegment(shareMediaKey)}/` : '';
	return `${base.replace(/\/+$/, '')}/api/v1/projects/${pathSegment(projectId)}/media/proxy/${key}${pathSegment(file)}`;
}

async function strictToken(): Promise<string> {
	const token = await cloudDeps().tokenStrict();
	if (!token) throw new Error(mediaStatusMessage(401));
	return token;
}

/** The text of the bundle's master playlist; throws with the answer's status. */
async function readMaster(projectId: string, status: CloudMediaStatus): Promise<{ ok: true; text: string } | { ok: false; status: number }> {
	const token = await strictToken();
	const url = onlineMediaAddress(streamBaseOf(status), projectId, status.shareMediaKey, 'master.m3u8');
	const response = await cloudDeps().fetch(url, { method: 'GET', headers: { Authorization: `Bearer ${token}` } });
	if (response.status < 200 || response.status > 299) return { ok: false, status: response.status };
	return { ok: true, text: await response.text() };
}

// ---------------------------------------------------------------- signals

/** A media change of a project (the room's `media` message, or "" after a reconnection). */
export function raiseMediaSignal(projectId: string, shareMediaKey: string): void {
	signalCounter += 1;
	const seq = signalCounter;
	store.update((s) => ({ ...s, signalById: { ...s.signalById, [projectId]: { shareMediaKey, seq } } }));
}

export function requestCloudStreamReload(): void {
	cloudStreamReload.update((r) => ({ seq: r.seq + 1 }));
}

// ---------------------------------------------------------------- preparation and upload

interface GenerationProgress {
	projectId?: unknown;
	shareMediaKey?: unknown;
	percent?: unknown;
	done?: unknown;
	error?: unknown;
}

/** Waits for the end of one key's generation, re-armed by each event of that key. */
class GenerationWatch {
	private settled = new Map<string, string | null>();
	private waiting: { key: string; resolve(): void; reject(e: Error): void; timer: ReturnType<typeof setTimeout> | null } | null = null;

	event(p: GenerationProgress): void {
		if (typeof p.shareMediaKey !== 'string') return;
		const key = p.shareMediaKey;
		if (p.done === true) {
			const error = typeof p.error === 'string' && p.error !== '' ? p.error : null;
			this.settled.set(key, error);
			if (this.waiting?.key === key) this.finish(error);
		} else if (this.waiting?.key === key) this.arm();
	}

	wait(key: string): Promise<void> {
		return new Promise((resolve, reject) => {
			this.waiting = { key, resolve, reject, timer: null };
			if (this.settled.has(key)) this.finish(this.settled.get(key) ?? null);
			else this.arm();
		});
	}

	stop(): void {
		if (this.waiting?.timer) clearTimeout(this.waiting.timer);
		this.waiting = null;
	}

	private arm(): void {
		const w = this.waiting;
		if (!w) return;
		if (w.timer) clearTimeout(w.timer);
		w.timer = setTimeout(() => {
			this.waiting = null;
			w.reject(new Error(GENERATION_STALLED));
		}, GENERATION_STALL_MS);
	}

	private finish(error: string | null): void {
		const w = this.waiting;
		if (!w) return;
		if (w.timer) clearTimeout(w.timer);
		this.waiting = null;
		if (error) w.reject(new Error(error));
		else w.resolve();
	}
}

function readyStemPaths(doc: ProjectDocument): { stemId: string; path: string }[] {
	return (doc.audio?.stems ?? [])
		.filter((s) => s.kind !== 'original' && s.status === 'ready' && !!s.filePath)
		.map((s) => ({ stemId: s.id, path: s.filePath }));
}

function folderOf(path: string): string {
	const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
	return i > 0 ? path.slice(0, i) : path;
}

const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

/**
 * Prepares and uploads the online version of a project the user owns. A newer kick of the same
 * project makes this one stop at its next step; uploads of one project never overlap.
 */
export async function kickCloudMedia(doc: ProjectDocument): Promise<void> {
	const id = doc.metadata.id;
	const run = (runs.get(id) ?? 0) + 1;
	runs.set(id, run);
	const current = () => runs.get(id) === run;
	const sourcePath = doc.video?.source?.path || '';
	if (!sourcePath) {
		setEntry(id, { status: 'none', phase: null, percent: 0 });
		return;
	}
	const row = await deps.row(id).catch(() => null);
	if (row?.syncRole && row.syncRole !== 'owner') return;
	if (!current()) return;

	const watch = new GenerationWatch();
	const unlisten: UnlistenFn[] = [];
	try {
		unlisten.push(
			await listen<GenerationProgress>('cloud-media://gen-progress', (e) => {
				const p = e.payload ?? {};
				if (p.projectId !== id) return;
				watch.event(p);
				if (current()) setEntry(id, { phase: 'generating', percent: num(p.percent, 0) });
			})
		);
		unlisten.push(
			await listen<{ percent?: unknown }>('cloud-media://upload-progress', (e) => {
				if (current()) setEntry(id, { phase: 'uploading', percent: num(e.payload?.percent, 0) });
			})
		);
		setEntry(id, { status: 'preparing' });
		const gen = await invoke<{ shareMediaKey: string; masterPath: string; wasCached: boolean }>('proxy_start_share_generation', {
			args: { sourcePath, projectId: id, stemPaths: readyStemPaths(doc) }
		});
		if (!current()) return;
		const online = await fetchMediaStatus(id).catch((): CloudMediaStatus => ({ status: 'none', shareMediaKey: null, streamBaseUrl: null }));
		if (!current()) return;
		if (online.status === 'ready' && online.shareMediaKey === gen.shareMediaKey) {
			setEntry(id, { status: 'ready', phase: null, streamBaseUrl: streamBaseOf(online) });
			deps.mediaFoundReady(doc, online);
			return;
		}
		if (!gen.wasCached) await watch.wait(gen.shareMediaKey);
		if (!current()) return;
		await uploadAfterPrevious(id, current, async () => {
			const open = deps.openDocument();
			const latest = open && open.metadata.id === id ? open : doc;
			if ((latest.video?.source?.path || '') !== sourcePath) return;
			if (!(await deps.pushPrivateNow(latest))) throw new Error('media-document-not-synced');
			const bearerToken = await strictToken();
			await invoke('upload_project_media', {
				projectId: id,
				shareDir: folderOf(gen.masterPath),
				shareMediaKey: gen.shareMediaKey,
				bearerToken,
				baseUrl: cloudBaseUrl()
			});
			if (current()) setEntry(id, { status: 'ready', phase: null, percent: 100 });
			deps.mediaUploaded(latest, gen.shareMediaKey);
		});
	} catch (err) {
		console.warn('[cloud-media] préparation des médias en ligne échouée:', err);
		if (current()) setEntry(id, { status: 'failed', phase: null });
	} finally {
		watch.stop();
		for (const off of unlisten) off();
	}
}

/** Runs the upload once the project's previous one has settled (its failure ignored). */
async function uploadAfterPrevious(id: string, current: () => boolean, upload: () => Promise<void>): Promise<void> {
	const previous = uploads.get(id);
	const mine = (async () => {
		if (previous) await previous.catch(() => {});
		if (current()) await upload();
	})();
	uploads.set(id, mine);
	try {
		await mine;
	} finally {
		if (uploads.get(id) === mine) uploads.delete(id);
	}
}

// ---------------------------------------------------------------- members' side

/** The original video of this project on this computer, else the user must choose. */
export async function resolveLocalOriginal(
	doc: ProjectDocument,
	o: { isCloudProject?: boolean } = {}
): Promise<{ kind: 'original'; path: string; usedOverride: boolean } | { kind: 'choose' }> {
	const id = doc.metadata.id;
	const docPath = doc.video?.source?.path || null;
	const located = waveformSourcePorts.locatedOriginal(id, docPath);
	if (located && (await waveformSourcePorts.exists(located).catch(() => false))) return { kind: 'original', path: located, usedOverride: true };
	const row = await deps.row(id).catch(() => null);
	const member = row?.syncRole === 'editor' || row?.syncRole === 'viewer';
	if (member || (o.isCloudProject && !row)) return { kind: 'choose' };
	const path = await resolveLocalOriginalPath(doc);
	return path ? { kind: 'original', path, usedOverride: false } : { kind: 'choose' };
}

/** The stems the online bundle offers, or null. */
export async function fetchCloudStemRenditions(projectId: string): Promise<{ bundle: string; stemIds: string[] } | null> {
	try {
		const status = await fetchMediaStatus(projectId);
		if (status.status !== 'ready' || !status.shareMediaKey || !STEM_KEY.test(status.shareMediaKey)) return null;
		const master = await readMaster(projectId, status);
		if (!master.ok) throw new Error(`master.m3u8 ${master.status}`);
		const ids = new Set<string>();
		for (const m of master.text.matchAll(/output_stem_([A-Za-z0-9_-]+)\.m3u8/g)) ids.add(m[1]);
		return { bundle: status.shareMediaKey, stemIds: [...ids] };
	} catch (err) {
		console.warn('[cloud-media] pistes séparées en ligne indisponibles :', err);
		return null;
	}
}

/** The online video's address and the token to read it, when the media are ready. */
export async function resolveCloudVideoStreamForAnalysis(doc: ProjectDocument): Promise<{ url: string; bearerToken: string } | null> {
	const status = await fetchMediaStatus(doc.metadata.id);
	if (status.status !== 'ready') return null;
	const bearerToken = await strictToken();
	return { url: onlineMediaAddress(streamBaseOf(status), doc.metadata.id, status.shareMediaKey, 'output_video.m3u8'), bearerToken };
}

const ONLINE_UNAVAILABLE = "La version en ligne n'est pas disponible pour le moment.";

/** The audio rendition to download: the mix's, or the default one when only that is online. */
async function checkedRendition(doc: ProjectDocument, status: CloudMediaStatus): Promise<string> {
	const rendition = renditionForMix(doc);
	const fallback = renditionForMix(doc, { entries: [] });
	try {
		const master = await readMaster(doc.metadata.id, status);
		if (!master.ok) {
			console.warn(`[cloud-media] master.m3u8 illisible (${master.status}), rendition conservée: ${rendition}`);
			return rendition;
		}
		if (master.text.includes(rendition)) return rendition;
		if (master.text.includes(fallback)) {
			console.warn(`[cloud-media] rendition ${rendition} absente du bundle en ligne, repli sur ${fallback}`);
			return fallback;
		}
		console.warn(`[cloud-media] ni la rendition ${rendition} ni le repli ${fallback} ne figurent dans master.m3u8, rendition conservée: ${rendition}`);
	} catch (err) {
		console.warn('[cloud-media] vérification du master impossible, rendition conservée:', err);
	}
	return rendition;
}

/** Downloads the online picture and sound into one local file; null when cancelled. */
export async function downloadCloudMediaForExport(
	doc: ProjectDocument,
	onProgress: (processedSec: number, totalSec: number) => void
): Promise<{ path: string; width: number; height: number } | null> {
	const id = doc.metadata.id;
	const status = await fetchMediaStatus(id).catch((): CloudMediaStatus => ({ status: 'none', shareMediaKey: null, streamBaseUrl: null }));
	if (status.status !== 'ready') throw new Error(ONLINE_UNAVAILABLE);
	const rendition = await checkedRendition(doc, status);
	const base = streamBaseOf(status);
	const off = await listen<{ processedSec?: unknown; totalSec?: unknown }>('cloud-media://download-progress', (e) =>
		onProgress(num(e.payload?.processedSec, 0), num(e.payload?.totalSec, 0))
	);
	let path: string | null;
	try {
		const bearerToken = await strictToken();
		path = await invoke<string | null>('download_cloud_media', {
			args: {
				projectId: id,
				videoUrl: onlineMediaAddress(base, id, status.shareMediaKey, 'output_video.m3u8'),
				audioUrl: onlineMediaAddress(base, id, status.shareMediaKey, rendition),
				bearerToken,
				totalDurationSec: num(doc.video?.source?.duration, 0)
			}
		});
	} finally {
		off();
	}
	if (!path) return null;
	const probe = await invoke<{ width: number; height: number }>('proxy_probe_video', { sourcePath: path });
	return { path, width: probe.width, height: probe.height };
}

export async function cancelCloudMediaDownload(): Promise<void> {
	await invoke('cancel_cloud_media_download').catch(() => {});
}

export async function cleanupCloudMediaDownload(projectId: string): Promise<void> {
	await invoke('cleanup_cloud_media_download', { projectId }).catch(() => {});
}

/** The current entry of a project (tests and the status bar). */
export function cloudMediaEntry(projectId: string): CloudMediaEntry | undefined {
	return get(store).byId[projectId];
}

/** Sign-out: nothing of the account's media state stays. */
export function resetCloudMedia(): void {
	for (const id of runs.keys()) runs.set(id, (runs.get(id) ?? 0) + 1);
	store.set({ byId: {}, signalById: {} });
}

/** Test-only hooks; shipped code never uses them. */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<CloudMediaDeps>): void {
		deps = { ...deps, ...next };
	},
	reset(): void {
		runs.clear();
		uploads.clear();
		signalCounter = 0;
		store.set({ byId: {}, signalById: {} });
		deps = defaultDeps();
	}
};
