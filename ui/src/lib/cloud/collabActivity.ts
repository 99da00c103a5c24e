// The activity history of the open cloud project: pages of records from the service merged
// with the live session's operations, the revert of one operation through the room, the restore
// of the whole project to a past point, and the since-last-visit summary.
import { get, writable, type Readable } from 'svelte/store';
import { emptyCollabState, type CollabState } from './collabOps';
import { collabActionError } from './collabActionError';
import { collabCall, errorCode, isObject, projectApi } from './collabRest';
import { mergeActivity, type ActivityRecord, type GesturePart } from './activityGroups';
import { normaliseSnapshot, restoreCollabState, type ActivityRecord as SessionRecord } from './collabSession';
import { sendRoomMessage } from './collabRoom';
import { showNotice } from '../shell/notices';
import { currentUser } from '../shell/session';
import { setSidePanelTab } from '../state/projectStore';

const ACTIVITY_PAGE = 50;
const LIVE_CAP = 500;
export const LAST_SEEN_KEY = 'velmaris.collabLastSeen.v1';

export interface ActivityHistory {
	ops: ActivityRecord[];
	loading: boolean;
	hasMore: boolean;
	error: string | null;
	projectId: string | null;
}

export interface RevertState {
	pendingRevertOpId: string | null;
	restoring: boolean;
}

export interface CollabActivityDeps {
	now(): number;
	sendRoomMessage(message: object): boolean;
	/** Sends the operations that turn the live view into `state`. */
	restoreCollabState(projectId: string, state: CollabState): void;
	/** The snapshot normalisation of the live session, against the empty state. */
	normaliseState(doc: Record<string, unknown>, base: CollabState): CollabState;
	selfUserId(): string | null;
	/** A notice: warnings of revert and restore, the summary with its action. */
	notify(message: string, kind: 'info' | 'warn', durationMs: number, action?: { label: string; onClick: () => void }): void;
	showTab(tab: string): void;
	storage: { get(key: string): string | null; set(key: string, value: string): void } | null;
}

function localStore(): CollabActivityDeps['storage'] {
	try {
		return typeof localStorage === 'undefined' ? null : { get: (k) => localStorage.getItem(k), set: (k, v) => localStorage.setItem(k, v) };
	} catch {
		return null;
	}
}

let deps: CollabActivityDeps = {
	now: () => Date.now(),
	sendRoomMessage: (message) => sendRoomMessage(message),
	restoreCollabState: (projectId, state) => restoreCollabState(projectId, state),
	normaliseState: (doc, base) => normaliseSnapshot(doc, base),
	selfUserId: () => get(currentUser)?.id ?? null,
	notify: (message, kind, ms, action) => void showNotice(message, kind, ms, action),
	showTab: (tab) => void setSidePanelTab(tab),
	storage: localStore()
};

// ---------------------------------------------------------------- records

const text = (v: unknown): v is string => typeof v === 'string';
const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function atOf(createdAt: unknown): number {
	const t = text(createdAt) ? Date.parse(createdAt) : NaN;
	return Number.isFinite(t) ? t : deps.now();
}

function parsePart(raw: unknown): GesturePart | null {
	if (!isObject(raw) || !text(raw.entity) || !text(raw.action) || !num(raw.n)) return null;
	return { entity: raw.entity, action: raw.action, created: raw.created === true, n: raw.n };
}

function common(raw: Record<string, unknown>, record: ActivityRecord): ActivityRecord {
	if (text(raw.authorName) && raw.authorName !== '') record.authorName = raw.authorName;
	if (text(raw.gestureId)) record.gestureId = raw.gestureId;
	return record;
}

/** A record as the service sends it, an operation or a gesture summary; null when it does not parse. */
export function parseActivityRecord(raw: unknown): ActivityRecord | null {
	if (!isObject(raw) || !num(raw.seq) || !text(raw.authorId)) return null;
	const opId = text(raw.opId) ? raw.opId : '';
	if (raw.kind === 'gesture') {
		if (!num(raw.seqFirst) || !text(raw.gestureId) || !Array.isArray(raw.breakdown)) return null;
		const parts = raw.breakdown.map(parsePart).filter((p): p is GesturePart => p !== null);
		if (parts.length === 0) return null;
		const count = num(raw.count) ? raw.count : parts.reduce((n, p) => n + p.n, 0);
		return common(raw, {
			seq: raw.seq,
			opId,
			authorId: raw.authorId,
			entity: parts[0].entity,
			action: parts[0].action,
			created: false,
			gesture: { seqFirst: raw.seqFirst, count, parts },
			at: atOf(raw.createdAt)
		});
	}
	if (!text(raw.entity) || !text(raw.action)) return null;
	const record = common(raw, { seq: raw.seq, opId, authorId: raw.authorId, entity: raw.entity, action: raw.action, created: raw.created === true, at: atOf(raw.createdAt) });
	if (text(raw.entityKey)) record.entityKey = raw.entityKey;
	if (raw.data !== undefined && raw.data !== null) record.data = raw.data;
	return record;
}

// ---------------------------------------------------------------- REST

export async function fetchActivity(
	projectId: string,
	before?: number,
	limit = ACTIVITY_PAGE,
	options: { collapse?: boolean } = {}
): Promise<{ ops: ActivityRecord[]; nextBefore: number | null }> {
	const query = new URLSearchParams({ limit: String(limit) });
	if (before !== undefined) query.set('before', String(before));
	if (options.collapse) query.set('collapse', 'gesture');
	const body = await collabCall('GET', projectApi(projectId, `/ops?${query}`));
	const raw = isObject(body) && Array.isArray(body.ops) ? body.ops : [];
	return {
		ops: raw.map(parseActivityRecord).filter((r): r is ActivityRecord => r !== null),
		nextBefore: isObject(body) && num(body.nextBefore) ? body.nextBefore : null
	};
}

/** The shared state at a past point; "malformed" without its lists and project name. */
export async function fetchStateAt(projectId: string, seq: number): Promise<CollabState> {
	const body = await collabCall('GET', projectApi(projectId, `/state-at?seq=${encodeURIComponent(String(seq))}`));
	const doc = isObject(body) ? body.doc : undefined;
	const wellFormed =
		isObject(doc) &&
		['phrases', 'roles', 'bookmarks', 'customSigns'].every((k) => Array.isArray(doc[k])) &&
		isObject(doc.meta) &&
		text(doc.meta.name);
	if (!wellFormed) throw new Error('malformed');
	return deps.normaliseState(doc as Record<string, unknown>, emptyCollabState());
}

// ---------------------------------------------------------------- the history store

const emptyHistory = (): ActivityHistory => ({ ops: [], loading: false, hasMore: false, error: null, projectId: null });
const history = writable<ActivityHistory>(emptyHistory());
export const activityHistory: Readable<ActivityHistory> = { subscribe: history.subscribe };
let cursor: number | null = null;
let liveCap = LIVE_CAP;
let generation = 0;

export function resetActivity(): void {
	generation++;
	cursor = null;
	liveCap = LIVE_CAP;
	history.set(emptyHistory());
}

/** The first page of the project (collapsed gestures), merged with what the session already gave. */
export async function loadActivity(projectId: string): Promise<void> {
	const now = get(history);
	if (now.projectId !== null && now.projectId !== projectId) resetActivity();
	const current = get(history);
	if (current.loading || (current.projectId === projectId && current.ops.length > 0)) return;
	const gen = ++generation;
	history.update((h) => ({ ...h, projectId, loading: true, error: null }));
	try {
		const page = await fetchActivity(projectId, undefined, ACTIVITY_PAGE, { collapse: true });
		if (gen !== generation || get(history).projectId !== projectId) return;
		cursor = page.nextBefore;
		history.update((h) => ({ ...h, ops: mergeActivity(h.ops, page.ops), hasMore: page.nextBefore !== null }));
	} catch (e) {
		if (gen === generation) history.update((h) => ({ ...h, error: errorCode(e) }));
	} finally {
		if (gen === generation) history.update((h) => ({ ...h, loading: false }));
	}
}

/** The page before the cursor; failures are ignored. */
export async function loadMoreActivity(): Promise<void> {
	const { projectId, loading } = get(history);
	if (loading || cursor === null || !projectId) return;
	const gen = ++generation;
	history.update((h) => ({ ...h, loading: true }));
	try {
		const page = await fetchActivity(projectId, cursor, ACTIVITY_PAGE, { collapse: true });
		if (gen !== generation) return;
		const ops = mergeActivity(get(history).ops, page.ops);
		liveCap = Math.max(liveCap, ops.length);
		cursor = page.nextBefore;
		history.update((h) => ({ ...h, ops, hasMore: page.nextBefore !== null }));
	} catch {
		// The button stays for another try.
	} finally {
		if (gen === generation) history.update((h) => ({ ...h, loading: false }));
	}
}

/** The last `cap` records, widened backwards so that a gesture is never cut in two. */
function capped(ops: ActivityRecord[], cap: number): ActivityRecord[] | null {
	if (ops.length <= cap) return null;
	let from = ops.length - cap;
	const gesture = ops[from].gestureId;
	while (gesture !== undefined && from > 0 && ops[from - 1].gestureId === gesture) from--;
	return ops.slice(from);
}

/** Operations the live session applied, appended when they continue the list, merged otherwise. */
export function appendLiveActivity(records: readonly ActivityRecord[]): void {
	if (records.length === 0) return;
	const h = get(history);
	const last = h.ops.length ? h.ops[h.ops.length - 1].seq : -Infinity;
	let increasing = records[0].seq > last;
	for (let i = 1; increasing && i < records.length; i++) increasing = records[i].seq > records[i - 1].seq;
	let ops = increasing ? [...h.ops, ...records] : mergeActivity(h.ops, records);
	const kept = capped(ops, liveCap);
	let hasMore = h.hasMore;
	if (kept) {
		ops = kept;
		cursor = kept[0].seq;
		hasMore = true;
	}
	history.set({ ...h, ops, hasMore });
}

/** The live session's operations as history records, named from the room's roster and stamped now. */
export function liveActivityRecords(records: readonly SessionRecord[], authorName: (userId: string) => string | null | undefined): ActivityRecord[] {
	const at = deps.now();
	return records.map((r) => {
		const record: ActivityRecord = { seq: r.seq, opId: r.opId, authorId: r.authorId, entity: r.entity, action: r.action, created: r.created, at };
		const name = authorName(r.authorId);
		if (name) record.authorName = name;
		if (r.id !== undefined) record.entityKey = r.id;
		if (r.gestureId !== undefined) record.gestureId = r.gestureId;
		else if (r.data !== undefined) record.data = r.data;
		return record;
	});
}

// ---------------------------------------------------------------- revert

const revert = writable<RevertState>({ pendingRevertOpId: null, restoring: false });
export const revertState: Readable<RevertState> = { subscribe: revert.subscribe };
/** The last revert asked for, kept after an incoming batch cleared the pending one, so that its refusal is still told. */
let lastRequested: string | null = null;
let restoreGeneration = 0;

const REVERT_REFUSALS: Record<string, string> = {
	entity_changed_since: "Impossible d'annuler : cet élément a été modifié depuis par quelqu'un d'autre.",
	not_owner: "Seul le propriétaire peut annuler une modification de l'activité.",
	op_not_found: "Cette modification n'existe plus dans l'activité.",
	no_inverse_available: 'Cette modification ne peut plus être annulée.'
};

function revertRefusalText(reason: string): string {
	return Object.prototype.hasOwnProperty.call(REVERT_REFUSALS, reason) ? REVERT_REFUSALS[reason] : collabActionError('revert', reason);
}

/** Asks the room to revert one operation; nothing while another revert is pending. */
export function requestRevert(opId: string): void {
	if (get(revert).pendingRevertOpId !== null) return;
	revert.update((r) => ({ ...r, pendingRevertOpId: opId }));
	lastRequested = opId;
	if (deps.sendRoomMessage({ type: 'revert_op', opId })) return;
	revert.update((r) => ({ ...r, pendingRevertOpId: null }));
	lastRequested = null;
	deps.notify(collabActionError('revert', 'offline'), 'warn', 5000);
}

/** An incoming batch answers the pending request; a later refusal of it is still told. */
export function clearPendingRevert(): void {
	if (get(revert).pendingRevertOpId !== null) revert.update((r) => ({ ...r, pendingRevertOpId: null }));
}

export function onRevertRejected(opId: string, reason: string): void {
	const pending = get(revert).pendingRevertOpId;
	if (opId !== pending && opId !== lastRequested) return;
	lastRequested = null;
	if (pending !== null) revert.update((r) => ({ ...r, pendingRevertOpId: null }));
	deps.notify(revertRefusalText(reason), 'warn', 5000);
}

function restoreFailureText(error: unknown): string {
	const code = errorCode(error);
	if (code === 'http-409') return "Impossible de restaurer ce point : l'historique ne remonte pas assez loin.";
	if (code === 'http-400') return "Ce point de restauration n'existe plus.";
	return collabActionError('restore', error);
}

/** Brings the whole project back to its state at `seq`, for everyone, as operations. */
export async function restoreToPoint(projectId: string, seq: number): Promise<void> {
	if (get(revert).restoring) return;
	const gen = ++restoreGeneration;
	revert.update((r) => ({ ...r, restoring: true }));
	try {
		const state = await fetchStateAt(projectId, seq);
		if (gen === restoreGeneration) deps.restoreCollabState(projectId, state);
	} catch (e) {
		if (gen === restoreGeneration) deps.notify(restoreFailureText(e), 'warn', 6000);
	} finally {
		if (gen === restoreGeneration) revert.update((r) => ({ ...r, restoring: false }));
	}
}

export function resetRevertState(): void {
	restoreGeneration++;
	lastRequested = null;
	revert.set({ pendingRevertOpId: null, restoring: false });
}

// ---------------------------------------------------------------- last visit

/** A request to show a sub-view of the history panel. */
export const historyView = writable<{ view: string | null; n: number }>({ view: null, n: 0 });

/** The stored map, {} when unreadable, null when the storage cannot be reached. */
function readLastSeen(): Record<string, number> | null {
	if (!deps.storage) return null;
	let raw: string | null;
	try {
		raw = deps.storage.get(LAST_SEEN_KEY);
	} catch {
		return null;
	}
	try {
		const parsed: unknown = raw ? JSON.parse(raw) : {};
		return isObject(parsed) ? (parsed as Record<string, number>) : {};
	} catch {
		return {};
	}
}

function storedSeq(map: Record<string, number>, projectId: string): number | null {
	const v = Object.prototype.hasOwnProperty.call(map, projectId) ? map[projectId] : undefined;
	return num(v) ? v : null;
}

/** Remembers the highest sequence seen in the project. */
export function noteLastSeen(projectId: string, seq: number): void {
	if (!num(seq)) return;
	const map = readLastSeen();
	if (!map) return;
	const held = storedSeq(map, projectId);
	if (held !== null && seq <= held) return;
	try {
		deps.storage?.set(LAST_SEEN_KEY, JSON.stringify({ ...map, [projectId]: seq }));
	} catch {
		// The summary is a courtesy: without storage there is none.
	}
}

const ENTITY_WORDS: Record<string, string> = { phrase: 'réplique', role: 'rôle', bookmark: 'repère', sign: 'signe' };

function joinFrench(items: string[]): string {
	return items.length <= 1 ? (items[0] ?? '') : `${items.slice(0, -1).join(', ')} et ${items[items.length - 1]}`;
}

/** "Ana a modifié 2 répliques et 1 rôle, Bruno a modifié les réglages du projet", or null without others' records. */
export function sinceLastVisitSummary(records: readonly ActivityRecord[], selfId: string | null): string | null {
	const byAuthor = new Map<string, { name: string | null; counts: Map<string, number> }>();
	for (const r of records) {
		if (r.authorId === selfId) continue;
		let entry = byAuthor.get(r.authorId);
		if (!entry) byAuthor.set(r.authorId, (entry = { name: null, counts: new Map() }));
		if (entry.name === null && r.authorName) entry.name = r.authorName;
		const what = ENTITY_WORDS[r.entity] ? r.entity : r.entity === 'rezeruShift' ? 'rezeruShift' : 'settings';
		entry.counts.set(what, (entry.counts.get(what) ?? 0) + (r.gesture?.count ?? 1));
	}
	if (byAuthor.size === 0) return null;
	const authors = [...byAuthor.values()].map(({ name, counts }) => {
		const items = [...counts].map(([what, n]) => {
			if (what === 'rezeruShift') return 'le décalage de la bande rythmo';
			if (what === 'settings') return 'les réglages du projet';
			return `${n} ${ENTITY_WORDS[what]}${n >= 2 ? 's' : ''}`;
		});
		return `${name ?? 'Un collaborateur'} a modifié ${joinFrench(items)}`;
	});
	return authors.join(', ');
}

/** At each snapshot: what others changed since the last visit, as one notice. Failures are silent. */
export async function showSinceLastVisit(projectId: string, seq: number): Promise<void> {
	const map = readLastSeen();
	if (!map) return;
	const stored = storedSeq(map, projectId);
	noteLastSeen(projectId, seq);
	if (stored === null || !num(seq) || seq <= stored) return;
	try {
		const page = await fetchActivity(projectId, undefined, ACTIVITY_PAGE, { collapse: false });
		const newer = page.ops.filter((r) => r.seq > stored).sort((a, b) => a.seq - b.seq);
		const more = page.ops.length >= ACTIVITY_PAGE && newer.length === page.ops.length && page.nextBefore !== null;
		const summary = sinceLastVisitSummary(newer, deps.selfUserId());
		if (!summary) return;
		deps.notify(`Depuis votre dernière visite : ${summary}${more ? ' (et plus)' : ''}.`, 'info', 10000, {
			label: "Voir l'activité",
			onClick: () => {
				deps.showTab('history');
				historyView.update((v) => ({ view: 'activite', n: v.n + 1 }));
			}
		});
	} catch {
		// Nothing to show.
	}
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<CollabActivityDeps>): void {
		deps = { ...deps, ...next };
	},
	reset(): void {
		resetActivity();
		resetRevertState();
		historyView.set({ view: null, n: 0 });
	},
	cursor: () => cursor,
	liveCap: () => liveCap
};
