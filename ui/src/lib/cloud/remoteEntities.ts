// What peers send passes the document model's checks of its kind before it
// enters the confirmed state: a malformed phrase from another machine must
// not make the project unsaveable or break the band's arithmetic.
import { checkDocument, checkPhraseContent, checkTrackContent } from '../document/checks';
import { withSegmentsInside } from '../document/segments';
import { phraseTooLong } from './roomBounds';
import type { Phrase } from '../document/types';
import type { CollabOp, CollabState } from './collabOps';

type Item = Record<string, unknown>;

function isObject(v: unknown): v is Item {
	return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const text = (v: unknown) => typeof v === 'string';
const nonEmpty = (v: unknown) => typeof v === 'string' && v.length > 0;
const finite = (v: unknown) => typeof v === 'number' && Number.isFinite(v);
const optional = (v: unknown, test: (v: unknown) => boolean) => v === undefined || v === null || test(v);

function passes(check: (v: Item) => void, v: Item): boolean {
	try {
		check(v);
		return true;
	} catch {
		return false;
	}
}

const ENTITY_CHECKS: Record<string, (v: Item) => boolean> = {
	phrase: (p) =>
		nonEmpty(p.id) && typeof p.trackId === 'number' && optional(p.roleId, text) && !phraseTooLong(p) && passes(checkPhraseContent, p),
	role: (r) =>
		nonEmpty(r.id) && text(r.name) && text(r.color) && optional(r.sortOrder, finite) && optional(r.categoryId, text),
	bookmark: (b) => nonEmpty(b.id) && finite(b.timecode) && optional(b.timecodeString, text) && optional(b.label, text),
	sign: (s) => nonEmpty(s.code) && optional(s.label, text),
	loop: (l) =>
		nonEmpty(l.id) &&
		finite(l.startTime) &&
		finite(l.endTime) &&
		(l.endTime as number) >= (l.startTime as number) &&
		optional(l.roleIds, (ids) => Array.isArray(ids) && ids.every(text)),
	track: (t) => passes(checkTrackContent, t),
	roleCategory: (c) => nonEmpty(c.id) && text(c.name) && optional(c.sortOrder, finite)
};

/** True when an entity of that kind is well formed. */
function isValidEntity(entity: string, value: unknown): boolean {
	const check = ENTITY_CHECKS[entity];
	return !!check && isObject(value) && check(value);
}

const KEY_FIELD: Record<string, string> = {
	phrase: 'id',
	role: 'id',
	bookmark: 'id',
	sign: 'code',
	loop: 'id',
	track: 'id',
	roleCategory: 'id'
};

/** A peer's operation that carries a phrase longer than a phrase may hold. */
export function isOversizedRemoteOp(op: CollabOp): boolean {
	return op.entity === 'phrase' && op.action === 'upsert' && phraseTooLong(op.data);
}

/** True when a peer's operation may be applied: its data well formed and keyed as it says. */
export function isValidRemoteOp(op: CollabOp): boolean {
	const keyField = Object.prototype.hasOwnProperty.call(KEY_FIELD, op.entity) ? KEY_FIELD[op.entity] : undefined;
	if (keyField) {
		if (typeof op.id !== 'string') return false;
		if (op.action === 'delete') return true;
		if (op.action !== 'upsert') return false;
		if (op.data === undefined) return true;
		return isValidEntity(op.entity, op.data) && String((op.data as Item)[keyField]) === op.id;
	}
	if (op.action !== 'set') return false;
	if (op.entity === 'meta') {
		const d = op.data;
		return isObject(d) && optional(d.name, text) && optional(d.author, text) && optional(d.description, text);
	}
	if (op.entity === 'startTimecode') return finite(op.data) && (op.data as number) >= 0;
	if (op.entity === 'rezeruShift') return isObject(op.data) && finite(op.data.offsetSec) && finite(op.data.fps);
	return false;
}

/**
 * A phrase a peer moved without its segments is taken at the times it holds, its segments
 * carried along; anything else is returned as it came.
 */
function fittedPhrase<T>(entity: string, value: T): T {
	if (entity !== 'phrase' || !isObject(value) || !Array.isArray(value.segments)) return value;
	if (typeof value.startTime !== 'number' || typeof value.endTime !== 'number') return value;
	return withSegmentsInside(value as unknown as Phrase) as unknown as T;
}

/** The well-formed operations of a peer's batch; the others are logged and left out. */
export function acceptedRemoteOps(ops: readonly CollabOp[]): CollabOp[] {
	const fitted = ops.map((op) => {
		if (op.entity !== 'phrase' || op.action !== 'upsert' || op.data === undefined) return op;
		const data = fittedPhrase('phrase', op.data);
		return data === op.data ? op : { ...op, data };
	});
	const kept = fitted.filter(isValidRemoteOp);
	if (kept.length !== ops.length) {
		for (const op of fitted)
			if (!kept.includes(op)) console.warn('[collab]', `opération distante ignorée (${op.entity} ${op.action} ${op.id ?? ''})`);
	}
	return kept;
}

const LISTS = [
	['phrases', 'phrase'],
	['roles', 'role'],
	['bookmarks', 'bookmark'],
	['customSigns', 'sign'],
	['loops', 'loop'],
	['tracks', 'track'],
	['roleCategories', 'roleCategory']
] as const;

/**
 * A snapshot's state with every malformed list item left out (and logged),
 * and an adaptation that fails the document check dropped in favour of
 * `fallbackAdaptation`.
 */
export function acceptedRemoteState(state: CollabState, fallbackAdaptation?: unknown): CollabState {
	const next: CollabState = { ...state };
	for (const [field, entity] of LISTS) {
		const list = state[field] as unknown[] | undefined;
		if (!Array.isArray(list)) continue;
		const fitted = entity === 'phrase' ? list.map((item) => fittedPhrase(entity, item)) : list;
		const kept = fitted.filter((item) => isValidEntity(entity, item));
		if (fitted.some((item, i) => item !== list[i])) (next as unknown as Record<string, unknown>)[field] = kept;
		if (kept.length !== list.length) {
			console.warn('[collab]', `${list.length - kept.length} élément(s) ${entity} invalide(s) ignoré(s) dans l'instantané`);
			(next as unknown as Record<string, unknown>)[field] = kept;
		}
	}
	if (state.adaptation !== undefined) {
		try {
			checkDocument({
				adaptation: state.adaptation,
				phrases: next.phrases,
				roles: next.roles,
				timeline: { tracks: next.tracks }
			});
		} catch (e) {
			console.warn('[collab]', 'adaptation de l\'instantané ignorée :', e instanceof Error ? e.message : String(e));
			if (fallbackAdaptation === undefined) delete next.adaptation;
			else next.adaptation = fallbackAdaptation;
		}
	}
	return next;
}
