// What every cloud client shares: the service address, the token read just
// before each call, the error classes and status tables, the projects
// collection, and the pure functions that prepare documents for the service
// and read its project summaries.
import { assertCloudCapable, isMultilingualProject } from '../adaptation/access';
import { httpFetch } from '../desktop/http';
import type { ProjectDocument } from '../document/types';
import { cloudServiceBaseUrl } from '../state/accountService';
import { getBearerToken, getBearerTokenStrict } from '../state/tokenVault';
import { isSafeIdComponent } from '../text/paths';

export { formatRelativeTime, relativeTimeClock } from '../shell/relativeTime';

export type CloudRole = 'owner' | 'editor' | 'viewer';

export interface CloudProjectSummary {
	id: string;
	name: string;
	version: number;
	updatedAt: string;
	ownerId: string;
	role: CloudRole;
}

export interface CloudProject extends CloudProjectSummary {
	document: ProjectDocument;
}

export class CloudOfflineError extends Error {
	constructor() {
		super('Reconnexion requise pour accéder à ce projet cloud.');
		this.name = 'CloudOfflineError';
	}
}

export class CloudVersionConflictError extends Error {
	readonly serverVersion: number;
	constructor(serverVersion: number) {
		super('Version en conflit avec le serveur.');
		this.name = 'CloudVersionConflictError';
		this.serverVersion = serverVersion;
	}
}

export class CloudNamePushError extends Error {
	constructor(message: string) {
		super(message);
		this.name = 'CloudNamePushError';
	}
}

export class MembershipHttpError extends Error {
	readonly code: string;
	constructor(code: string, message: string) {
		super(message);
		this.name = 'MembershipHttpError';
		this.code = code;
	}
}

export class NotificationsUnavailableError extends Error {
	constructor() {
		super('notifications_unavailable');
		this.name = 'NotificationsUnavailableError';
	}
}

export function isInviteInvalid(e: unknown): boolean {
	return e instanceof MembershipHttpError && e.code === 'InviteInvalid';
}

// ---------------------------------------------------------------- requests

export interface CloudClientDeps {
	fetch(url: string, init: { method: string; headers: Record<string, string>; body?: string }): Promise<Response>;
	tokenStrict(): Promise<string | null>;
	tokenLenient(): Promise<string | null>;
	baseUrl(): string;
	now(): Date;
}

function defaultDeps(): CloudClientDeps {
	return {
		fetch: (url, init) => httpFetch(url, init),
		tokenStrict: getBearerTokenStrict,
		tokenLenient: getBearerToken,
		baseUrl: cloudServiceBaseUrl,
		now: () => new Date()
	};
}

let deps = defaultDeps();

export function cloudDeps(): CloudClientDeps {
	return deps;
}

/** The service's REST base (no trailing slash). */
export function cloudBaseUrl(): string {
	return deps.baseUrl().replace(/\/+$/, '');
}

/** The WebSocket base: the first "https://" becomes "wss://", else the first "http://" "ws://". */
export function cloudSocketBase(base = cloudBaseUrl()): string {
	if (base.startsWith('https://')) return `wss://${base.slice('https://'.length)}`;
	if (base.startsWith('http://')) return `ws://${base.slice('http://'.length)}`;
	return base.replace('https://', 'wss://');
}

/** One identifier as one path segment; "", "." and ".." would name another path and are refused. */
export function pathSegment(id: string): string {
	if (typeof id !== 'string' || id === '' || id === '.' || id === '..') throw new Error(`Identifiant invalide : « ${String(id)} ».`);
	return encodeURIComponent(id);
}

export type TokenReader = 'strict' | 'lenient';

export interface CloudAnswer {
	status: number;
	ok: boolean;
	body: unknown;
}

/**
 * One REST call: the token read now (never kept), sent only to the service's
 * own base; a throw before any answer becomes `offline()` (no token: `noToken()`,
 * else `offline()`; the lenient reader's failure counts as no token); the body
 * read as JSON where it can be (a 2xx body that is not JSON throws `malformed()`
 * when given).
 */
export async function cloudRequest(
	method: string,
	path: string,
	options: {
		json?: unknown;
		headers?: Record<string, string>;
		reader?: TokenReader;
		offline?: () => Error;
		noToken?: () => Error;
		malformed?: () => Error;
	} = {}
): Promise<CloudAnswer> {
	const offline = options.offline ?? (() => new CloudOfflineError());
	const token = await (options.reader === 'lenient' ? deps.tokenLenient().catch(() => null) : deps.tokenStrict());
	if (!token) throw (options.noToken ?? offline)();
	const headers: Record<string, string> = { ...options.headers, Authorization: `Bearer ${token}` };
	let body: string | undefined;
	if (options.json !== undefined) {
		headers['Content-Type'] = 'application/json';
		body = JSON.stringify(options.json);
	}
	let response: Response;
	try {
		response = await deps.fetch(`${cloudBaseUrl()}${path}`, { method, headers, body });
	} catch {
		throw offline();
	}
	const ok = response.status >= 200 && response.status <= 299;
	let parsed: unknown = null;
	try {
		const text = await response.text();
		parsed = text ? JSON.parse(text) : null;
	} catch {
		if (ok && options.malformed) throw options.malformed();
		parsed = null;
	}
	return { status: response.status, ok, body: parsed };
}

// ---------------------------------------------------------------- status tables

export function projectStatusMessage(status: number): string {
	if (status === 401) return 'Session expirée, reconnectez-vous.';
	if (status === 404) return 'Projet cloud introuvable.';
	if (status === 413) return 'Projet trop volumineux pour le cloud.';
	if (status >= 500) return 'Service cloud temporairement indisponible. Réessayez.';
	return `Erreur serveur (${status}).`;
}

const MEMBERSHIP_CODES: Record<string, string> = {
	InviteInvalid: 'Invitation invalide ou expirée.',
	NotEditor: 'Modification réservée aux éditeurs.',
	NotOwner: 'Réservé au propriétaire du projet.'
};

/** The membership error of an answer: the body's code first, then the status. */
export function membershipError(status: number, body: unknown): MembershipHttpError {
	const code = isObject(body) ? body.code : undefined;
	if (typeof code === 'string' && Object.prototype.hasOwnProperty.call(MEMBERSHIP_CODES, code))
		return new MembershipHttpError(code, MEMBERSHIP_CODES[code]);
	if (status === 400) return new MembershipHttpError('BadRequest', 'Requête invalide.');
	if (status === 401) return new MembershipHttpError('Unauthorized', 'Session expirée, reconnectez-vous.');
	if (status === 404) return new MembershipHttpError('NotFound', 'Introuvable.');
	if (status === 429) return new MembershipHttpError('RateLimited', 'Trop de tentatives. Patientez un instant puis réessayez.');
	if (status >= 500) return new MembershipHttpError('ServerError', 'Service temporairement indisponible. Réessayez.');
	return new MembershipHttpError('Unknown', `Erreur serveur (${status}).`);
}

// ---------------------------------------------------------------- summaries

function isObject(v: unknown): v is Record<string, unknown> {
	return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function normaliseSummaryRole(role: unknown): CloudRole {
	return role === 'editor' || role === 'viewer' ? role : 'owner';
}

export function normaliseMemberRole(role: unknown): CloudRole {
	return role === 'owner' || role === 'viewer' ? role : 'editor';
}

/**
 * A summary as received. Its id becomes a folder and file name on this
 * machine, so it must be one safe name component.
 */
export function normaliseSummary(raw: unknown): CloudProjectSummary {
	const r = isObject(raw) ? raw : {};
	if (!isSafeIdComponent(r.id)) throw new Error('Résumé projet cloud invalide (id manquant).');
	return {
		id: r.id,
		name: typeof r.name === 'string' ? r.name : 'Projet',
		version: typeof r.version === 'number' ? r.version : 0,
		updatedAt: typeof r.updatedAt === 'string' ? r.updatedAt : '',
		ownerId: typeof r.ownerId === 'string' ? r.ownerId : '',
		role: normaliseSummaryRole(r.role)
	};
}

// ---------------------------------------------------------------- pure utilities

/** The document as the service keeps it: this machine's paths, states and dubbing left out. */
export function toCloudDocument(doc: ProjectDocument): ProjectDocument {
	const copy = structuredClone(doc) as ProjectDocument & Record<string, unknown>;
	const metadata = copy.metadata as Record<string, unknown>;
	delete metadata.lastSavePath;
	delete metadata.appDataPath;
	delete metadata.status;
	if (isObject(copy.video)) delete (copy.video as Record<string, unknown>).proxy;
	delete copy.dubbing;
	if (isObject(copy.export)) {
		const ex = copy.export as Record<string, unknown>;
		if (typeof ex.outputFilename === 'string') {
			const last = (ex.outputFilename.split(/[/\\]/).pop() ?? '').trim();
			if (last === '' || last === '.' || last === '..') delete ex.outputFilename;
			else ex.outputFilename = last;
		}
	}
	return copy;
}

/** Refuses a multilingual document for every cloud write (the project stays refused for the run). */
export function refuseMultilingual(doc: ProjectDocument): void {
	assertCloudCapable(doc);
}

/** Notes a document read from the service, so that a later write of it is refused. */
function noteMultilingual(doc: ProjectDocument): void {
	isMultilingualProject(doc);
}

function baseNameOf(path: string): string {
	const parts = path.split(/[/\\]/);
	return parts[parts.length - 1] ?? '';
}

/** Stem files of a project opened by a non-owner point into this machine's data folder. */
export function localizeStemPaths(doc: ProjectDocument, appDataDir: string, projectId: string): ProjectDocument {
	const audio = (doc as Record<string, unknown>).audio;
	if (!isObject(audio)) return doc;
	const sep = appDataDir.includes('\\') && !appDataDir.includes('/') ? '\\' : '/';
	const root = appDataDir.replace(/[/\\]+$/, '');
	const idOk = projectId !== '' && !/[/\\]/.test(projectId) && !projectId.includes('..');
	const rewrite = (path: string): string => {
		const name = baseNameOf(path);
		if (!idOk || name === '' || name === '.' || name === '..') return '';
		return [root, 'media', 'stems', projectId, name].join(sep);
	};
	const next: Record<string, unknown> = { ...audio };
	if (Array.isArray(audio.stems))
		next.stems = audio.stems.map((s: unknown) =>
			isObject(s) && typeof s.filePath === 'string' && s.filePath !== '' ? { ...s, filePath: rewrite(s.filePath) } : s
		);
	if (Array.isArray(audio.sources))
		next.sources = audio.sources.map((s: unknown) => {
			if (!isObject(s) || typeof s.filePath !== 'string' || s.filePath === '') return s;
			const path = rewrite(s.filePath);
			if (path !== '') return { ...s, filePath: path };
			const { filePath: _gone, ...rest } = s;
			return rest;
		});
	return { ...doc, audio: next } as ProjectDocument;
}

/** The local document with the server's media fields (a project whose media changed elsewhere). */
export function mergeCloudMediaFields(local: ProjectDocument, server: ProjectDocument, invalidateLocalSource = false): ProjectDocument {
	const lv = local.video as unknown as Record<string, unknown>;
	const sv = (server.video ?? {}) as unknown as Record<string, unknown>;
	const video: Record<string, unknown> = {
		...sv,
		currentTime: lv.currentTime,
		isPlaying: lv.isPlaying,
		isMuted: lv.isMuted,
		volume: lv.volume,
		playbackSpeed: lv.playbackSpeed
	};
	delete video.proxy;
	if (!invalidateLocalSource && JSON.stringify(lv.source) === JSON.stringify(sv.source) && lv.proxy !== undefined)
		video.proxy = lv.proxy;
	const next = { ...local, video } as ProjectDocument & Record<string, unknown>;
	const serverAudio = (server as Record<string, unknown>).audio;
	if (isObject(serverAudio)) {
		const audio: Record<string, unknown> = { ...((local as Record<string, unknown>).audio as object) };
		if (serverAudio.sources !== undefined) audio.sources = serverAudio.sources;
		if (serverAudio.stems !== undefined) audio.stems = serverAudio.stems;
		next.audio = audio as unknown as ProjectDocument['audio'];
	}
	if (typeof server.timeline?.totalDuration === 'number')
		next.timeline = { ...local.timeline, totalDuration: server.timeline.totalDuration };
	return next;
}

export function isValidEmail(text: string): boolean {
	const t = String(text ?? '').trim();
	if (t.length < 1 || t.length > 254 || /\s/.test(t)) return false;
	const parts = t.split('@');
	if (parts.length !== 2) return false;
	const [local, domain] = parts;
	if (!local || !domain) return false;
	return domain.includes('.') && !domain.startsWith('.') && !domain.endsWith('.') && !domain.includes('..');
}

/** The token of a "velmaris://join/…" link, or null. */
export function joinTokenFromUrl(url: string): string | null {
	const prefix = 'velmaris://join/';
	if (typeof url !== 'string' || !url.startsWith(prefix)) return null;
	const token = url.slice(prefix.length).split(/[/?#]/)[0];
	return token ? token : null;
}

// ---------------------------------------------------------------- projects collection

async function projectCall(method: string, path: string, json?: unknown, headers?: Record<string, string>): Promise<CloudAnswer> {
	return cloudRequest(method, path, { json, headers, reader: 'strict' });
}

function failProject(answer: CloudAnswer): never {
	throw new Error(projectStatusMessage(answer.status));
}

const projectPath = (id: string) => `/api/v1/projects/${pathSegment(id)}`;

export async function listCloudProjects(): Promise<CloudProjectSummary[]> {
	const answer = await projectCall('GET', '/api/v1/projects');
	if (!answer.ok) failProject(answer);
	const list = isObject(answer.body) ? answer.body.projects : undefined;
	if (!Array.isArray(list)) throw new Error('Réponse serveur invalide (liste de projets).');
	return list.map(normaliseSummary);
}

export async function createCloudProject(id: string, name: string, document: ProjectDocument): Promise<CloudProjectSummary> {
	refuseMultilingual(document);
	const answer = await projectCall('POST', '/api/v1/projects', { id, name, document: toCloudDocument(document) });
	if (!answer.ok) failProject(answer);
	return normaliseSummary(answer.body);
}

/** The project and its document; `appDataDir` places a non-owner's stems on this machine. */
export async function getCloudProject(id: string, appDataDir?: () => Promise<string>): Promise<CloudProject> {
	const answer = await projectCall('GET', projectPath(id));
	if (!answer.ok) failProject(answer);
	const summary = normaliseSummary(answer.body);
	const raw = (answer.body as Record<string, unknown>).document;
	if (!isObject(raw) || !isObject(raw.metadata)) throw new Error('Réponse serveur invalide (document).');
	let document = toCloudDocument(raw as unknown as ProjectDocument);
	document.metadata.id = summary.id;
	if (summary.role !== 'owner' && appDataDir) document = localizeStemPaths(document, await appDataDir(), summary.id);
	noteMultilingual(document);
	return { ...summary, document };
}

export async function putCloudProject(
	id: string,
	payload: { document: ProjectDocument; name: string },
	version: number
): Promise<{ version: number; updatedAt: string }> {
	refuseMultilingual(payload.document);
	const answer = await projectCall(
		'PUT',
		projectPath(id),
		{ document: toCloudDocument(payload.document), name: payload.name },
		{ 'If-Match': String(version) }
	);
	if (answer.status === 409) {
		const detail = isObject(answer.body) && isObject(answer.body.detail) ? answer.body.detail : undefined;
		const server = detail && typeof detail.serverVersion === 'number' ? detail.serverVersion : version;
		throw new CloudVersionConflictError(server);
	}
	if (!answer.ok) failProject(answer);
	const body = isObject(answer.body) ? answer.body : {};
	return {
		version: typeof body.version === 'number' ? body.version : version + 1,
		updatedAt: typeof body.updatedAt === 'string' ? body.updatedAt : deps.now().toISOString()
	};
}

export async function putCloudProjectPrivate(id: string, document: ProjectDocument): Promise<{ updatedAt: string }> {
	refuseMultilingual(document);
	const answer = await projectCall('PUT', `${projectPath(id)}/private`, { document: toCloudDocument(document) });
	if (!answer.ok) failProject(answer);
	const body = isObject(answer.body) ? answer.body : {};
	return { updatedAt: typeof body.updatedAt === 'string' ? body.updatedAt : deps.now().toISOString() };
}

export async function deleteCloudProject(id: string): Promise<void> {
	const answer = await projectCall('DELETE', projectPath(id));
	if (!answer.ok && answer.status !== 404) failProject(answer);
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<CloudClientDeps>): void {
		deps = { ...deps, ...next };
	}
};
