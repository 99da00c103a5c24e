// The shared part of a project document, the operations members exchange on
// it, and the client's synchronisation state (what the service confirmed plus
// the own operations in flight). Pure data: the session drives it.
import { writable, type Readable } from 'svelte/store';
import { newId } from '../document/ids';
import { formatTimecode } from '../document/timecode';
import { acceptedRemoteOps } from './remoteEntities';
import type {
	Bookmark,
	CustomSign,
	Loop,
	Phrase,
	ProjectDocument,
	Role,
	RoleCategory,
	Track
} from '../document/types';

export interface CollabMeta {
	name: string;
	author?: string;
	description?: string;
}

export interface CollabState {
	adaptation?: unknown;
	phrases: Phrase[];
	roles: Role[];
	bookmarks: Bookmark[];
	customSigns: CustomSign[];
	loops?: Loop[];
	tracks?: Track[];
	roleCategories?: RoleCategory[];
	meta: CollabMeta;
	startTimecodeOffset?: number;
}

export type CollabAction = 'upsert' | 'delete' | 'set';

/** An operation as the diff makes it: no `opId` until it is sent. */
export interface CollabOpDraft {
	entity: string;
	action: CollabAction;
	id?: string;
	data?: unknown;
}

export interface CollabOp extends CollabOpDraft {
	opId: string;
	/** Present only on operations coming from the service. */
	seq?: number;
}

export interface SyncState {
	serverDoc: CollabState;
	pendingOps: CollabOp[];
	lastSeq: number;
}

export interface OpAck {
	opId: string;
	status: string;
	seq?: unknown;
}

type Item = Record<string, unknown>;

interface Collection {
	field: 'phrases' | 'roles' | 'bookmarks' | 'customSigns' | 'loops' | 'tracks' | 'roleCategories';
	keyOf(item: Item): string;
}

const byId = (item: Item) => String(item.id);

/** Keyed entities in diff order; the last three are diffed only when the new state has them. */
const COLLECTIONS: Record<string, Collection> = {
	phrase: { field: 'phrases', keyOf: byId },
	role: { field: 'roles', keyOf: byId },
	bookmark: { field: 'bookmarks', keyOf: byId },
	sign: { field: 'customSigns', keyOf: (item) => String(item.code) },
	loop: { field: 'loops', keyOf: byId },
	track: { field: 'tracks', keyOf: byId },
	roleCategory: { field: 'roleCategories', keyOf: byId }
};
const ALWAYS_DIFFED = ['phrase', 'role', 'bookmark', 'sign'];
const DIFFED_WHEN_PRESENT = ['loop', 'track', 'roleCategory'];
const META_KEYS = ['name', 'author', 'description'] as const;

export function emptyCollabState(): CollabState {
	return { phrases: [], roles: [], bookmarks: [], customSigns: [], meta: { name: '' } };
}

function isKeyedEntity(entity: string): boolean {
	return Object.prototype.hasOwnProperty.call(COLLECTIONS, entity);
}

function collectionOf(entity: string): Collection | undefined {
	return isKeyedEntity(entity) ? COLLECTIONS[entity] : undefined;
}

/** The shared state of a document. */
export function collabStateOf(doc: ProjectDocument): CollabState {
	const meta: CollabMeta = { name: doc.metadata.name };
	if (doc.metadata.author !== undefined) meta.author = doc.metadata.author;
	if (doc.metadata.description !== undefined) meta.description = doc.metadata.description;
	const state: CollabState = {
		phrases: doc.phrases,
		roles: doc.roles,
		bookmarks: doc.bookmarks,
		customSigns: doc.customSigns ?? [],
		loops: doc.loops ?? [],
		tracks: doc.timeline.tracks,
		roleCategories: doc.roleCategories ?? [],
		meta,
		startTimecodeOffset: doc.timeline.startTimecodeOffset
	};
	if (doc.adaptation !== undefined) state.adaptation = doc.adaptation;
	return state;
}

/** The document with a shared state put back into it (a new document; the given one is untouched). */
export function withCollabState(doc: ProjectDocument, state: CollabState): ProjectDocument {
	const metadata: Record<string, unknown> = { ...doc.metadata };
	for (const key of META_KEYS) {
		const value = state.meta[key];
		if (value === undefined || value === null) delete metadata[key];
		else metadata[key] = value;
	}
	const timeline: Record<string, unknown> = { ...doc.timeline };
	if (state.startTimecodeOffset === undefined) delete timeline.startTimecodeOffset;
	else timeline.startTimecodeOffset = state.startTimecodeOffset;
	if (state.tracks !== undefined) timeline.tracks = state.tracks;
	const next: ProjectDocument = {
		...doc,
		metadata: metadata as ProjectDocument['metadata'],
		timeline: timeline as unknown as ProjectDocument['timeline'],
		phrases: state.phrases,
		roles: state.roles,
		bookmarks: state.bookmarks,
		customSigns: state.customSigns
	};
	if (state.loops !== undefined) next.loops = state.loops;
	if (state.roleCategories !== undefined) next.roleCategories = state.roleCategories;
	if (state.adaptation !== undefined) {
		next.adaptation = state.adaptation as ProjectDocument['adaptation'];
		next.metadata.version = '3.0.0';
	}
	return next;
}

// ---------------------------------------------------------------- diff

function withoutSelection(phrase: Item): Item {
	if (!('isSelected' in phrase)) return phrase;
	const { isSelected: _ignored, ...rest } = phrase;
	return rest;
}

function diffCollection(entity: string, oldList: readonly Item[], newList: readonly Item[], out: CollabOpDraft[]): void {
	if (oldList === newList) return;
	const { keyOf } = COLLECTIONS[entity];
	const isPhrase = entity === 'phrase';
	// An edit copies the list and replaces a few items: the same object at the same index is
	// untouched, so only the other items need keys. The full key maps are built only when an
	// item of the rest is not found among the rest (an addition, a deletion, a reorder).
	const oldRest: Item[] = [];
	const newRest: Item[] = [];
	const shared = Math.min(oldList.length, newList.length);
	for (let i = 0; i < shared; i++) {
		if (oldList[i] === newList[i]) continue;
		oldRest.push(oldList[i]);
		newRest.push(newList[i]);
	}
	for (let i = shared; i < oldList.length; i++) oldRest.push(oldList[i]);
	for (let i = shared; i < newList.length; i++) newRest.push(newList[i]);
	if (oldRest.length === 0 && newRest.length === 0) return;

	const keyed = (list: readonly Item[]) => {
		const byKey = new Map<string, Item>();
		for (const item of list) byKey.set(keyOf(item), item);
		return byKey;
	};
	const oldRestByKey = keyed(oldRest);
	let oldByKey: Map<string, Item> | null = null;
	const newRestKeys = new Set<string>();
	for (const item of newRest) {
		const key = keyOf(item);
		newRestKeys.add(key);
		let before = oldRestByKey.get(key);
		if (before === undefined) before = (oldByKey ??= keyed(oldList)).get(key);
		if (before === item) continue;
		const data = isPhrase ? withoutSelection(item) : item;
		if (before !== undefined) {
			const was = isPhrase ? withoutSelection(before) : before;
			if (JSON.stringify(was) === JSON.stringify(data)) continue;
		}
		out.push({ entity, action: 'upsert', id: key, data });
	}
	let newKeys: Set<string> | null = null;
	const deleted = new Set<string>();
	for (const item of oldRest) {
		const key = keyOf(item);
		if (newRestKeys.has(key) || deleted.has(key)) continue;
		newKeys ??= new Set(newList.map(keyOf));
		if (newKeys.has(key)) continue;
		deleted.add(key);
		out.push({ entity, action: 'delete', id: key });
	}
}

function listOf(state: CollabState, entity: string): Item[] | undefined {
	return state[COLLECTIONS[entity].field] as unknown as Item[] | undefined;
}

/** The operations that turn `before` into `after`; order and selection are not shared. */
export function diffCollabState(before: CollabState, after: CollabState): CollabOpDraft[] {
	const out: CollabOpDraft[] = [];
	for (const entity of ALWAYS_DIFFED) diffCollection(entity, listOf(before, entity) ?? [], listOf(after, entity) ?? [], out);
	for (const entity of DIFFED_WHEN_PRESENT) {
		const next = listOf(after, entity);
		if (next !== undefined) diffCollection(entity, listOf(before, entity) ?? [], next, out);
	}
	const changed: Record<string, string | null> = {};
	let anyMeta = false;
	for (const key of META_KEYS) {
		const a = before.meta?.[key];
		const b = after.meta?.[key];
		if ((a ?? null) === (b ?? null)) continue;
		changed[key] = b ?? null;
		anyMeta = true;
	}
	if (anyMeta) out.push({ entity: 'meta', action: 'set', data: changed });
	const offsetBefore = before.startTimecodeOffset ?? 0;
	const offsetAfter = after.startTimecodeOffset ?? 0;
	if (offsetBefore !== offsetAfter) out.push({ entity: 'startTimecode', action: 'set', data: offsetAfter });
	return out;
}

// ---------------------------------------------------------------- apply

function isObject(v: unknown): v is Item {
	return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function applyKeyed(state: CollabState, op: CollabOpDraft): CollabState {
	const { field, keyOf } = COLLECTIONS[op.entity];
	const list = (state[field] ?? []) as unknown as Item[];
	const key = op.id ?? '';
	let next: Item[];
	if (op.action === 'delete') {
		next = list.filter((item) => keyOf(item) !== key);
		if (next.length === list.length && state[field] !== undefined) return state;
	} else if (op.action === 'upsert') {
		if (op.data === undefined) return state;
		const at = list.findIndex((item) => keyOf(item) === key);
		next = at < 0 ? [...list, op.data as Item] : list.map((item, i) => (i === at ? (op.data as Item) : item));
	} else {
		return state;
	}
	return { ...state, [field]: next };
}

function applyMeta(state: CollabState, data: unknown): CollabState {
	if (!isObject(data)) return state;
	const meta: CollabMeta = { ...state.meta };
	if (typeof data.name === 'string') meta.name = data.name;
	for (const key of ['author', 'description'] as const) {
		if (data[key] === null) delete meta[key];
		else if (typeof data[key] === 'string') meta[key] = data[key] as string;
	}
	return { ...state, meta };
}

function shiftTimed<T extends Item>(item: T, offset: number, tc: (s: number) => string): T {
	const startTime = Number(item.startTime) + offset;
	const endTime = Number(item.endTime) + offset;
	return { ...item, startTime, endTime, startTC: tc(startTime), endTC: tc(endTime) };
}

/** Every timed item moved by `offsetSec`, timecodes rewritten at `fps`. */
export function shiftCollabState(state: CollabState, offsetSec: number, fps: number): CollabState {
	if (!Number.isFinite(offsetSec) || !Number.isFinite(fps) || !(fps > 0) || fps > 240 || offsetSec === 0) return state;
	const base = state.startTimecodeOffset ?? 0;
	const tc = (s: number) => formatTimecode(s, base, fps);
	const phrases = state.phrases.map((p) => {
		const moved = shiftTimed(p as unknown as Item, offsetSec, tc) as unknown as Phrase;
		if (Array.isArray(p.segments))
			moved.segments = p.segments.map((s) => ({
				...s,
				startTime: Number(s.startTime) + offsetSec,
				endTime: Number(s.endTime) + offsetSec
			}));
		return moved;
	});
	const bookmarks = state.bookmarks.map((b) => {
		const timecode = Number(b.timecode) + offsetSec;
		return { ...b, timecode, timecodeString: tc(timecode) };
	});
	const next: CollabState = { ...state, phrases, bookmarks };
	if (state.loops !== undefined)
		next.loops = state.loops.map((l) => shiftTimed(l as unknown as Item, offsetSec, tc) as unknown as Loop);
	return next;
}

/** One operation applied; a new state is returned, the given one is untouched. */
export function applyCollabOp(state: CollabState, op: CollabOpDraft): CollabState {
	if (isKeyedEntity(op.entity)) return applyKeyed(state, op);
	if (op.action !== 'set') return state;
	if (op.entity === 'meta') return applyMeta(state, op.data);
	if (op.entity === 'startTimecode') return { ...state, startTimecodeOffset: op.data as number };
	if (op.entity === 'rezeruShift') {
		if (!isObject(op.data)) return state;
		return shiftCollabState(state, op.data.offsetSec as number, op.data.fps as number);
	}
	return state;
}

/**
 * A working copy of one collection with a position per key, deletions
 * leaving holes that are removed at the end. Made only for collections
 * whose keys are unique.
 */
class IndexedList {
	items: (Item | undefined)[];
	private positions = new Map<string, number>();
	private constructor(items: Item[], private keyOf: (item: Item) => string) {
		this.items = items.slice();
		items.forEach((item, i) => this.positions.set(keyOf(item), i));
	}

	static of(items: Item[], keyOf: (item: Item) => string): IndexedList | null {
		const list = new IndexedList(items, keyOf);
		return list.positions.size === items.length ? list : null;
	}

	/** False when the operation needs the one-at-a-time path. */
	apply(op: CollabOpDraft): boolean {
		const key = op.id ?? '';
		if (op.action === 'delete') {
			const at = this.positions.get(key);
			if (at !== undefined) {
				this.items[at] = undefined;
				this.positions.delete(key);
			}
			return true;
		}
		if (op.action !== 'upsert') return true;
		if (op.data === undefined) return true;
		if (!isObject(op.data) || this.keyOf(op.data) !== key) return false;
		const at = this.positions.get(key);
		if (at !== undefined) this.items[at] = op.data;
		else {
			this.positions.set(key, this.items.length);
			this.items.push(op.data);
		}
		return true;
	}

	result(): Item[] {
		return this.items.filter((item): item is Item => item !== undefined);
	}
}

/** Operations applied in order; equal to applying them one by one, linear for long lists. */
export function applyCollabOps(state: CollabState, ops: readonly CollabOpDraft[]): CollabState {
	if (ops.length < 2) return ops.length === 1 ? applyCollabOp(state, ops[0]) : state;
	let current = state;
	const open = new Map<string, IndexedList | null>();
	const close = (entity?: string) => {
		for (const [name, list] of open) {
			if (entity !== undefined && name !== entity) continue;
			if (list) current = { ...current, [COLLECTIONS[name].field]: list.result() };
			open.delete(name);
		}
	};
	for (const op of ops) {
		const collection = collectionOf(op.entity);
		if (!collection) {
			close();
			current = applyCollabOp(current, op);
			continue;
		}
		if (op.action === 'upsert' && op.data === undefined) continue;
		let list = open.get(op.entity);
		if (list === undefined) {
			const items = (current[collection.field] ?? []) as unknown as Item[];
			list = IndexedList.of(items, collection.keyOf);
			// A missing list must come into being even when nothing lands in it.
			if (list && current[collection.field] === undefined) current = { ...current, [collection.field]: [] };
			open.set(op.entity, list);
		}
		if (list && list.apply(op)) continue;
		close(op.entity);
		current = applyCollabOp(current, op);
	}
	close();
	return current;
}

// ---------------------------------------------------------------- sync state

const views = new WeakMap<SyncState, CollabState>();

/** `serverDoc` with the pending operations applied, computed once per state value. */
export function optimisticView(sync: SyncState): CollabState {
	let view = views.get(sync);
	if (!view) {
		view = applyCollabOps(sync.serverDoc, sync.pendingOps);
		views.set(sync, view);
	}
	return view;
}

export function snapshotSync(state: CollabState, seq: number): SyncState {
	return { serverDoc: state, pendingOps: [], lastSeq: seq };
}

function isSeq(v: unknown): v is number {
	return typeof v === 'number' && Number.isFinite(v);
}

/**
 * Operations from the service: new ones applied, echoed own ones leave the
 * pending list. A malformed one is skipped, its sequence number still counted.
 */
export function remoteSync(sync: SyncState, ops: readonly CollabOp[]): SyncState {
	const fresh = acceptedRemoteOps(ops.filter((op) => !isSeq(op.seq) || op.seq > sync.lastSeq));
	let lastSeq = sync.lastSeq;
	for (const op of ops) if (isSeq(op.seq) && op.seq > lastSeq) lastSeq = op.seq;
	const echoed = new Set(ops.map((op) => op.opId));
	return {
		serverDoc: applyCollabOps(sync.serverDoc, fresh),
		pendingOps: sync.pendingOps.filter((op) => !echoed.has(op.opId)),
		lastSeq
	};
}

/** Acknowledgements of own operations; an applied one enters `serverDoc` unless its echo did already. */
export function ackSync(sync: SyncState, acks: readonly OpAck[]): SyncState {
	const pending = new Map(sync.pendingOps.map((op) => [op.opId, op]));
	let serverDoc = sync.serverDoc;
	let lastSeq = sync.lastSeq;
	const acked = new Set<string>();
	for (const ack of acks) {
		const op = pending.get(ack.opId);
		if (!op || acked.has(ack.opId)) continue;
		acked.add(ack.opId);
		if (ack.status === 'applied' && isSeq(ack.seq) && ack.seq > lastSeq) {
			serverDoc = applyCollabOp(serverDoc, op);
			lastSeq = ack.seq;
		}
	}
	if (acked.size === 0) return sync;
	return { serverDoc, pendingOps: sync.pendingOps.filter((op) => !acked.has(op.opId)), lastSeq };
}

/** Own operations: each gets a fresh `opId` and waits in `pendingOps`. */
export function localSync(sync: SyncState, ops: readonly CollabOpDraft[]): SyncState {
	const added = ops.map((op) => ({ ...op, opId: newId() }));
	return { ...sync, pendingOps: [...sync.pendingOps, ...added] };
}

/** True when the batch's sequence numbers do not follow `lastSeq` one by one. */
export function seqGap(sync: SyncState, seqs: readonly unknown[]): boolean {
	let expected = sync.lastSeq + 1;
	for (const seq of seqs) {
		if (!isSeq(seq) || seq < sync.lastSeq + 1) continue;
		if (seq !== expected) return true;
		expected++;
	}
	return false;
}

// ---------------------------------------------------------------- undo

export interface CollabUndoEntry {
	ops: CollabOpDraft[];
	inverse: CollabOpDraft[];
}

/** The entry of a local change: its operations and the diff that takes them back. */
export function collabUndoEntry(viewBefore: CollabState, ops: CollabOpDraft[]): CollabUndoEntry {
	return { ops, inverse: diffCollabState(applyCollabOps(viewBefore, ops), viewBefore) };
}

const pairKey = (op: CollabOpDraft) => `${op.entity}:${op.id ?? ''}`;
const ALWAYS_EXISTING = new Set(['meta', 'startTimecode', 'rezeruShift']);

/** What undo (or redo) of an entry sends against the current view: nothing that would revive or edit what others removed. */
export function chooseUndoOps(entry: CollabUndoEntry, view: CollabState, direction: 'undo' | 'redo'): CollabOpDraft[] {
	const inverses = new Map<string, CollabOpDraft>();
	for (const op of entry.inverse) if (!inverses.has(pairKey(op))) inverses.set(pairKey(op), op);
	const lookups = new Map<string, number>();
	const keySets = new Map<string, Set<string>>();
	const exists = (op: CollabOpDraft): boolean => {
		if (ALWAYS_EXISTING.has(op.entity)) return true;
		const collection = collectionOf(op.entity);
		if (!collection) return false;
		const list = (view[collection.field] ?? []) as unknown as Item[];
		const key = op.id ?? '';
		const known = keySets.get(op.entity);
		if (known) return known.has(key);
		const count = (lookups.get(op.entity) ?? 0) + 1;
		lookups.set(op.entity, count);
		if (count > 8) {
			const set = new Set(list.map(collection.keyOf));
			keySets.set(op.entity, set);
			return set.has(key);
		}
		return list.some((item) => collection.keyOf(item) === key);
	};
	const out: CollabOpDraft[] = [];
	const seen = new Set<string>();
	for (const op of entry.ops) {
		const key = pairKey(op);
		const inverse = inverses.get(key);
		if (!inverse || seen.has(key)) continue;
		seen.add(key);
		const kind =
			op.action === 'set' ? 'set' : op.action === 'delete' ? 'delete' : inverse.action === 'delete' ? 'create' : 'edit';
		const candidate = direction === 'undo' ? inverse : op;
		let send: boolean;
		if (kind === 'set') send = true;
		else if (kind === 'edit') send = exists(op);
		else if (kind === 'create') send = direction === 'undo' ? exists(op) : true;
		else send = direction === 'undo' ? true : exists(op);
		if (send) out.push(candidate);
	}
	return out;
}

export interface CollabHistoryState {
	undo: CollabUndoEntry[];
	redo: CollabUndoEntry[];
	/** A live session runs: undo and redo go through the room. */
	realtime: boolean;
}

const UNDO_LIMIT = 100;

export interface CollabHistory extends Readable<CollabHistoryState> {
	/** A new local change: the oldest entry goes past 100, redo is cleared. */
	push(entry: CollabUndoEntry): void;
	/** The newest entry of one stack, moved onto the other; none when empty. */
	take(direction: 'undo' | 'redo'): CollabUndoEntry | undefined;
	clear(): void;
	setRealtime(on: boolean): void;
	current(): CollabHistoryState;
}

function createCollabHistory(): CollabHistory {
	let state: CollabHistoryState = { undo: [], redo: [], realtime: false };
	const store = writable(state);
	const set = (next: CollabHistoryState) => store.set((state = next));
	return {
		subscribe: store.subscribe,
		push(entry) {
			set({ ...state, undo: [...state.undo, entry].slice(-UNDO_LIMIT), redo: [] });
		},
		take(direction) {
			const from = direction === 'undo' ? state.undo : state.redo;
			const entry = from[from.length - 1];
			if (!entry) return undefined;
			const rest = from.slice(0, -1);
			const onto = [...(direction === 'undo' ? state.redo : state.undo), entry].slice(-UNDO_LIMIT);
			set(direction === 'undo' ? { ...state, undo: rest, redo: onto } : { ...state, undo: onto, redo: rest });
			return entry;
		},
		clear() {
			set({ ...state, undo: [], redo: [] });
		},
		setRealtime(on) {
			if (state.realtime !== on) set({ ...state, realtime: on });
		},
		current: () => state
	};
}

/** Undo and redo stacks of the live session (the history panel reads `realtime`). */
export const collabHistory: CollabHistory = createCollabHistory();
