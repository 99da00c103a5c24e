// The activity history as the history panel groups it: records in ascending sequence, merged
// from pages and live operations, grouped by author and gesture, with what each group touched,
// the data an entity had before a group and whether a group can still be reverted alone.
// Lookups over all records go through one index per record list, so a feed of n records costs
// n log n however many groups ask.

export interface GesturePart {
	entity: string;
	action: string;
	created: boolean;
	n: number;
}

export interface ActivityRecord {
	seq: number;
	/** Empty when unknown. */
	opId: string;
	authorId: string;
	authorName?: string;
	entity: string;
	action: string;
	entityKey?: string;
	data?: unknown;
	gestureId?: string;
	/** Made locally: an upsert of something the confirmed state did not hold. */
	created: boolean;
	/** A gesture summary of the service. */
	gesture?: { seqFirst: number; count: number; parts: GesturePart[] };
	/** Milliseconds. */
	at: number;
}

export interface ActivityGroup {
	authorId: string;
	authorName?: string;
	entity: string;
	entityKey?: string;
	data?: unknown;
	action: string;
	seqFirst: number;
	seqLast: number;
	opIdLast: string;
	at: number;
	count: number;
	gestureId?: string;
	parts: GesturePart[];
	/** "{entity}\u0000{key}" of the operations a gesture group holds (a plain group touches only its own entity and key). */
	touched: string[];
}

const touchKey = (entity: string, key: string | undefined) => `${entity}\u0000${key ?? ''}`;

/** Values by entity, then key: no joined key string made per lookup. */
class ByEntityKey<V> {
	private readonly byEntity = new Map<string, Map<string, V>>();
	get(entity: string, key: string | undefined): V | undefined {
		return this.byEntity.get(entity)?.get(key ?? '');
	}
	set(entity: string, key: string | undefined, value: V): void {
		let keys = this.byEntity.get(entity);
		if (!keys) this.byEntity.set(entity, (keys = new Map()));
		keys.set(key ?? '', value);
	}
}

const isGestureRecord = (r: ActivityRecord) => r.gesture !== undefined;

/** Two record lists as one: one record per seq (a gesture summary over an operation, a named author over none), ascending. */
export function mergeActivity(a: readonly ActivityRecord[], b: readonly ActivityRecord[]): ActivityRecord[] {
	const bySeq = new Map<number, ActivityRecord>();
	for (const r of [...a, ...b]) {
		const held = bySeq.get(r.seq);
		const wins =
			!held ||
			(isGestureRecord(r) && !isGestureRecord(held)) ||
			(isGestureRecord(r) === isGestureRecord(held) && !!r.authorName && !held.authorName);
		if (wins) bySeq.set(r.seq, r);
	}
	const list = [...bySeq.values()].sort((x, y) => x.seq - y.seq);
	const spans = new Map<string, [number, number][]>();
	for (const r of list) {
		if (!r.gesture || r.gestureId === undefined) continue;
		const key = `${r.gestureId}\u0000${r.authorId}`;
		const held = spans.get(key) ?? [];
		held.push([r.gesture.seqFirst, r.seq]);
		spans.set(key, held);
	}
	if (spans.size === 0) return list;
	const covered = (r: ActivityRecord) =>
		!r.gesture && r.gestureId !== undefined && (spans.get(`${r.gestureId}\u0000${r.authorId}`) ?? []).some(([first, last]) => r.seq >= first && r.seq <= last);
	return list.filter((r) => !covered(r));
}

function addParts(into: GesturePart[], parts: readonly GesturePart[]): void {
	for (const p of parts) {
		const same = into.find((q) => q.entity === p.entity && q.action === p.action && q.created === p.created);
		if (same) same.n += p.n;
		else into.push({ ...p });
	}
}

const partsOf = (r: ActivityRecord): GesturePart[] => r.gesture?.parts ?? [{ entity: r.entity, action: r.action, created: r.created, n: 1 }];

// Groups keep one shape (every field present, absent ones undefined): the feed makes thousands.
function startGroup(r: ActivityRecord): ActivityGroup {
	const single = !r.gesture;
	const count = r.gesture?.count ?? 1;
	return {
		authorId: r.authorId,
		authorName: r.authorName,
		entity: r.entity,
		entityKey: single && count < 2 ? r.entityKey : undefined,
		data: single && count < 2 ? r.data : undefined,
		action: r.action,
		seqFirst: r.gesture?.seqFirst ?? r.seq,
		seqLast: r.seq,
		opIdLast: r.opId,
		at: r.at,
		count,
		gestureId: r.gestureId,
		parts: r.gesture ? r.gesture.parts.map((p) => ({ ...p })) : [{ entity: r.entity, action: r.action, created: r.created, n: 1 }],
		touched: r.gestureId !== undefined && single ? [touchKey(r.entity, r.entityKey)] : []
	};
}

function joinGesture(g: ActivityGroup, r: ActivityRecord): void {
	g.count += r.gesture?.count ?? 1;
	g.seqLast = r.seq;
	g.opIdLast = r.opId;
	g.at = r.at;
	g.action = r.action;
	addParts(g.parts, partsOf(r));
	if (!r.gesture) g.touched.push(touchKey(r.entity, r.entityKey));
	if (g.authorName === undefined) g.authorName = r.authorName;
	if (g.count >= 2) {
		g.entityKey = undefined;
		g.data = undefined;
	}
}

/** Records in ascending order as the panel's groups, oldest first. */
export function groupActivity(records: readonly ActivityRecord[]): ActivityGroup[] {
	const groups: ActivityGroup[] = [];
	for (const r of records) {
		const g = groups[groups.length - 1];
		if (r.gestureId !== undefined) {
			if (g && g.gestureId === r.gestureId && g.authorId === r.authorId) joinGesture(g, r);
			else groups.push(startGroup(r));
			continue;
		}
		const sameThing = g && g.gestureId === undefined && g.entity !== 'rezeruShift' && g.authorId === r.authorId && g.entity === r.entity && g.entityKey === r.entityKey;
		if (!g || !sameThing) {
			groups.push(startGroup(r));
			continue;
		}
		g.action = r.action;
		g.data = r.data;
		g.seqLast = r.seq;
		g.opIdLast = r.opId;
		g.at = r.at;
		g.count += 1;
		if (g.authorName === undefined) g.authorName = r.authorName;
	}
	return groups;
}

export const isGestureGroup = (g: ActivityGroup) => g.gestureId !== undefined && g.count >= 2;

const NEVER_ADDED = new Set(['meta', 'startTimecode', 'rezeruShift']);

/** Per group: its entity and key were touched by no earlier group, so it reads as an addition. */
export function firstTouchFlags(groups: readonly ActivityGroup[]): boolean[] {
	const seen = new ByEntityKey<true>();
	const flags: boolean[] = new Array(groups.length);
	for (let i = 0; i < groups.length; i++) {
		const g = groups[i];
		const known = seen.get(g.entity, g.entityKey) === true;
		// Only a record that made the entity reads as its addition: the first change in the log
		// of an entity that was already there is a change like any other.
		flags[i] = !known && !NEVER_ADDED.has(g.entity) && g.parts.some((p) => p.created && p.action === 'upsert');
		if (g.gestureId === undefined && !known) seen.set(g.entity, g.entityKey, true);
		for (const touch of g.touched) {
			const at = touch.indexOf('\u0000');
			seen.set(touch.slice(0, at), touch.slice(at + 1), true);
		}
	}
	return flags;
}

// ---------------------------------------------------------------- lookups over all records

/**
 * Per entity and key, its operations in ascending seq: their seqs side by side in one array of
 * numbers, so that a search reads a few neighbouring numbers instead of one scattered record per
 * step, and the records themselves, read only for the one found.
 */
interface KeyRecords {
	seqs: number[];
	records: ActivityRecord[];
}

interface RecordIndex {
	byKey: ByEntityKey<KeyRecords>;
}

const indexes = new WeakMap<readonly ActivityRecord[], RecordIndex>();

function indexOf(records: readonly ActivityRecord[]): RecordIndex {
	let index = indexes.get(records);
	if (index) return index;
	const byKey = new ByEntityKey<KeyRecords>();
	for (const r of records) {
		if (r.gesture) continue;
		const held = byKey.get(r.entity, r.entityKey);
		if (held) {
			held.seqs.push(r.seq);
			held.records.push(r);
		} else byKey.set(r.entity, r.entityKey, { seqs: [r.seq], records: [r] });
	}
	index = { byKey };
	indexes.set(records, index);
	return index;
}

/** The index of the first seq not below `seq`. */
function lowerBound(seqs: readonly number[], seq: number): number {
	let lo = 0;
	let hi = seqs.length;
	while (lo < hi) {
		const mid = (lo + hi) >> 1;
		if (seqs[mid] < seq) lo = mid + 1;
		else hi = mid;
	}
	return lo;
}

/** The data of the same entity before the group: the newest earlier record's, none when that was a deletion. */
export function previousData(records: readonly ActivityRecord[], group: ActivityGroup): unknown {
	const held = indexOf(records).byKey.get(group.entity, group.entityKey);
	if (!held) return undefined;
	const before = held.records[lowerBound(held.seqs, group.seqFirst) - 1];
	if (!before || before.action === 'delete') return undefined;
	return before.data;
}

/** No later record touches the same entity and key. */
export function canRevert(records: readonly ActivityRecord[], seqLast: number, entity: string, key: string | undefined): boolean {
	const held = indexOf(records).byKey.get(entity, key);
	if (!held || held.seqs.length === 0) return true;
	return held.seqs[held.seqs.length - 1] <= seqLast;
}
