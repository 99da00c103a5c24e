// Which projects are cloud projects and how far each is in step with the
// service; the mirror of the account's cloud list in the local library;
// promotion, pushes, pulls and removals; the owner's private fields; and the
// editor's read-only state.
import { get, writable, type Readable } from 'svelte/store';
import { isMultilingualProject } from '../adaptation/access';
import type { ProjectDocument } from '../document/types';
import { appDataDir } from '../desktop/paths';
import { invoke } from '../ipc';
import { cachedProjects, currentUser } from '../shell/session';
import { fileService } from '../state/fileService';
import { projectsDatabase, type ProjectRecord, type SyncRole } from '../state/projectsDatabase';
import { kickCloudMediaById } from './cloudMedia';
import { isLiveFor } from './collabSession';
import { dropMembers, resetMembersCache } from './memberCaches';
import { cloudPorts } from './ports';
import {
	CloudOfflineError,
	CloudVersionConflictError,
	createCloudProject,
	deleteCloudProject,
	getCloudProject,
	listCloudProjects,
	putCloudProject,
	putCloudProjectPrivate,
	refuseMultilingual,
	toCloudDocument,
	type CloudProject,
	type CloudRole
} from './cloudClient';
import { collabStateOf, diffCollabState } from './collabOps';

export type CloudStatus = 'synced' | 'syncing' | 'conflict' | 'offline' | 'error';

export interface CloudConflict {
	open: boolean;
	projectId: string | null;
	serverVersion: number | null;
}

export interface CloudSyncState {
	statusById: Record<string, CloudStatus>;
	cloudIds: Set<string>;
	cloudReachable: boolean;
	conflict: CloudConflict;
	roleById: Record<string, CloudRole>;
	lastSyncAt: Record<string, number>;
	pendingOpsById: Record<string, number>;
}

export const MIRROR_ACCOUNT_KEY = 'velmaris:cloud-mirror-account';
const AUTO_PUSH_THROTTLE_MS = 15_000;
const PRIVATE_PUSH_DELAY_MS = 1_500;

/** What this module needs of the rest of the interface; the app plugs the real ones in. */
export interface CloudSyncDeps {
	db: {
		getCloudProjects(): Promise<ProjectRecord[]>;
		getProjectById(id: string): Promise<ProjectRecord | null>;
		createProject(record: { id: string; name: string; path: string; appDataPath?: string | null; lastOpened: Date }): Promise<unknown>;
		updateProject(id: string, changes: Partial<Pick<ProjectRecord, 'name' | 'path' | 'appDataPath'>>): Promise<unknown>;
		markProjectCloud(id: string, cloud: { ownerId: string; version: number; role: SyncRole; mirrorAccount: string | null }): Promise<void>;
		updateCloudVersion(id: string, version: number, syncedAt: string): Promise<void>;
		clearCloud(id: string): Promise<void>;
		deleteProject(id: string): Promise<boolean>;
		setProjectSeries(id: string, seriesId: string | null): Promise<void>;
	};
	cachedProjects: {
		get(): ProjectRecord[];
		set(rows: ProjectRecord[]): void;
	};
	userEmail(): string;
	storage: { get(key: string): string | null; set(key: string, value: string): void };
	/** Writes a working copy of the document; answers its path. */
	createProjectFileFromData(name: string, id: string, doc: ProjectDocument): Promise<string>;
	/** The working copy's document, or null when it does not exist. */
	readWorkingCopy(path: string): Promise<ProjectDocument | null>;
	deleteThumbnail(projectId: string): Promise<void>;
	appDataDir(): Promise<string>;
	disarmSeriesSync(projectId: string): void;
	kickCloudMedia(projectId: string): void;
	forgetMembers(projectId: string): void;
	clearMembers(): void;
	/** The live room session runs for this project (its pushes go as operations). */
	liveSessionFor(projectId: string): boolean;
	now(): number;
}

function emptyState(): CloudSyncState {
	return {
		statusById: {},
		cloudIds: new Set(),
		cloudReachable: true,
		conflict: { open: false, projectId: null, serverVersion: null },
		roleById: {},
		lastSyncAt: {},
		pendingOpsById: {}
	};
}

const store = writable<CloudSyncState>(emptyState());
const revision = writable({ n: 0 });

/** The sync state every cloud view reads. */
export const cloudSync: Readable<CloudSyncState> = { subscribe: store.subscribe };
/** Incremented whenever a list refresh changed the library. */
export const cloudListRevision: Readable<{ n: number }> = { subscribe: revision.subscribe };

function defaultDeps(): CloudSyncDeps {
	return {
		db: projectsDatabase,
		cachedProjects: {
			get: () => get(cachedProjects) as unknown as ProjectRecord[],
			set: (rows) => cachedProjects.set(rows as unknown as Parameters<typeof cachedProjects.set>[0])
		},
		userEmail: () => get(currentUser)?.email ?? '',
		storage: {
			get: (key) => localStorage.getItem(key),
			set: (key, value) => localStorage.setItem(key, value)
		},
		createProjectFileFromData: (name, id, doc) => fileService.createProjectFileFromData(name, id, doc),
		readWorkingCopy: async (path) => {
			try {
				return await fileService.loadProjectFromFile(path);
			} catch {
				return null;
			}
		},
		deleteThumbnail: async (projectId) => void (await invoke('delete_thumbnail', { projectId })),
		appDataDir: () => appDataDir(),
		disarmSeriesSync: (id) => cloudPorts.disarmSeriesSync(id),
		kickCloudMedia: (id) => kickCloudMediaById(id),
		forgetMembers: (id) => dropMembers(id),
		clearMembers: () => resetMembersCache(),
		liveSessionFor: (id) => isLiveFor(id),
		now: () => Date.now()
	};
}

let deps: CloudSyncDeps = defaultDeps();

function need(): CloudSyncDeps {
	return deps;
}

const state = () => get(store);
const update = (change: (s: CloudSyncState) => CloudSyncState) => store.update(change);
const omit = <T>(map: Record<string, T>, id: string): Record<string, T> => {
	if (!(id in map)) return map;
	const { [id]: _gone, ...rest } = map;
	return rest;
};

// ---------------------------------------------------------------- the store's operations

export function isCloud(id: string): boolean {
	return state().cloudIds.has(id);
}

export function markCloud(id: string, role: CloudRole = 'owner'): void {
	update((s) => ({
		...s,
		cloudIds: new Set(s.cloudIds).add(id),
		statusById: s.statusById[id] ? s.statusById : { ...s.statusById, [id]: 'synced' },
		roleById: { ...s.roleById, [id]: role }
	}));
}

function forgetCloud(id: string): void {
	deps.forgetMembers(id);
	update((s) => {
		const cloudIds = new Set(s.cloudIds);
		cloudIds.delete(id);
		return {
			...s,
			cloudIds,
			statusById: omit(s.statusById, id),
			roleById: omit(s.roleById, id),
			lastSyncAt: omit(s.lastSyncAt, id),
			pendingOpsById: omit(s.pendingOpsById, id),
			conflict: s.conflict.projectId === id ? { ...s.conflict, open: false } : s.conflict
		};
	});
}

export function setStatus(id: string, status: CloudStatus): void {
	const at = deps.now();
	update((s) => ({
		...s,
		statusById: { ...s.statusById, [id]: status },
		lastSyncAt: status === 'synced' ? { ...s.lastSyncAt, [id]: at } : s.lastSyncAt
	}));
}

export function noteSynced(id: string): void {
	const at = deps.now();
	update((s) => ({ ...s, lastSyncAt: { ...s.lastSyncAt, [id]: at } }));
}

export function setPendingOps(id: string, n: number): void {
	update((s) => ({ ...s, pendingOpsById: { ...s.pendingOpsById, [id]: n } }));
}

export function clearPendingOps(id: string): void {
	update((s) => ({ ...s, pendingOpsById: omit(s.pendingOpsById, id) }));
}

export function getStatus(id: string): CloudStatus | undefined {
	return state().statusById[id];
}

export function isProjectOwner(id: string): boolean {
	if (!isCloud(id)) return true;
	const role = state().roleById[id];
	return role === undefined || role === 'owner';
}

export async function isCloudProjectDurable(id: string): Promise<boolean> {
	if (isCloud(id)) return true;
	try {
		const row = await need().db.getProjectById(id);
		return !!row && (row.isCloud || row.syncRole !== undefined);
	} catch {
		return false;
	}
}

export function setReachable(reachable: boolean): void {
	update((s) => (s.cloudReachable === reachable ? s : { ...s, cloudReachable: reachable }));
}

export function openConflict(id: string, serverVersion: number): void {
	update((s) => ({ ...s, conflict: { open: true, projectId: id, serverVersion } }));
}

export function conflictShownFor(id: string): boolean {
	const c = state().conflict;
	return c.open && !!id && c.projectId === id;
}

export function closeConflict(): void {
	update((s) => ({ ...s, conflict: { ...s.conflict, open: false } }));
}

let accountEpoch = 0;

export function resetCloudAccountState(): void {
	accountEpoch++;
	deps.clearMembers();
	update((s) => ({
		...s,
		statusById: {},
		roleById: {},
		lastSyncAt: {},
		pendingOpsById: {},
		conflict: { open: false, projectId: null, serverVersion: null }
	}));
}

// ---------------------------------------------------------------- list mirror

let refreshRun: { email: string; run: Promise<void> } | null = null;
let lastRefresh: Promise<void> = Promise.resolve();

/** Mirrors the account's cloud list in the library; one run per account at a time. */
export function refreshCloudList(): Promise<void> {
	const d = need();
	const email = d.userEmail();
	if (refreshRun && refreshRun.email === email) return refreshRun.run;
	const previous = lastRefresh;
	const run = previous
		.catch(() => {})
		.then(() => mirrorCloudList(d, email))
		.finally(() => {
			if (refreshRun?.run === run) refreshRun = null;
		});
	refreshRun = { email, run };
	lastRefresh = run;
	return run;
}

class Abandoned extends Error {}

async function mirrorCloudList(d: CloudSyncDeps, email: string): Promise<void> {
	const epoch = accountEpoch;
	const check = () => {
		if (accountEpoch !== epoch || d.userEmail() !== email) throw new Abandoned();
	};
	let changed = false;
	try {
		check();
		const mirrored = new Set<string>();
		try {
			const rows = await d.db.getCloudProjects();
			check();
			const mirrorOwner = d.storage.get(MIRROR_ACCOUNT_KEY);
			for (const row of rows) {
				markCloud(row.id, row.syncRole ?? state().roleById[row.id] ?? 'owner');
				const account = row.mirrorAccount ?? '';
				if ((email && account === email) || (account === '' && mirrorOwner === email && email !== '')) mirrored.add(row.id);
			}
		} catch (e) {
			if (e instanceof Abandoned) throw e;
		}
		if (!email) return;
		try {
			const summaries = await listCloudProjects();
			check();
			setReachable(true);
			const listed = new Set<string>();
			for (const summary of summaries) {
				listed.add(summary.id);
				markCloud(summary.id, summary.role);
				const row = await d.db.getProjectById(summary.id);
				check();
				if (row) {
					const name = summary.name.trim();
					if (summary.name !== row.name && name !== '' && summary.name !== 'Projet') {
						await d.db.updateProject(summary.id, { name: summary.name });
						changed = true;
					}
				} else {
					const opened = summary.updatedAt ? new Date(summary.updatedAt) : new Date(d.now());
					await d.db.createProject({
						id: summary.id,
						name: summary.name,
						path: '',
						lastOpened: Number.isNaN(opened.getTime()) ? new Date(d.now()) : opened
					});
					changed = true;
				}
				check();
				await d.db.markProjectCloud(summary.id, { ownerId: summary.ownerId, version: summary.version, role: summary.role, mirrorAccount: email });
				check();
			}
			d.storage.set(MIRROR_ACCOUNT_KEY, email);
			const rows = await d.db.getCloudProjects();
			check();
			for (const row of rows) {
				if (listed.has(row.id) || !mirrored.has(row.id)) continue;
				if (row.path || row.appDataPath) {
					await d.db.clearCloud(row.id);
					forgetCloud(row.id);
				} else {
					await d.db.deleteProject(row.id);
					d.cachedProjects.set(d.cachedProjects.get().filter((p) => p.id !== row.id));
					forgetCloud(row.id);
					try {
						await d.deleteThumbnail(row.id);
					} catch (e) {
						console.warn('[refreshCloudList] delete_thumbnail failed:', e);
					}
				}
				changed = true;
				check();
			}
			if (summaries.length > 0) {
				const again = await d.db.getCloudProjects();
				check();
				const cached = d.cachedProjects.get();
				const known = new Set(cached.map((p) => p.id));
				const missing = again.filter((r) => !known.has(r.id));
				if (missing.length) d.cachedProjects.set([...missing, ...cached]);
			}
		} catch (e) {
			if (e instanceof Abandoned) throw e;
			setReachable(false);
		}
	} catch (e) {
		if (!(e instanceof Abandoned)) throw e;
	} finally {
		if (changed) revision.update((r) => ({ n: r.n + 1 }));
	}
}

// ---------------------------------------------------------------- read-only state

export type RoomStatus = 'idle' | 'connecting' | 'connected' | 'reconnecting' | 'offline' | 'unavailable';
export type ReadOnlyReason = 'viewer' | 'adaptation-server' | 'offline' | RoomRefusal;
/** Why the service refused the room for rights: the token, or the membership. */
export type RoomRefusal = 'signed-out' | 'removed';

export interface ReadOnlyState {
	role: CloudRole | null;
	isCloud: boolean;
	roomStatus: RoomStatus;
	multilingual: boolean;
	/** The room's refusal for rights, until the next join. */
	refusal: RoomRefusal | null;
	readOnly: boolean;
	reason: ReadOnlyReason | null;
}

function computeReadOnly(s: Omit<ReadOnlyState, 'readOnly' | 'reason'>): ReadOnlyState {
	let reason: ReadOnlyReason | null = null;
	if (s.isCloud && s.refusal) reason = s.refusal;
	else if (s.role === 'viewer') reason = 'viewer';
	else if (s.isCloud && s.multilingual) reason = 'adaptation-server';
	else if (s.isCloud && s.roomStatus === 'offline') reason = 'offline';
	return { ...s, readOnly: reason !== null, reason };
}

const initialReadOnly = () => computeReadOnly({ role: null, isCloud: false, roomStatus: 'idle', multilingual: false, refusal: null });
const readOnly = writable<ReadOnlyState>(initialReadOnly());

export const readOnlyState: Readable<ReadOnlyState> = { subscribe: readOnly.subscribe };

const changeReadOnly = (change: Partial<Omit<ReadOnlyState, 'readOnly' | 'reason'>>) =>
	readOnly.update((s) =>
		computeReadOnly({ role: s.role, isCloud: s.isCloud, roomStatus: s.roomStatus, multilingual: s.multilingual, refusal: s.refusal, ...change })
	);

export function setCollabRole(role: CloudRole | null, cloud: boolean): void {
	changeReadOnly({ role, isCloud: cloud });
}

export function setReadOnlyRoomStatus(status: RoomStatus): void {
	changeReadOnly({ roomStatus: status });
}

export function setRoomRefusal(refusal: RoomRefusal | null): void {
	changeReadOnly({ refusal });
}

export function setMultilingual(flag: boolean): void {
	changeReadOnly({ multilingual: flag });
}

export function resetReadOnlyState(): void {
	readOnly.set(initialReadOnly());
}

export function isReadOnly(): boolean {
	return get(readOnly).readOnly;
}

// ---------------------------------------------------------------- private fields

const PRIVATE_LEAVES_OUT = ['adaptation', 'phrases', 'roles', 'bookmarks', 'customSigns', 'loops', 'roleCategories'];
const META_SHARED = ['name', 'author', 'description', 'updatedAt'];
const TIMELINE_SHARED = [
	'startTimecodeOffset',
	'tracks',
	'playheadPosition',
	'zoom',
	'pixelsPerSecond',
	'scrollPosition',
	'selectedPhraseId',
	'activeRoleId',
	'activeTrackId',
	'waveform'
];
const VIDEO_PLAYBACK = ['currentTime', 'isPlaying', 'isMuted', 'volume', 'playbackSpeed'];

/** The text of the fields only the owner pushes, outside the room's operations. */
function privateFingerprint(doc: ProjectDocument): string {
	const copy = toCloudDocument(doc) as unknown as Record<string, Record<string, unknown>>;
	for (const key of PRIVATE_LEAVES_OUT) delete copy[key];
	const strip = (part: string, keys: string[]) => {
		if (copy[part] && typeof copy[part] === 'object') for (const key of keys) delete copy[part][key];
	};
	strip('metadata', META_SHARED);
	strip('timeline', TIMELINE_SHARED);
	strip('video', VIDEO_PLAYBACK);
	return JSON.stringify(copy);
}

interface PrivatePush {
	lastPushed?: string;
	pending?: { doc: ProjectDocument; fingerprint: string; timer: ReturnType<typeof setTimeout> };
	inFlight?: Promise<unknown>;
}

const privatePushes = new Map<string, PrivatePush>();
const privateOf = (id: string): PrivatePush => {
	let p = privatePushes.get(id);
	if (!p) privatePushes.set(id, (p = {}));
	return p;
};

function notePrivatePushed(id: string, doc: ProjectDocument): void {
	privateOf(id).lastPushed = privateFingerprint(doc);
}

export function schedulePrivateSync(doc: ProjectDocument): void {
	const id = doc.metadata.id;
	if (state().roleById[id] !== 'owner') return;
	const fingerprint = privateFingerprint(doc);
	const p = privateOf(id);
	if (p.pending && p.pending.fingerprint === fingerprint) {
		p.pending.doc = doc;
		return;
	}
	if (p.pending) clearTimeout(p.pending.timer);
	p.pending = undefined;
	if (!p.inFlight && fingerprint === p.lastPushed) return;
	const timer = setTimeout(() => {
		const pending = p.pending;
		p.pending = undefined;
		if (pending) void pushPrivateNow(pending.doc);
	}, PRIVATE_PUSH_DELAY_MS);
	p.pending = { doc, fingerprint, timer };
}

export async function pushPrivateNow(doc: ProjectDocument): Promise<boolean> {
	const id = doc.metadata.id;
	const p = privateOf(id);
	if (p.pending) {
		clearTimeout(p.pending.timer);
		p.pending = undefined;
	}
	// Pushes of one project are chained: two never overlap.
	while (p.inFlight) await p.inFlight.catch(() => {});
	if (state().roleById[id] !== 'owner') return false;
	const fingerprint = privateFingerprint(doc);
	if (fingerprint === p.lastPushed) return true;
	const push = putCloudProjectPrivate(id, doc);
	p.inFlight = push;
	try {
		await push;
		p.lastPushed = fingerprint;
		return true;
	} catch (e) {
		console.warn('[cloud-private-sync] push des champs privés échoué (réessai à la prochaine modification):', e);
		return false;
	} finally {
		if (p.inFlight === push) p.inFlight = undefined;
	}
}

// ---------------------------------------------------------------- whole documents

const lastAutoPush = new Map<string, number>();
const deferredPushes = new Map<string, { doc: ProjectDocument; timer: ReturnType<typeof setTimeout> }>();

export async function promoteProjectToCloud(doc: ProjectDocument): Promise<void> {
	refuseMultilingual(doc);
	if (isReadOnly()) return;
	const d = need();
	const id = doc.metadata.id;
	setStatus(id, 'syncing');
	try {
		const summary = await createCloudProject(id, doc.metadata.name, doc);
		const email = d.userEmail();
		await d.db.markProjectCloud(id, { ownerId: summary.ownerId || email, version: summary.version, role: 'owner', mirrorAccount: email });
		markCloud(id, 'owner');
		try {
			await d.db.setProjectSeries(id, null);
		} catch (e) {
			console.warn('[cloud-sync] détachement de la série à la promotion échoué:', e);
		}
		d.disarmSeriesSync(id);
		const row = await d.db.getProjectById(id);
		if (row && row.appDataPath && row.appDataPath !== row.path) await d.db.updateProject(id, { path: row.appDataPath });
		setStatus(id, 'synced');
		lastAutoPush.set(id, d.now());
		d.kickCloudMedia(id);
	} catch (e) {
		setStatus(id, 'error');
		throw e;
	}
}

/**
 * Pushes a saved document under a version check. An automatic save inside
 * the 15-s window is not dropped: the latest document goes at the window's
 * end, and the badge says there are unsynced changes meanwhile.
 */
export async function pushCloudDocument(doc: ProjectDocument, options: { force: boolean }): Promise<void> {
	if (isReadOnly()) return;
	const d = need();
	const id = doc.metadata.id;
	if (isCloud(id) && isMultilingualProject(doc)) {
		setStatus(id, 'error');
		return;
	}
	if (d.liveSessionFor(id)) {
		await pushPrivateNow(doc);
		return;
	}
	if (!isCloud(id)) return;
	const last = lastAutoPush.get(id);
	const deferred = deferredPushes.get(id);
	if (!options.force && last !== undefined && d.now() - last < AUTO_PUSH_THROTTLE_MS) {
		if (deferred) deferred.doc = doc;
		else {
			const timer = setTimeout(() => {
				const waiting = deferredPushes.get(id);
				deferredPushes.delete(id);
				if (waiting) void pushCloudDocument(waiting.doc, { force: false });
			}, AUTO_PUSH_THROTTLE_MS - (d.now() - last));
			deferredPushes.set(id, { doc, timer });
		}
		return;
	}
	if (deferred) {
		clearTimeout(deferred.timer);
		deferredPushes.delete(id);
	}
	let version = 0;
	try {
		version = (await d.db.getProjectById(id))?.cloudVersion ?? 0;
	} catch {
		setStatus(id, 'error');
		return;
	}
	lastAutoPush.set(id, d.now());
	await versionedPush(d, doc, version);
}

/**
 * One write under a version check, its outcome in the status: synced, the conflict dialog on a
 * 409, offline on a transport failure, else an error. Never raises.
 */
async function versionedPush(d: CloudSyncDeps, doc: ProjectDocument, version: number): Promise<void> {
	const id = doc.metadata.id;
	setStatus(id, 'syncing');
	try {
		const result = await putCloudProject(id, { document: doc, name: doc.metadata.name }, version);
		await d.db.updateCloudVersion(id, result.version, result.updatedAt);
		setStatus(id, 'synced');
		setReachable(true);
	} catch (e) {
		if (e instanceof CloudVersionConflictError) {
			setStatus(id, 'conflict');
			openConflict(id, e.serverVersion);
		} else if (e instanceof CloudOfflineError) {
			setStatus(id, 'offline');
			setReachable(false);
		} else setStatus(id, 'error');
	}
}

/** An automatic push waits for the throttle window: the badge shows unsynced changes. */
export function hasDeferredPush(id: string): boolean {
	return deferredPushes.has(id);
}

/** The row's local fields carried into a document read from the service. */
async function keepLocalFields(d: CloudSyncDeps, id: string, doc: ProjectDocument): Promise<ProjectDocument> {
	try {
		const row = await d.db.getProjectById(id);
		const next = { ...doc, metadata: { ...doc.metadata } } as ProjectDocument & Record<string, unknown>;
		if (row?.status) next.metadata.status = row.status;
		const working = row?.appDataPath ? await d.readWorkingCopy(row.appDataPath) : null;
		if (working) {
			const dubbing = (working as Record<string, unknown>).dubbing;
			if (dubbing !== undefined) next.dubbing = dubbing as ProjectDocument['dubbing'];
			if (!row?.status && working.metadata?.status !== undefined) next.metadata.status = working.metadata.status;
		}
		return next;
	} catch (e) {
		console.warn('[cloud-sync] reprise des champs locaux impossible (cache illisible):', e);
		return doc;
	}
}

async function fetchForLocal(d: CloudSyncDeps, id: string): Promise<CloudProject> {
	const project = await getCloudProject(id, d.appDataDir);
	notePrivatePushed(id, project.document);
	return { ...project, document: await keepLocalFields(d, id, project.document) };
}

/**
 * The working copy when it holds edits the service never got: changed after
 * the last sync (this machine's clock on both sides) and different from the
 * server copy in its shared part, or for the owner in its private fields.
 */
async function unpushedWorkingCopy(d: CloudSyncDeps, id: string, server: CloudProject): Promise<{ doc: ProjectDocument; row: ProjectRecord } | null> {
	if (server.role === 'viewer') return null;
	const row = await d.db.getProjectById(id);
	if (!row?.appDataPath || !row.lastSyncedAt) return null;
	const working = await d.readWorkingCopy(row.appDataPath).catch(() => null);
	if (!working?.metadata) return null;
	const edited = Date.parse(String(working.metadata.updatedAt));
	const synced = Date.parse(row.lastSyncedAt);
	if (!(edited > synced)) return null;
	const sharedDiffers = diffCollabState(collabStateOf(server.document), collabStateOf(working)).length > 0;
	const privateDiffers = server.role === 'owner' && privateFingerprint(working) !== privateFingerprint(server.document);
	return sharedDiffers || privateDiffers ? { doc: working, row } : null;
}

/**
 * Brings a cloud project down before it opens. A working copy with unpushed
 * edits is pushed instead of overwritten: it opens as it is, with the
 * conflict dialog when the service moved on meanwhile.
 */
export async function downloadCloudProject(id: string): Promise<ProjectDocument> {
	const d = need();
	const server = await getCloudProject(id, d.appDataDir);
	const local = await unpushedWorkingCopy(d, id, server);
	if (local) {
		markCloud(id, server.role);
		await versionedPush(d, local.doc, local.row.cloudVersion ?? 0);
		return local.doc;
	}
	notePrivatePushed(id, server.document);
	const project = { ...server, document: await keepLocalFields(d, id, server.document) };
	const path = await d.createProjectFileFromData(project.name, id, project.document);
	const row = await d.db.getProjectById(id);
	if (row) await d.db.updateProject(id, { appDataPath: path, name: project.name, path });
	else await d.db.createProject({ id, name: project.name, path, appDataPath: path, lastOpened: new Date(d.now()) });
	await d.db.markProjectCloud(id, { ownerId: project.ownerId, version: project.version, role: project.role, mirrorAccount: d.userEmail() || null });
	markCloud(id, project.role);
	setStatus(id, 'synced');
	setReachable(true);
	return project.document;
}

export async function pullCloudProject(id: string): Promise<ProjectDocument> {
	const d = need();
	const project = await fetchForLocal(d, id);
	const path = await d.createProjectFileFromData(project.name, id, project.document);
	await d.db.updateProject(id, { appDataPath: path, name: project.name, path });
	await d.db.updateCloudVersion(id, project.version, project.updatedAt || new Date(d.now()).toISOString());
	setStatus(id, 'synced');
	return project.document;
}

export async function forcePushCloudProject(doc: ProjectDocument, serverVersion: number): Promise<void> {
	if (isReadOnly()) return;
	const d = need();
	const id = doc.metadata.id;
	setStatus(id, 'syncing');
	const result = await putCloudProject(id, { document: doc, name: doc.metadata.name }, serverVersion);
	await d.db.updateCloudVersion(id, result.version, result.updatedAt);
	setStatus(id, 'synced');
	lastAutoPush.set(id, d.now());
}

export async function deleteFromCloud(id: string): Promise<void> {
	const d = need();
	await deleteCloudProject(id);
	await d.db.clearCloud(id);
	forgetCloud(id);
}

export async function removeFromCloud(id: string): Promise<void> {
	const d = need();
	await deleteFromCloud(id);
	d.cachedProjects.set(
		d.cachedProjects.get().map((p) => {
			if (p.id !== id) return p;
			const { ownerId: _o, cloudVersion: _v, lastSyncedAt: _l, syncRole: _r, ...rest } = p;
			return { ...rest, isCloud: false };
		})
	);
}

export async function renameInCloud(id: string, name: string): Promise<void> {
	const d = need();
	const row = await d.db.getProjectById(id);
	if (!row?.isCloud) return;
	const project = await getCloudProject(id);
	const document = { ...project.document, metadata: { ...project.document.metadata, name } };
	const result = await putCloudProject(id, { document, name }, project.version);
	await d.db.updateCloudVersion(id, result.version, result.updatedAt);
	setStatus(id, 'synced');
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: CloudSyncDeps): void {
		deps = next;
	},
	reset(): void {
		store.set(emptyState());
		revision.set({ n: 0 });
		readOnly.set(initialReadOnly());
		for (const p of privatePushes.values()) if (p.pending) clearTimeout(p.pending.timer);
		for (const w of deferredPushes.values()) clearTimeout(w.timer);
		privatePushes.clear();
		deferredPushes.clear();
		lastAutoPush.clear();
		refreshRun = null;
		lastRefresh = Promise.resolve();
		deps = defaultDeps();
	}
};
