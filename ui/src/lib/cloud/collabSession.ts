// The live editing session of a cloud project: local edits become operations
// sent through the room; what the room sends updates the confirmed state; the
// optimistic view goes back into the project store, one write per 16 ms. Also
// collaborative undo, the shared band shift and restoring a past state.
import { newId } from '../document/ids';
import { withSegmentsInside } from '../document/segments';
import type { Phrase, ProjectDocument } from '../document/types';
import type { RealtimeShiftCallback, RealtimeShiftHandler } from '../state/ports';
import { get } from 'svelte/store';
import { showNotice } from '../shell/notices';
import { currentUser } from '../shell/session';
import { fileService } from '../state/fileService';
import { activeLoop, currentProject } from '../state/projectStores';
import { selectPhrase } from '../state/projectStore';
import { projectsDatabase } from '../state/projectsDatabase';
import { currentPeople } from './activityPeople';
import {
	appendLiveActivity,
	clearPendingRevert,
	liveActivityRecords,
	noteLastSeen,
	onRevertRejected,
	resetActivity,
	resetRevertState,
	showSinceLastVisit
} from './collabActivity';
import { loadProjectComments, resetProjectComments } from './collabComments';
import {
	clearPendingOps,
	isReadOnly,
	noteSynced,
	pushCloudDocument,
	pushPrivateNow,
	schedulePrivateSync,
	setCollabRole,
	setMultilingual,
	setPendingOps
} from './cloudSync';
import {
	ackSync,
	applyCollabOps,
	chooseUndoOps,
	collabHistory,
	collabStateOf,
	collabUndoEntry,
	diffCollabState,
	emptyCollabState,
	localSync,
	optimisticView,
	remoteSync,
	seqGap,
	shiftCollabState,
	snapshotSync,
	withCollabState,
	type CollabOp,
	type CollabOpDraft,
	type CollabState,
	type OpAck,
	type SyncState
} from './collabOps';
import { requestRoomResync, sendRoomRaw, setRoomBeforeLeave, setRoomMessageSink } from './collabRoom';
import { acceptedRemoteState, isOversizedRemoteOp } from './remoteEntities';
import { userDirectoryEntry } from './userDirectory';
import { RECEIVED_OP_TOO_LARGE } from './roomBounds';
import { ACK_TIMEOUT_MS, OutgoingOpQueue } from './outgoingQueue';

const CAPTURE_DEBOUNCE_MS = 250;
const RENDER_INTERVAL_MS = 16;
export const WATCHDOG_MS = 5_000;
const VERSION_WRITE_DELAY_MS = 1_000;

const TOO_LARGE_MESSAGE = 'Une modification est trop volumineuse pour être synchronisée : elle a été annulée.';
export const RIGHTS_MESSAGE = 'Vos modifications ne sont plus acceptées : votre accès au projet a changé. Rechargez-le.';
const SHIFT_BOUNDS_MESSAGE =
	'Le contenu de la bande a changé : ce décalage dépasse maintenant ses limites. Ajustez-le puis réessayez.';
const IGNORED_MESSAGE =
	"Certaines modifications n'ont pas pu être synchronisées et ont été annulées : leur texte contient des caractères non pris en charge.";
const SHIFT_UNSUPPORTED_MESSAGE = 'Le décalage collaboratif nécessite une connexion à un serveur à jour.';

/** A phrase deleted by one member and brought back by another's edit (the upsert wins). */
function restoredMessage(deleter: string | null, restorer: string | null | 'self'): string {
	if (restorer === 'self') return `Une réplique supprimée par ${deleter ?? 'un collaborateur'} a été rétablie par votre modification hors ligne.`;
	const by = restorer === null ? "d'un collaborateur" : `de ${restorer}`;
	if (deleter === null) return `Une réplique que vous aviez supprimée a été rétablie par la modification hors ligne ${by}.`;
	return `Une réplique supprimée par ${deleter} a été rétablie par la modification hors ligne ${by}.`;
}

export interface ActivityRecord {
	seq: number;
	opId: string;
	authorId: string;
	entity: string;
	action: string;
	id?: string;
	data?: unknown;
	gestureId?: string;
	created: boolean;
}

export type ShiftProvider = (projectId: string, fps: number, rebase: RealtimeShiftCallback) => RealtimeShiftHandler | false | null;

export interface CollabSessionDeps {
	project: {
		subscribe(run: (doc: ProjectDocument | null) => void): () => void;
		get(): ProjectDocument | null;
		set(doc: ProjectDocument): void;
	};
	/** A warning notice of 6 s. */
	notify(message: string): void;
	/** An information notice whose action selects the phrase. */
	notifyPhrase(message: string, phraseId: string): void;
	selfUserId(): string | null;
	updateCloudVersion(projectId: string, version: number, syncedAt: string): Promise<void>;
	/** Writes the document to the project's working copy (the stop with operations still pending). */
	writeWorkingCopy(doc: ProjectDocument): Promise<void>;
	/** The editor's active loop looked up again by id in a new document. */
	relookupActiveLoop(doc: ProjectDocument): void;
	registerShiftProvider(provider: ShiftProvider | null): void;
	activity: {
		collect(records: ActivityRecord[]): void;
		lastSeen(projectId: string, seq: number): void;
		sinceLastVisit(projectId: string, seq: number): void;
		clearRevert(): void;
		/** The room refused a revert ("unknown" when it gave no reason). */
		revertRejected(opId: string, reason: string): void;
		reset(): void;
	};
	comments: { load(projectId: string, force: boolean): void; reset(): void };
	now(): number;
}

const noop = () => {};
let registeredShift: ShiftProvider | null = null;

/** The store's shared time shift: the running session's, else null (the shift stays local). */
export function realtimeShiftHandler(projectId: string, fps: number, rebase: RealtimeShiftCallback): RealtimeShiftHandler | false | null {
	return registeredShift ? registeredShift(projectId, fps, rebase) : null;
}

let deps: CollabSessionDeps = {
	project: {
		subscribe: (run) => currentProject.subscribe(run),
		get: () => get(currentProject),
		set: (doc) => currentProject.set(doc)
	},
	notify: (message) => void showNotice(message, 'warn', 6000),
	notifyPhrase: (message, phraseId) => void showNotice(message, 'info', 10000, { label: 'Voir la réplique', onClick: () => selectPhrase(phraseId) }),
	selfUserId: () => get(currentUser)?.id ?? null,
	updateCloudVersion: (id, version, at) => projectsDatabase.updateCloudVersion(id, version, at),
	writeWorkingCopy: async (doc) => {
		const row = await projectsDatabase.getProjectById(doc.metadata.id);
		const path = row?.appDataPath || row?.path;
		if (path) await fileService.saveProjectToAbsolutePath(path, doc);
	},
	relookupActiveLoop: (doc) => {
		const loop = get(activeLoop);
		if (loop) activeLoop.set(doc.loops.find((l) => l.id === loop.id) ?? null);
	},
	registerShiftProvider: (provider) => (registeredShift = provider),
	activity: {
		collect: (records) => appendLiveActivity(liveActivityRecords(records, currentPeople().name)),
		lastSeen: (projectId, seq) => noteLastSeen(projectId, seq),
		sinceLastVisit: (projectId, seq) => void showSinceLastVisit(projectId, seq),
		clearRevert: () => clearPendingRevert(),
		revertRejected: (opId, reason) => onRevertRejected(opId, reason),
		reset: () => {
			resetActivity();
			resetRevertState();
		}
	},
	comments: { load: (projectId, force) => void loadProjectComments(projectId, { force }), reset: () => resetProjectComments() },
	now: () => Date.now()
};

interface Capabilities {
	opsBatch: boolean;
	rezeruShift: boolean;
}

interface Gesture {
	offset: number;
	fps: number;
	rebase: RealtimeShiftCallback;
}

type Timer = ReturnType<typeof setTimeout>;

interface Session {
	projectId: string;
	latestDoc: ProjectDocument | null;
	baseline: CollabState;
	sync: SyncState;
	live: boolean;
	caps: Capabilities | null;
	lastKnownShift: boolean;
	warnedRights: boolean;
	warnedChars: boolean;
	gesture: Gesture | null;
	highestVersion: number;
	versionTimer: Timer | null;
	pendingVersion: number | null;
	lastRender: number;
	renderTimer: Timer | null;
	rendering: boolean;
	records: ActivityRecord[];
	highestSeq: number;
	captureTimer: Timer | null;
	watchdog: ReturnType<typeof setInterval> | null;
	unsubscribe: () => void;
	queue: OutgoingOpQueue;
	/** Own operations that left in a message: a relative shift among them is never replayed. */
	sent: Set<string>;
	/** Phrases deleted during the session, with who deleted them (to tell when one comes back). */
	deletedBy: Map<string, string>;
}

let session: Session | null = null;

/** The session runs live for this project: its pushes travel as operations. */
export function isLiveFor(projectId: string): boolean {
	return !!session && session.projectId === projectId && session.live;
}

export function collabSessionProject(): string | null {
	return session?.projectId ?? null;
}

// ---------------------------------------------------------------- start and stop

export function startCollabSync(projectId: string): void {
	if (session?.projectId === projectId) return;
	stopCollabSync();
	const doc = deps.project.get();
	const own = doc && doc.metadata.id === projectId ? doc : null;
	const baseline = own ? structuredClone(collabStateOf(own)) : emptyCollabState();
	const s: Session = {
		projectId,
		latestDoc: own,
		baseline,
		sync: snapshotSync(baseline, 0),
		live: false,
		caps: null,
		lastKnownShift: false,
		warnedRights: false,
		warnedChars: false,
		gesture: null,
		highestVersion: -Infinity,
		versionTimer: null,
		pendingVersion: null,
		lastRender: -Infinity,
		renderTimer: null,
		rendering: false,
		records: [],
		highestSeq: 0,
		captureTimer: null,
		watchdog: null,
		unsubscribe: noop,
		queue: new OutgoingOpQueue(),
		sent: new Set(),
		deletedBy: new Map()
	};
	session = s;
	setPendingOps(projectId, 0);
	setRoomMessageSink(onRoomMessage);
	setRoomBeforeLeave(beforeLeave);
	deps.registerShiftProvider(shiftProvider);
	s.watchdog = setInterval(watchdogTick, WATCHDOG_MS);
	s.unsubscribe = deps.project.subscribe(onStoreChange);
}

export function stopCollabSync(): void {
	const s = session;
	if (!s) return;
	if (s.gesture) {
		s.gesture = null;
		render();
	}
	deps.registerShiftProvider(null);
	capture();
	s.captureTimer = clear(s.captureTimer);
	if (s.renderTimer !== null) {
		s.renderTimer = clear(s.renderTimer);
		renderTick();
	}
	if (s.watchdog !== null) clearInterval(s.watchdog);
	s.unsubscribe();
	const lastDoc = s.latestDoc;
	const pending = s.sync.pendingOps.length > 0;
	if (lastDoc) void pushPrivateNow(lastDoc);
	setRoomMessageSink(null);
	setRoomBeforeLeave(null);
	if (s.versionTimer !== null) {
		s.versionTimer = clear(s.versionTimer);
		writeVersion(s);
	}
	clearPendingOps(s.projectId);
	session = null;
	collabHistory.setRealtime(false);
	collabHistory.clear();
	deps.activity.reset();
	deps.comments.reset();
	// Edits the room never confirmed (a disconnection's grace) go as a whole
	// document once the session is gone; failing that, the next open sends them.
	if (pending && lastDoc && !isReadOnly()) void keepUnconfirmedEdits(lastDoc);
}

async function keepUnconfirmedEdits(doc: ProjectDocument): Promise<void> {
	try {
		await deps.writeWorkingCopy(doc);
		await pushCloudDocument(doc, { force: true });
	} catch (e) {
		console.warn('[collab] envoi des modifications en attente reporté à la prochaine ouverture :', e);
	}
}

async function keepLocally(doc: ProjectDocument): Promise<void> {
	try {
		await deps.writeWorkingCopy(doc);
	} catch (e) {
		console.warn('[collab] copie locale des modifications en attente impossible :', e);
	}
}

const clear = (timer: Timer | null): null => {
	if (timer !== null) clearTimeout(timer);
	return null;
};

// ---------------------------------------------------------------- capture

function onStoreChange(doc: ProjectDocument | null): void {
	const s = session;
	if (!s) return;
	if (doc && doc.metadata.id === s.projectId) s.latestDoc = doc;
	if (s.rendering) return;
	if (!doc || doc.metadata.id !== s.projectId) {
		capture();
		return;
	}
	s.captureTimer = clear(s.captureTimer);
	s.captureTimer = setTimeout(capture, CAPTURE_DEBOUNCE_MS);
	schedulePrivateSync(doc);
}

function earliestTime(entity: string, item: Record<string, unknown>): number {
	if (entity === 'bookmark') return Number(item.timecode);
	let t = Number(item.startTime);
	if (Array.isArray(item.segments)) for (const seg of item.segments) t = Math.min(t, Number((seg as { startTime: unknown }).startTime));
	return t;
}

/** An item edited during a shift preview goes with its unshifted times. */
function unshifted(op: CollabOpDraft, g: Gesture, tcOffset: number): CollabOpDraft {
	if (op.action !== 'upsert' || op.data === undefined) return op;
	const field = op.entity === 'phrase' ? 'phrases' : op.entity === 'loop' ? 'loops' : op.entity === 'bookmark' ? 'bookmarks' : null;
	if (!field) return op;
	const item = op.data as Record<string, unknown>;
	const delta = Math.max(-earliestTime(op.entity, item), -g.offset);
	const alone = { ...emptyCollabState(), startTimecodeOffset: tcOffset, [field]: [item] } as CollabState;
	const moved = shiftCollabState(alone, delta, g.fps);
	return { ...op, data: (moved[field] as unknown[])[0] };
}

function wholePhrase(op: CollabOpDraft): CollabOpDraft {
	if (op.entity !== 'phrase' || op.action !== 'upsert' || op.data === undefined) return op;
	const data = withSegmentsInside(op.data as Phrase);
	return data === op.data ? op : { ...op, data };
}

function capture(): void {
	const s = session;
	if (!s) return;
	s.captureTimer = clear(s.captureTimer);
	if (s.rendering || isReadOnly()) return;
	const doc = s.latestDoc;
	if (!doc || doc.metadata.id !== s.projectId || doc.adaptation !== undefined) return;
	const next = collabStateOf(doc);
	let ops = diffCollabState(s.baseline, next);
	s.baseline = next;
	if (ops.length === 0) return;
	// A phrase always leaves with its segments inside its times, whichever edit moved it.
	ops = ops.map(wholePhrase);
	const g = s.gesture;
	if (g) ops = ops.map((op) => unshifted(op, g, next.startTimecodeOffset ?? 0));
	collabHistory.push(collabUndoEntry(optimisticView(s.sync), ops));
	enqueueLocal(ops);
	if (s.gesture) render();
}

// ---------------------------------------------------------------- sending

function enqueueLocal(drafts: CollabOpDraft[]): void {
	const s = session;
	if (!s || drafts.length === 0) return;
	const before = s.sync.pendingOps.length;
	s.sync = localSync(s.sync, drafts);
	const added = s.sync.pendingOps.slice(before);
	const refused = s.queue.enqueue(added, added.length >= 2 ? newId() : null);
	if (refused.length) {
		const gone = new Set(refused.map((op) => op.opId));
		s.sync = { ...s.sync, pendingOps: s.sync.pendingOps.filter((op) => !gone.has(op.opId)) };
		deps.notify(TOO_LARGE_MESSAGE);
		scheduleRender();
	}
	setPendingOps(s.projectId, s.sync.pendingOps.length);
	flush();
}

function mode(caps: Capabilities): 'batch' | 'single' {
	return caps.opsBatch ? 'batch' : 'single';
}

function flush(): void {
	const s = session;
	if (!s || !s.caps || isReadOnly()) return;
	for (const message of s.queue.take(mode(s.caps), deps.now())) {
		if (!sendRoomRaw(message.wire)) break;
		for (const id of message.opIds) s.sent.add(id);
	}
}

function beforeLeave(): void {
	const s = session;
	if (!s) return;
	capture();
	if (!s.caps || isReadOnly()) return;
	for (const message of s.queue.takeAll(mode(s.caps), deps.now())) {
		if (!sendRoomRaw(message.wire)) break;
		for (const id of message.opIds) s.sent.add(id);
	}
}

function watchdogTick(): void {
	const s = session;
	if (!s || !s.caps) return;
	const now = deps.now();
	if (!s.caps.opsBatch) {
		if (s.queue.releaseExpired(now, ACK_TIMEOUT_MS) > 0) flush();
	} else {
		const age = s.queue.oldestInFlightAge(now);
		if (age !== null && age > ACK_TIMEOUT_MS) requestRoomResync();
	}
}

// ---------------------------------------------------------------- what the room sends

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const ACTIONS = new Set(['upsert', 'delete', 'set']);
const isSeq = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** An operation as the room sent it, read strictly; a malformed one keeps only its sequence number. */
function readOp(raw: unknown): CollabOp | null {
	if (!isObject(raw)) return null;
	const seq = isSeq(raw.seq) ? raw.seq : undefined;
	const wellFormed =
		typeof raw.opId === 'string' &&
		typeof raw.entity === 'string' &&
		typeof raw.action === 'string' &&
		ACTIONS.has(raw.action) &&
		(raw.id === undefined || typeof raw.id === 'string') &&
		(raw.seq === undefined || seq !== undefined);
	if (!wellFormed) return seq === undefined ? null : { opId: '', entity: 'malformed', action: 'set', seq };
	const op: CollabOp = { opId: raw.opId as string, entity: raw.entity as string, action: raw.action as CollabOp['action'] };
	if (raw.id !== undefined) op.id = raw.id as string;
	if (raw.data !== undefined) op.data = raw.data;
	if (seq !== undefined) op.seq = seq;
	return op;
}

function onRoomMessage(message: Record<string, unknown>): void {
	const s = session;
	if (!s) return;
	switch (message.type) {
		case 'local:disconnected':
			s.caps = null;
			s.queue.reset(s.sync.pendingOps);
			return;
		case 'local:refused':
			// No room will take these edits now: the project's own file keeps them.
			s.caps = null;
			s.queue.reset(s.sync.pendingOps);
			if (s.latestDoc) void keepLocally(s.latestDoc);
			return;
		case 'snapshot':
			onSnapshot(message);
			return;
		case 'op': {
			const op = readOp(message);
			const author = typeof message.authorId === 'string' ? message.authorId : undefined;
			if (op) onRemoteOps([{ op, author }], message.version, undefined);
			return;
		}
		case 'ops': {
			if (!Array.isArray(message.ops)) return;
			const author = typeof message.authorId === 'string' ? message.authorId : undefined;
			const gestureId = typeof message.gestureId === 'string' ? message.gestureId : undefined;
			const ops = message.ops.map(readOp).filter((op): op is CollabOp => op !== null);
			onRemoteOps(
				ops.map((op) => ({ op, author })),
				message.version,
				gestureId
			);
			return;
		}
		case 'ops_ack':
			if (Array.isArray(message.results)) onAcks(message.results, message.version);
			return;
		case 'op_rejected':
			if (typeof message.opId === 'string') onRejected(message.opId, typeof message.reason === 'string' ? message.reason : '');
			return;
		case 'revert_rejected':
			if (typeof message.opId === 'string') deps.activity.revertRejected(message.opId, typeof message.reason === 'string' ? message.reason : 'unknown');
			return;
	}
}

function noteVersion(version: unknown): void {
	const s = session;
	if (!s || typeof version !== 'number' || !Number.isFinite(version) || version <= s.highestVersion) return;
	s.highestVersion = version;
	s.pendingVersion = version;
	s.versionTimer = clear(s.versionTimer);
	s.versionTimer = setTimeout(() => {
		s.versionTimer = null;
		writeVersion(s);
	}, VERSION_WRITE_DELAY_MS);
}

function writeVersion(s: Session): void {
	if (s.pendingVersion === null) return;
	const version = s.pendingVersion;
	s.pendingVersion = null;
	deps.updateCloudVersion(s.projectId, version, new Date(deps.now()).toISOString()).catch(() => {});
}

function entityExists(state: CollabState, op: CollabOp): boolean {
	const field = { phrase: 'phrases', role: 'roles', bookmark: 'bookmarks', sign: 'customSigns', loop: 'loops', track: 'tracks', roleCategory: 'roleCategories' }[
		op.entity
	] as keyof CollabState | undefined;
	if (!field) return true;
	const list = (state[field] ?? []) as Record<string, unknown>[];
	const keyField = op.entity === 'sign' ? 'code' : 'id';
	return list.some((item) => String(item[keyField]) === op.id);
}

function onRemoteOps(list: { op: CollabOp; author?: string }[], version: unknown, gestureId: string | undefined): void {
	const s = session;
	if (!s || !s.live) return;
	if (seqGap(s.sync, list.map((x) => x.op.seq))) {
		requestRoomResync();
		return;
	}
	noteVersion(version);
	for (const { op, author } of list) {
		if (!isSeq(op.seq) || op.seq <= s.sync.lastSeq || author === undefined) continue;
		const record: ActivityRecord = {
			seq: op.seq,
			opId: op.opId,
			authorId: author,
			entity: op.entity,
			action: op.action,
			created: op.action === 'upsert' && !entityExists(s.sync.serverDoc, op)
		};
		if (op.id !== undefined) record.id = op.id;
		if (gestureId === undefined) record.data = op.data;
		else record.gestureId = gestureId;
		s.records.push(record);
		if (op.seq > s.highestSeq) s.highestSeq = op.seq;
		noteDeletion(s, op, author, record.created);
	}
	const hadPending = s.sync.pendingOps.length > 0;
	const ops = list.map((x) => x.op);
	if (ops.some((op) => isSeq(op.seq) && op.seq > s.sync.lastSeq && isOversizedRemoteOp(op))) deps.notify(RECEIVED_OP_TOO_LARGE);
	s.sync = remoteSync(s.sync, ops);
	if (hadPending && s.sync.pendingOps.length === 0) noteSynced(s.projectId);
	s.queue.ack(ops.map((op) => op.opId).filter(Boolean));
	deps.activity.clearRevert();
	flush();
	scheduleRender();
}

const nameOf = (userId: string): string | null => userDirectoryEntry(userId)?.name || null;

/**
 * Remembers who deleted a phrase; a later upsert that makes it again by someone else is told
 * to this member (the deleter, or a third member).
 */
function noteDeletion(s: Session, op: CollabOp, author: string, created: boolean): void {
	if (op.entity !== 'phrase' || op.id === undefined) return;
	if (op.action === 'delete') {
		s.deletedBy.set(op.id, author);
		return;
	}
	const deleter = s.deletedBy.get(op.id);
	if (op.action !== 'upsert' || deleter === undefined) return;
	s.deletedBy.delete(op.id);
	if (!created || deleter === author) return;
	const self = deps.selfUserId();
	const deleterName = deleter === self ? null : (nameOf(deleter) ?? 'un collaborateur');
	deps.notifyPhrase(restoredMessage(deleterName, nameOf(author)), op.id);
}

function readAck(raw: unknown): (OpAck & { reason?: string }) | null {
	if (!isObject(raw) || typeof raw.opId !== 'string' || typeof raw.status !== 'string') return null;
	const ack: OpAck & { reason?: string } = { opId: raw.opId, status: raw.status };
	if (isSeq(raw.seq)) ack.seq = raw.seq;
	if (typeof raw.reason === 'string') ack.reason = raw.reason;
	return ack;
}

function onAcks(rawResults: unknown[], version: unknown): void {
	const s = session;
	if (!s || !s.live) return;
	const results = rawResults.map(readAck).filter((r): r is OpAck & { reason?: string } => r !== null);
	if (results.some((r) => r.status === 'rejected' && r.reason === 'NotEditor')) {
		loseRights();
		return;
	}
	if (seqGap(s.sync, results.filter((r) => r.status === 'applied').map((r) => r.seq))) {
		requestRoomResync();
		return;
	}
	noteVersion(version);
	const pending = new Map(s.sync.pendingOps.map((op) => [op.opId, op]));
	let shiftRefused = false;
	let ignored = 0;
	const self = deps.selfUserId() ?? '';
	for (const r of results) {
		const op = pending.get(r.opId);
		if (!op) continue;
		if (r.reason === 'ShiftOutOfBounds') shiftRefused = true;
		if (r.status === 'ignored') ignored++;
		if (r.status === 'applied' && isSeq(r.seq) && r.seq > s.sync.lastSeq) {
			const gestureId = s.queue.gestureIdOf(op.opId) ?? undefined;
			const record: ActivityRecord = {
				seq: r.seq,
				opId: op.opId,
				authorId: self,
				entity: op.entity,
				action: op.action,
				created: op.action === 'upsert' && !entityExists(s.sync.serverDoc, op)
			};
			if (op.id !== undefined) record.id = op.id;
			if (gestureId === undefined) record.data = op.data;
			else record.gestureId = gestureId;
			s.records.push(record);
			if (r.seq > s.highestSeq) s.highestSeq = r.seq;
			if (op.entity === 'phrase' && op.action === 'delete' && op.id !== undefined) s.deletedBy.set(op.id, self);
		}
	}
	const hadPending = s.sync.pendingOps.length > 0;
	s.sync = ackSync(s.sync, results);
	if (hadPending && s.sync.pendingOps.length === 0) noteSynced(s.projectId);
	s.queue.ack(results.map((r) => r.opId));
	if (shiftRefused) {
		collabHistory.clear();
		deps.notify(SHIFT_BOUNDS_MESSAGE);
	}
	if (ignored > 0 && !s.warnedChars) {
		s.warnedChars = true;
		deps.notify(IGNORED_MESSAGE);
	}
	flush();
	scheduleRender();
}

function loseRights(): void {
	const s = session;
	if (!s) return;
	setCollabRole('viewer', true);
	const dropped = s.sync.pendingOps.length;
	s.sync = { ...s.sync, pendingOps: [] };
	s.queue.clear();
	renderNow();
	if (dropped > 0) warnRights();
}

function warnRights(): void {
	const s = session;
	if (!s || s.warnedRights) return;
	s.warnedRights = true;
	deps.notify(RIGHTS_MESSAGE);
}

function onRejected(opId: string, reason: string): void {
	const s = session;
	if (!s) return;
	s.queue.ack([opId]);
	if (reason === 'NotEditor') {
		loseRights();
		return;
	}
	if (!s.sync.pendingOps.some((op) => op.opId === opId)) return;
	s.sync = { ...s.sync, pendingOps: s.sync.pendingOps.filter((op) => op.opId !== opId) };
	renderNow();
	if (reason === 'ShiftOutOfBounds') {
		collabHistory.clear();
		deps.notify(SHIFT_BOUNDS_MESSAGE);
	} else warnRights();
}

/** The snapshot's shared state, each field taken only when it has the right type. */
export function normaliseSnapshot(message: Record<string, unknown>, local: CollabState): CollabState {
	const list = <K extends keyof CollabState>(key: K): CollabState[K] =>
		(Array.isArray(message[key]) ? message[key] : local[key]) as CollabState[K];
	const meta = isObject(message.meta)
		? {
				name: typeof message.meta.name === 'string' ? message.meta.name : local.meta.name,
				...(typeof message.meta.author === 'string' ? { author: message.meta.author } : {}),
				...(typeof message.meta.description === 'string' ? { description: message.meta.description } : {})
			}
		: local.meta;
	const state: CollabState = {
		phrases: list('phrases'),
		roles: list('roles'),
		bookmarks: list('bookmarks'),
		customSigns: list('customSigns'),
		loops: list('loops'),
		tracks: list('tracks'),
		roleCategories: list('roleCategories'),
		meta,
		startTimecodeOffset:
			typeof message.startTimecodeOffset === 'number' && Number.isFinite(message.startTimecodeOffset)
				? message.startTimecodeOffset
				: local.startTimecodeOffset
	};
	const adaptation = isObject(message.adaptation) ? message.adaptation : local.adaptation;
	if (adaptation !== undefined) state.adaptation = adaptation;
	return state;
}

function onSnapshot(message: Record<string, unknown>): void {
	const s = session;
	if (!s || !Array.isArray(message.phrases)) return;
	const wasLive = s.live;
	setMultilingual(message.adaptation !== undefined || s.latestDoc?.adaptation !== undefined);
	const capsBefore = s.caps;
	capture();
	if (capsBefore !== null && s.caps === null) return;
	if (Array.isArray(message.capabilities)) {
		const names = message.capabilities;
		s.caps = { opsBatch: names.includes('opsBatch'), rezeruShift: names.includes('rezeruShift') };
	} else if (s.caps === null) s.caps = { opsBatch: false, rezeruShift: false };
	s.lastKnownShift = s.caps.rezeruShift;
	noteVersion(message.version);
	const local = s.latestDoc ? collabStateOf(s.latestDoc) : emptyCollabState();
	const state = acceptedRemoteState(normaliseSnapshot(message, local), local.adaptation);
	const seq = isSeq(message.seq) ? message.seq : 0;
	// A relative shift that already left may have been applied: the snapshot shows whether it was.
	const keep = isReadOnly() ? [] : s.sync.pendingOps.filter((op) => !(op.entity === 'rezeruShift' && s.sent.has(op.opId)));
	tellRestored(s.sync.serverDoc, state, keep);
	s.sync = { ...snapshotSync(state, seq), pendingOps: keep };
	s.queue.reset(keep);
	s.live = true;
	deps.activity.sinceLastVisit(s.projectId, seq);
	deps.comments.load(s.projectId, wasLive);
	collabHistory.setRealtime(true);
	flush();
	renderNow();
}

/** Own offline edits of phrases deleted meanwhile bring them back: the member is told. */
function tellRestored(before: CollabState, after: CollabState, pending: readonly CollabOp[]): void {
	const had = new Set(before.phrases.map((p) => p.id));
	const has = new Set(after.phrases.map((p) => p.id));
	const told = new Set<string>();
	for (const op of pending) {
		if (op.entity !== 'phrase' || op.action !== 'upsert' || op.id === undefined || told.has(op.id)) continue;
		if (!had.has(op.id) || has.has(op.id)) continue;
		told.add(op.id);
		deps.notifyPhrase(restoredMessage(null, 'self'), op.id);
	}
}

// ---------------------------------------------------------------- rendering

function scheduleRender(): void {
	const s = session;
	if (!s || s.renderTimer !== null) return;
	const wait = Math.min(s.lastRender + RENDER_INTERVAL_MS - deps.now(), RENDER_INTERVAL_MS);
	if (wait <= 0) {
		renderTick();
		return;
	}
	s.renderTimer = setTimeout(() => {
		s.renderTimer = null;
		renderTick();
	}, wait);
}

function renderNow(): void {
	const s = session;
	if (!s) return;
	s.renderTimer = clear(s.renderTimer);
	renderTick();
}

const render = renderNow;

function renderTick(): void {
	const s = session;
	if (!s) return;
	s.lastRender = deps.now();
	capture();
	setPendingOps(s.projectId, s.sync.pendingOps.length);
	writeView(s);
	if (s.records.length) {
		deps.activity.collect(s.records);
		s.records = [];
	}
	if (s.highestSeq > 0) deps.activity.lastSeen(s.projectId, s.highestSeq);
}

/** The offset of a live shift within what the band's content allows. */
function clampedShift(view: CollabState, g: Gesture, total: number | undefined): { offset: number; min: number; max: number } {
	let earliest = Infinity;
	let latest = -Infinity;
	for (const p of view.phrases) {
		earliest = Math.min(earliest, p.startTime);
		latest = Math.max(latest, p.endTime);
	}
	for (const l of view.loops ?? []) {
		earliest = Math.min(earliest, l.startTime);
		latest = Math.max(latest, l.endTime);
	}
	for (const b of view.bookmarks) {
		earliest = Math.min(earliest, b.timecode);
		latest = Math.max(latest, b.timecode);
	}
	const min = Number.isFinite(earliest) ? -earliest : 0;
	const max = !Number.isFinite(latest) ? 0 : typeof total === 'number' && Number.isFinite(total) ? Math.max(0, total - latest) : Infinity;
	return { offset: Math.min(max, Math.max(min, g.offset)), min, max };
}

function writeView(s: Session): void {
	const doc = deps.project.get();
	if (!doc || doc.metadata.id !== s.projectId) return;
	let view = optimisticView(s.sync);
	const g = s.gesture;
	if (g) {
		const { offset, min, max } = clampedShift(view, g, doc.timeline.totalDuration);
		g.offset = offset;
		g.rebase({ offset, minOffset: min, maxOffset: max });
		view = shiftCollabState(view, offset, g.fps);
	}
	s.rendering = true;
	try {
		const next = withCollabState(doc, view);
		deps.project.set(next);
		s.latestDoc = next;
		s.baseline = collabStateOf(next);
		deps.relookupActiveLoop(next);
	} finally {
		s.rendering = false;
	}
}

// ---------------------------------------------------------------- undo, shift, restore

function undoOrRedo(direction: 'undo' | 'redo'): void {
	const s = session;
	if (!s || s.gesture || !s.live || isReadOnly()) return;
	capture();
	const entry = collabHistory.take(direction);
	if (!entry) return;
	enqueueLocal(chooseUndoOps(entry, optimisticView(s.sync), direction));
	render();
}

export function collabUndo(): void {
	undoOrRedo('undo');
}

export function collabRedo(): void {
	undoOrRedo('redo');
}

export function restoreCollabState(projectId: string, state: CollabState): void {
	const s = session;
	if (!s || s.gesture || s.projectId !== projectId || !s.live || isReadOnly()) return;
	capture();
	enqueueLocal(diffCollabState(optimisticView(s.sync), state));
	render();
}

export const shiftProvider: ShiftProvider = (projectId, fps, rebase) => {
	const s = session;
	if (!s || s.projectId !== projectId) return null;
	if (isReadOnly()) return false;
	if (!s.live || !(s.caps ? s.caps.rezeruShift : s.lastKnownShift)) {
		deps.notify(SHIFT_UNSUPPORTED_MESSAGE);
		return false;
	}
	capture();
	const gesture: Gesture = { offset: 0, fps, rebase };
	s.gesture = gesture;
	return {
		preview(offset: number) {
			if (session !== s || s.gesture !== gesture || !Number.isFinite(offset)) return;
			capture();
			gesture.offset = offset;
			render();
		},
		finish(commit: boolean) {
			if (session !== s || s.gesture !== gesture) return;
			capture();
			render();
			s.gesture = null;
			const offset = gesture.offset;
			if (commit && !isReadOnly() && offset !== 0) {
				const op: CollabOpDraft = { entity: 'rezeruShift', action: 'set', data: { offsetSec: offset, fps } };
				collabHistory.push({ ops: [op], inverse: [{ ...op, data: { offsetSec: -offset, fps } }] });
				enqueueLocal([op]);
			}
			render();
		}
	};
};

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<CollabSessionDeps>): void {
		deps = { ...deps, ...next };
	},
	reset(): void {
		stopCollabSync();
		session = null;
	},
	pending: () => session?.sync.pendingOps ?? [],
	/** Captures now, without waiting for the typing pause. */
	capture: () => capture(),
	lastSeq: () => session?.sync.lastSeq ?? 0,
	live: () => session?.live ?? false
};
