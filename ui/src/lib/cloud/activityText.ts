// The French wording of the activity history: the subject of a group (what it changed), the
// sentence of one group compared with the entity's previous data, and the sentence of a gesture.
import type { ProjectDocument } from '../document/types';
import { formatTimecode } from '../document/timecode';
import type { ActivityGroup, GesturePart } from './activityGroups';
import { isObject } from './collabRest';

export type ActivityKind = 'add' | 'delete' | 'rewrite' | 'move' | 'shift' | 'resize' | 'role' | 'rename' | 'set' | 'edit';

export interface ActivityDescription {
	kind: ActivityKind;
	/** Without the subject. */
	text: string;
	/** With the subject. */
	full: string;
	/** The sentence names the subject itself. */
	subjectInText: boolean;
}

const SUBJECT_MAX = 40;

/** The field that names an entity of each kind, and where the document keeps that kind. */
const NAMING: Record<string, { field: string; list: (doc: ProjectDocument) => unknown[] | undefined; key?: string }> = {
	phrase: { field: 'text', list: (d) => d.phrases },
	role: { field: 'name', list: (d) => d.roles },
	bookmark: { field: 'label', list: (d) => d.bookmarks },
	loop: { field: 'label', list: (d) => d.loops },
	track: { field: 'name', list: (d) => d.timeline?.tracks },
	roleCategory: { field: 'name', list: (d) => d.roleCategories },
	sign: { field: 'code', list: (d) => d.customSigns, key: 'code' }
};

function cut(subject: unknown): string | null {
	if (typeof subject !== 'string') return null;
	const t = subject.trim();
	if (t === '') return null;
	return t.length > SUBJECT_MAX ? `${t.slice(0, SUBJECT_MAX)}…` : t;
}

/** What a group changed, from its data, else from the entity of that key in the document. */
export function activitySubject(group: ActivityGroup, doc: ProjectDocument | null | undefined): string | null {
	const data = isObject(group.data) ? group.data : null;
	if (group.entity === 'meta') return cut(data?.name) ?? cut(doc?.metadata?.name);
	const naming = NAMING[group.entity];
	if (!naming) return null;
	const own = cut(data?.[naming.field]) ?? (group.entity === 'sign' ? cut(group.entityKey) : null);
	if (own) return own;
	if (!doc || group.entityKey === undefined) return null;
	const item = itemsOf(doc, group.entity, naming).get(group.entityKey);
	return isObject(item) ? cut(item[naming.field]) : null;
}

// Per document and kind, its entities by key: a feed asks once per group.
const byKeyCache = new WeakMap<ProjectDocument, Map<string, Map<string, unknown>>>();

function itemsOf(doc: ProjectDocument, entity: string, naming: (typeof NAMING)[string]): Map<string, unknown> {
	let kinds = byKeyCache.get(doc);
	if (!kinds) byKeyCache.set(doc, (kinds = new Map()));
	let items = kinds.get(entity);
	if (!items) {
		items = new Map();
		const keyField = naming.key ?? 'id';
		for (const x of naming.list(doc) ?? []) if (isObject(x) && !items.has(String(x[keyField]))) items.set(String(x[keyField]), x);
		kinds.set(entity, items);
	}
	return items;
}

const NOUNS: Record<string, string> = {
	phrase: 'la réplique',
	role: 'le rôle',
	bookmark: 'le repère',
	sign: 'le signe',
	loop: 'la boucle',
	track: 'la piste',
	roleCategory: 'la catégorie de rôles',
	meta: 'le nom du projet',
	startTimecode: 'le timecode de début'
};
const nounOf = (entity: string) => NOUNS[entity] ?? "l'élément";

const COUNTED: Record<string, [string, string]> = {
	phrase: ['réplique', 'répliques'],
	role: ['rôle', 'rôles'],
	bookmark: ['repère', 'repères'],
	sign: ['signe', 'signes'],
	loop: ['boucle', 'boucles'],
	track: ['piste', 'pistes'],
	roleCategory: ['catégorie de rôles', 'catégories de rôles']
};
const countedOf = (entity: string, n: number) => {
	const [one, many] = COUNTED[entity] ?? ['élément', 'éléments'];
	return `${n} ${n >= 2 ? many : one}`;
};

/**
 * A time change in whole frames at the rounded fps ("+10 i"), or in seconds to the hundredth
 * without a frame rate ("+0.40 s"); "" when it rounds to nothing.
 */
export function activityAmount(delta: number, fps: number | undefined, signed: boolean): string {
	const sign = (v: number) => (signed ? (v > 0 ? '+' : '-') : '');
	if (typeof fps === 'number' && fps > 0) {
		const frames = Math.round(delta * Math.round(fps));
		return frames === 0 ? '' : `${sign(frames)}${Math.abs(frames)} i`;
	}
	const hundredths = Math.round(delta * 100);
	return hundredths === 0 ? '' : `${sign(hundredths)}${(Math.abs(hundredths) / 100).toFixed(2)} s`;
}

/** "+1.25", "-0.5", "+0": at most three decimals. */
function shiftOffset(offset: number): string {
	const t = Number(offset.toFixed(3));
	return `${t >= 0 ? '+' : ''}${t === 0 ? 0 : t}`;
}

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A phrase sentence around its noun: `before` + the noun + `after`. */
interface PhraseSentence {
	kind: ActivityKind;
	before: string;
	after: string;
}

function phraseSentence(prev: Record<string, unknown>, next: Record<string, unknown>, doc: ProjectDocument | null | undefined, fps: number | undefined): PhraseSentence | null {
	if (prev.text !== next.text) return { kind: 'rewrite', before: 'a réécrit ', after: '' };
	if (num(next.trackId) && prev.trackId !== next.trackId) return { kind: 'move', before: 'a déplacé ', after: ` sur la piste ${(next.trackId as number) + 1}` };
	if (num(prev.startTime) && num(next.startTime) && num(prev.endTime) && num(next.endTime)) {
		const dStart = next.startTime - prev.startTime;
		const dEnd = next.endTime - prev.endTime;
		if (Math.abs(dStart - dEnd) <= 1e-6) {
			const amount = activityAmount(dStart, fps, true);
			if (dStart !== 0 && amount) return { kind: 'shift', before: 'a décalé ', after: ` de ${amount}` };
		} else {
			const amount = activityAmount(Math.abs(dEnd - dStart), fps, false);
			const change = dEnd > dStart ? 'allongé' : 'raccourci';
			if (amount) return { kind: 'resize', before: `a ${change} `, after: ` de ${amount}` };
		}
	}
	if (prev.roleId !== next.roleId) {
		const role = doc?.roles?.find((r) => r.id === next.roleId);
		if (role) return { kind: 'role', before: `a attribué le rôle « ${role.name} » à `, after: '' };
	}
	return null;
}

function phraseChange(prev: Record<string, unknown>, next: Record<string, unknown>, doc: ProjectDocument | null | undefined, fps: number | undefined, subject: string): ActivityDescription | null {
	const sentence = phraseSentence(prev, next, doc, fps);
	if (!sentence) return null;
	return {
		kind: sentence.kind,
		text: `${sentence.before}la réplique${sentence.after}`,
		full: `${sentence.before}la réplique « ${subject} »${sentence.after}`,
		subjectInText: true
	};
}

/** The sentence of a group compared with the entity's previous data (`prev`), or its plain form. */
export function describeActivity(
	group: ActivityGroup,
	first: boolean,
	subject: string | null,
	options: { prev?: unknown; doc?: ProjectDocument | null; fps?: number } = {}
): ActivityDescription {
	const data = isObject(group.data) ? group.data : null;
	if (group.entity === 'rezeruShift' && data && num(data.offsetSec)) {
		const text = `a décalé la bande rythmo de ${shiftOffset(data.offsetSec)} s`;
		return { kind: 'shift', text, full: text, subjectInText: true };
	}
	const prev = options.prev;
	if (prev !== undefined && prev !== null && !first) {
		if (group.entity === 'phrase' && group.action === 'upsert' && subject && isObject(prev) && data) {
			const change = phraseChange(prev, data, options.doc, options.fps, subject);
			if (change) return change;
		}
		if (group.entity === 'meta' && group.action === 'set' && subject && isObject(prev) && typeof prev.name === 'string' && prev.name !== subject) {
			const text = `a changé le nom du projet de « ${prev.name} » à « ${subject} »`;
			return { kind: 'rename', text, full: text, subjectInText: true };
		}
		if (group.entity === 'startTimecode' && group.action === 'set' && num(prev) && num(group.data) && prev !== group.data) {
			const fps = options.fps && options.fps > 0 ? options.fps : 25;
			const text = `a changé le timecode de début de ${formatTimecode(prev, 0, fps)} à ${formatTimecode(group.data, 0, fps)}`;
			return { kind: 'set', text, full: text, subjectInText: true };
		}
	}
	const kind: ActivityKind =
		group.action === 'delete' ? 'delete' : group.action === 'set' && group.entity === 'meta' ? 'rename' : group.action === 'set' ? 'set' : first ? 'add' : 'edit';
	const verb = { delete: 'supprimé', rename: 'changé', set: 'changé', add: 'ajouté' }[kind as string] ?? 'modifié';
	const text = `a ${verb} ${nounOf(group.entity)}`;
	return { kind, text, full: subject ? `${text} « ${subject} »` : text, subjectInText: false };
}

function partWords(p: GesturePart): { kind: ActivityKind; verb: string; what: string } {
	const kind: ActivityKind = p.action === 'delete' ? 'delete' : p.action === 'set' ? 'set' : p.created ? 'add' : 'edit';
	const verb = { delete: 'supprimé', set: 'changé', add: 'ajouté' }[kind as string] ?? 'modifié';
	return { kind, verb, what: p.action === 'set' ? nounOf(p.entity) : countedOf(p.entity, p.n) };
}

/** "a ajouté 3 répliques et supprimé 1 rôle", largest part first. */
export function describeGesture(parts: readonly GesturePart[]): { kind: ActivityKind; text: string } {
	const sorted = [...parts].sort((a, b) => b.n - a.n);
	if (sorted.length === 0) return { kind: 'edit', text: 'a modifié des éléments' };
	const first = partWords(sorted[0]);
	let text = `a ${first.verb} ${first.what}`;
	if (sorted.length >= 2) {
		const second = partWords(sorted[1]);
		const words = second.verb === first.verb ? second.what : `${second.verb} ${second.what}`;
		text += sorted.length === 2 ? ` et ${words}` : `, ${words} et d'autres éléments`;
	}
	return { kind: first.kind, text };
}
