// A cloud project's thumbnail and waveforms beside its online media: the owner's machine
// uploads them once the media are ready, the members' machines download them. Best effort
// throughout: failures are logged, never shown.
import { writable, type Readable } from 'svelte/store';
import type { ProjectDocument } from '../document/types';
import { invoke } from '../ipc';
import { resolveWaveformLoadSource } from '../playback/waveformSource';
import { projectsDatabase, type ProjectRecord } from '../state/projectsDatabase';
import { isCloudProjectDurable } from './cloudSync';
import { cloudPorts } from './ports';
import { cloudBaseUrl, cloudDeps, cloudRequest, pathSegment } from './cloudClient';
import { fetchMediaStatus, type CloudMediaStatus } from './cloudMedia';

export type WaveformKind = 'mix' | 'voice';

export interface ThumbnailWaveformDeps {
	row(projectId: string): Promise<ProjectRecord | null>;
	isCloudProjectDurable(projectId: string): Promise<boolean>;
	/** A downloaded thumbnail changed the local one. */
	thumbnailChanged(projectId: string): void;
}

function defaultDeps(): ThumbnailWaveformDeps {
	return {
		row: (id) => projectsDatabase.getProjectById(id),
		isCloudProjectDurable: (id) => isCloudProjectDurable(id),
		thumbnailChanged: (id) => cloudPorts.thumbnailChanged(id)
	};
}
let deps = defaultDeps();
const revision = writable<{ byId: Record<string, number> }>({ byId: {} });
/** Incremented when a downloaded thumbnail changed the local one, so that thumbnail views reload. */
export const thumbnailRevision: Readable<{ byId: Record<string, number> }> = { subscribe: revision.subscribe };

const thumbnailChecked = new Set<string>();
const backfills = new Map<string, Promise<void>>();
const voiceUploads = new Map<string, Promise<void>>();

const projectPath = (id: string) => `/api/v1/projects/${pathSegment(id)}`;
const thumbnailPath = (id: string) => `${projectPath(id)}/media/thumbnail`;
const waveformPath = (id: string, kind: WaveformKind) => `${projectPath(id)}/media/waveform${kind === 'voice' ? '?kind=voice' : ''}`;

const mixSentinel = (key: string) => `cloud:${key}`;
export const voiceSentinel = (key: string) => `cloud-voice:${key}`;
export const isCloudWaveformSentinel = (id: string): boolean => typeof id === 'string' && id.startsWith('cloud:');
export const isCloudVoiceWaveformSentinel = (id: string): boolean => typeof id === 'string' && id.startsWith('cloud-voice:');

async function token(): Promise<string | null> {
	return cloudDeps().tokenStrict();
}

/** The user owns the project unless its row names another sync role; a read failure counts as owner. */
async function isOwnerByRow(projectId: string): Promise<boolean> {
	try {
		const row = await deps.row(projectId);
		return !row?.syncRole || row.syncRole === 'owner';
	} catch {
		return true;
	}
}

/** Whether to download a thumbnail: the owner only without a local one, anyone else always. */
export const shouldDownloadThumbnail = (owner: boolean, hasLocal: boolean): boolean => !owner || !hasLocal;

/** HEAD on an online file: 404 → false, 2xx → true, anything else (or no token) → null. */
async function onlineExists(path: () => string): Promise<boolean | null> {
	try {
		const answer = await cloudRequest('HEAD', path(), { reader: 'strict' });
		if (answer.status === 404) return false;
		return answer.ok ? true : null;
	} catch {
		return null;
	}
}

async function readyStatus(projectId: string): Promise<CloudMediaStatus | null> {
	try {
		return await fetchMediaStatus(projectId);
	} catch {
		return null;
	}
}

const isReadyWithKey = (s: CloudMediaStatus | null): s is CloudMediaStatus & { shareMediaKey: string } =>
	!!s && s.status === 'ready' && !!s.shareMediaKey;

// ---------------------------------------------------------------- thumbnails

async function hasLocalThumbnail(projectId: string): Promise<boolean> {
	try {
		await invoke('get_or_generate_thumbnail', { videoPath: '', projectId, cachedOnly: true });
		return true;
	} catch {
		return false;
	}
}

export const onlineThumbnailExists = (projectId: string): Promise<boolean | null> => onlineExists(() => thumbnailPath(projectId));

export async function uploadCloudThumbnail(projectId: string, shareMediaKey: string): Promise<void> {
	try {
		const bearerToken = await token();
		if (!bearerToken) return;
		await invoke('upload_cloud_thumbnail', { args: { projectId, shareMediaKey, bearerToken, baseUrl: cloudBaseUrl() } });
	} catch (err) {
		console.warn('[cloud-thumbnail] upload de la vignette échoué (best-effort):', err);
	}
}

export async function downloadCloudThumbnail(projectId: string): Promise<boolean> {
	try {
		const bearerToken = await token();
		if (!bearerToken) return false;
		const answer = await invoke<{ ok: boolean; changed: boolean }>('download_cloud_thumbnail', {
			args: { projectId, url: `${cloudBaseUrl()}${thumbnailPath(projectId)}`, bearerToken }
		});
		if (answer?.changed) {
			revision.update((r) => ({ byId: { ...r.byId, [projectId]: (r.byId[projectId] ?? 0) + 1 } }));
			deps.thumbnailChanged(projectId);
		}
		return !!answer?.ok;
	} catch (err) {
		console.warn('[cloud-thumbnail] téléchargement de la vignette échoué (best-effort):', err);
		return false;
	}
}

/** After the owner changed the thumbnail of a cloud project whose media are ready. */
export async function refreshCloudThumbnail(projectId: string): Promise<void> {
	try {
		if (!(await deps.isCloudProjectDurable(projectId)) || !(await isOwnerByRow(projectId))) return;
		const status = await fetchMediaStatus(projectId);
		if (isReadyWithKey(status)) await uploadCloudThumbnail(projectId, status.shareMediaKey);
	} catch (err) {
		console.warn('[cloud-thumbnail] refresh après changement échoué (best-effort):', err);
	}
}

/** At opening and when the media were found ready: the owner fills a missing online thumbnail, others fetch it. */
export function backfillCloudThumbnail(doc: ProjectDocument): Promise<void> {
	const id = doc.metadata.id;
	const running = backfills.get(id);
	if (running) return running;
	const run = (async () => {
		try {
			if (!(await deps.isCloudProjectDurable(id))) return;
			if (await isOwnerByRow(id)) {
				const status = await readyStatus(id);
				if (isReadyWithKey(status) && (await onlineThumbnailExists(id)) === false) await uploadCloudThumbnail(id, status.shareMediaKey);
			} else {
				await hasLocalThumbnail(id);
				await downloadCloudThumbnail(id);
			}
		} catch (err) {
			console.warn('[cloud-thumbnail] backfill à l’ouverture échoué (best-effort):', err);
		}
	})();
	backfills.set(id, run);
	return run.finally(() => backfills.delete(id));
}

/** The library's catch-up: each project at most once per run of the interface. */
export async function downloadMissingThumbnails(projectIds: readonly string[]): Promise<void> {
	const fresh = [...new Set(projectIds)].filter((id) => !thumbnailChecked.has(id));
	for (const id of fresh) thumbnailChecked.add(id);
	await Promise.all(
		fresh.map(async (id) => {
			try {
				const [owner, hasLocal] = await Promise.all([isOwnerByRow(id), hasLocalThumbnail(id)]);
				if (shouldDownloadThumbnail(owner, hasLocal)) await downloadCloudThumbnail(id);
			} catch {
				// best effort
			}
		})
	);
}

// ---------------------------------------------------------------- waveforms

const checkCloudWaveformExists = (projectId: string, kind: WaveformKind): Promise<boolean | null> =>
	onlineExists(() => waveformPath(projectId, kind));

/** Uploads the mix waveform of the project's video under the online media's key. */
export async function uploadCloudWaveform(doc: ProjectDocument, shareMediaKey: string): Promise<void> {
	const sourcePath = doc.video?.source?.path;
	if (!sourcePath) return;
	try {
		const bearerToken = await token();
		if (!bearerToken) return;
		await invoke('upload_cloud_waveform', {
			args: { projectId: doc.metadata.id, sourcePath, sentinel: mixSentinel(shareMediaKey), shareMediaKey, bearerToken, baseUrl: cloudBaseUrl() }
		});
	} catch (err) {
		console.warn('[cloud-waveform] upload des peaks échoué (best-effort):', err);
	}
}

/** The owner fills a missing online mix waveform once the media are ready. */
export async function ensureCloudWaveform(doc: ProjectDocument, status: CloudMediaStatus | null): Promise<void> {
	if (!isReadyWithKey(status) || !(await isOwnerByRow(doc.metadata.id))) return;
	if ((await checkCloudWaveformExists(doc.metadata.id, 'mix')) === false) await uploadCloudWaveform(doc, status.shareMediaKey);
}

/** The owner uploads the voice waveform when it is missing online (or always with `force`). */
export function ensureCloudVoiceWaveform(doc: ProjectDocument, o: { force?: boolean } = {}): Promise<void> {
	const id = doc.metadata.id;
	const running = voiceUploads.get(id);
	if (running) return running;
	const run = (async () => {
		try {
			if (!(await deps.isCloudProjectDurable(id)) || !(await isOwnerByRow(id))) return;
			const status = await fetchMediaStatus(id);
			if (!isReadyWithKey(status)) return;
			const source = await resolveWaveformLoadSource(doc, 'voice');
			const analyze = source?.kind === 'voice' ? source.analyze : undefined;
			if (!source || !analyze) return;
			// Only a known absence (false) uploads; an unknown answer (null) leaves it.
			const missing = o.force ? true : (await checkCloudWaveformExists(id, 'voice')) === false;
			if (!missing) return;
			const bearerToken = await token();
			if (!bearerToken) return;
			await invoke('upload_cloud_waveform', {
				args: {
					projectId: id,
					sourcePath: analyze.sourcePath,
					secondarySourcePath: analyze.secondarySourcePath ?? null,
					cacheIdentity: source.id,
					sentinel: voiceSentinel(status.shareMediaKey),
					shareMediaKey: status.shareMediaKey,
					kind: 'voice',
					bearerToken,
					baseUrl: cloudBaseUrl()
				}
			});
		} catch (err) {
			console.warn('[cloud-waveform] upload des peaks voix échoué (best-effort):', err);
		}
	})();
	voiceUploads.set(id, run);
	return run.finally(() => voiceUploads.delete(id));
}

/** At opening of a cloud project: both waveforms checked once the media status is known. */
export async function backfillCloudWaveformOnOpen(doc: ProjectDocument): Promise<void> {
	const status = await readyStatus(doc.metadata.id);
	if (!status) return;
	await ensureCloudWaveform(doc, status);
	await ensureCloudVoiceWaveform(doc);
}

/** Fetches the online waveform into the local cache; true when the cache was written. */
export async function downloadCloudWaveform(projectId: string, expectedSourcePath: string, kind: WaveformKind): Promise<boolean> {
	const bearerToken = await token();
	if (!bearerToken) return false;
	const written = await invoke<boolean>('download_cloud_waveform', {
		args: { projectId, url: `${cloudBaseUrl()}${waveformPath(projectId, kind)}`, bearerToken, expectedSourcePath, kind }
	});
	return written === true;
}

// ---------------------------------------------------------------- sources of the timeline

export type MixWaveformSource = { kind: 'local'; path: string } | { kind: 'cloud'; sentinel: string } | { kind: 'none' };

export function mixWaveformSource(o: { localPath: string | null; mediaStatus: string | null; shareMediaKey: string | null }): MixWaveformSource {
	if (o.localPath) return { kind: 'local', path: o.localPath };
	if (o.mediaStatus === 'ready' && o.shareMediaKey) return { kind: 'cloud', sentinel: mixSentinel(o.shareMediaKey) };
	return { kind: 'none' };
}

export type VoiceWaveformSource =
	| { kind: 'vocals'; path: string }
	| { kind: 'derived'; originalPath: string; instrumentalPath: string; cacheId: string }
	| { kind: 'cloud-voice'; sentinel: string }
	| { kind: 'fallback-mix' };

export function voiceWaveformSource(o: {
	vocalsPath: string | null;
	originalPath: string | null;
	instrumentalPath: string | null;
	instrumentalStemId: string | null;
	isCloudProject: boolean;
	mediaStatus: string | null;
	shareMediaKey: string | null;
}): VoiceWaveformSource {
	if (o.vocalsPath) return { kind: 'vocals', path: o.vocalsPath };
	if (o.originalPath && o.instrumentalPath && o.instrumentalStemId)
		return { kind: 'derived', originalPath: o.originalPath, instrumentalPath: o.instrumentalPath, cacheId: `derived:${o.originalPath}|${o.instrumentalStemId}` };
	if (o.isCloudProject && o.mediaStatus === 'ready' && o.shareMediaKey) return { kind: 'cloud-voice', sentinel: voiceSentinel(o.shareMediaKey) };
	return { kind: 'fallback-mix' };
}

/** Sign-out: the run's checked thumbnails are forgotten with the account. */
export function resetThumbnailChecks(): void {
	thumbnailChecked.clear();
}

/** Test-only hooks; shipped code never uses them. */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<ThumbnailWaveformDeps>): void {
		deps = { ...deps, ...next };
	},
	reset(): void {
		deps = defaultDeps();
		thumbnailChecked.clear();
		backfills.clear();
		voiceUploads.clear();
		revision.set({ byId: {} });
	}
};
