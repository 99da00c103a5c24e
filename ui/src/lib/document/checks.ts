// Structural and adaptation checks of a project document.
import { AdaptationError } from './errors';
import { canonicalLanguageTag } from './language';
import { numericFieldsReadable, timeValue } from './numericFields';
import { SEGMENT_TOLERANCE } from './segments';
import type { ProjectDocument } from './types';

type Obj = Record<string, unknown>;

function isObject(v: unknown): v is Obj {
	return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function nonEmptyString(v: unknown): v is string {
	return typeof v === 'string' && v.length > 0;
}

function isFiniteNumber(v: unknown): v is number {
	return typeof v === 'number' && Number.isFinite(v);
}

function absent(v: unknown): boolean {
	return v === undefined || v === null;
}

/**
 * True when the value has the parts every reader relies on. Never throws:
 * the callers word the failure themselves.
 */
export function isValidProjectStructure(value: unknown): value is ProjectDocument {
	if (!isObject(value)) return false;
	const meta = value.metadata;
	if (!isObject(meta)) return false;
	const filled = (v: unknown) => v !== undefined && v !== null && v !== '';
	if (!filled(meta.id) || !filled(meta.name) || !filled(meta.version)) return false;
	for (const key of ['video', 'timeline', 'export', 'ui']) {
		if (value[key] === undefined || value[key] === null) return false;
	}
	if (!Array.isArray(value.phrases) || !Array.isArray(value.roles) || !Array.isArray(value.bookmarks)) return false;
	if (!numericFieldsReadable(value)) return false;
	// Every entry of the lists is an object and every time reads as a number:
	// the migration and the store work on them without further checks.
	if (!value.roles.every(isObject)) return false;
	if (!value.bookmarks.every((b) => isObject(b) && readableTime(b.timecode))) return false;
	for (const p of value.phrases) {
		if (!isObject(p) || !readableTime(p.startTime) || !readableTime(p.endTime)) return false;
		// Missing segments are made from the text by the migration.
		if (p.segments === undefined || p.segments === null) continue;
		if (!Array.isArray(p.segments)) return false;
		for (const s of p.segments) {
			if (!isObject(s)) return false;
			if ((s.startTime !== undefined && !readableTime(s.startTime)) || (s.endTime !== undefined && !readableTime(s.endTime)))
				return false;
		}
	}
	return true;
}

/** A finite number, or a text that reads as one (older writers stored some times as text). */
export function readableTime(v: unknown): boolean {
	return timeValue(v) !== null;
}

export { timeValue };


function fail(message: string, code = 'INVALID_DOCUMENT'): never {
	throw new AdaptationError(code, message);
}

/**
 * Objects (phrases, cues) that already passed the checks of their own
 * content. The project store passes one: its documents are never changed in
 * place, so a phrase it kept from a checked document needs only the checks
 * that involve the rest of the document (unique id, known track and role).
 */
export type VerifiedObjects = WeakSet<object>;

/**
 * Checks one text (the source or a version): its tracks and phrases, with
 * the role ids it may use and the phrase ids already seen elsewhere.
 */
export function checkText(
	phrases: unknown,
	tracks: unknown,
	knownRoleIds: ReadonlySet<string>,
	seenPhraseIds: Set<string> = new Set(),
	verified?: VerifiedObjects
): void {
	if (!Array.isArray(tracks) || tracks.length === 0) fail('Les pistes sont manquantes.');
	const trackIds = new Set<number>();
	for (const t of tracks) {
		checkTrackContent(t);
		if (trackIds.has(t.id as number)) fail('Identifiant de piste invalide.');
		trackIds.add(t.id as number);
		if (!absent(t.roleId) && !(typeof t.roleId === 'string' && knownRoleIds.has(t.roleId)))
			fail('Le rôle de la piste est introuvable.');
	}
	if (!Array.isArray(phrases)) fail('Les répliques sont manquantes.');
	for (const p of phrases) {
		if (!isObject(p) || !nonEmptyString(p.id) || seenPhraseIds.has(p.id))
			fail('Identifiant de réplique dupliqué ou invalide.');
		seenPhraseIds.add(p.id as string);
		const roleOk = absent(p.roleId) || p.roleId === '' || (typeof p.roleId === 'string' && knownRoleIds.has(p.roleId));
		if (!(typeof p.trackId === 'number' && trackIds.has(p.trackId)) || !roleOk)
			fail('La piste ou le rôle de la réplique est introuvable.');
		if (verified?.has(p)) continue;
		checkPhraseContent(p);
		verified?.add(p);
	}
}

/** The checks of a track that look at nothing but the track. */
export function checkTrackContent(t: unknown): asserts t is Obj {
	if (!isObject(t)) fail('Piste invalide.');
	if (!Number.isInteger(t.id) || (t.id as number) < 0) fail('Identifiant de piste invalide.');
	if (
		typeof t.name !== 'string' ||
		!isFiniteNumber(t.height) ||
		!(t.height > 0) ||
		typeof t.isVisible !== 'boolean' ||
		typeof t.isLocked !== 'boolean'
	)
		fail('Piste invalide.');
}

/** The checks of a phrase that look at nothing but the phrase. */
export function checkPhraseContent(p: Obj): void {
	const start = p.startTime;
	const end = p.endTime;
	if (!isFiniteNumber(start) || !isFiniteNumber(end) || start < 0 || !(end > start))
		fail('Les temps de la réplique sont invalides.');
	const f = p.formatting;
	if (
		typeof p.text !== 'string' ||
		typeof p.startTC !== 'string' ||
		typeof p.endTC !== 'string' ||
		!isObject(f) ||
		typeof f.isBold !== 'boolean' ||
		typeof f.isItalic !== 'boolean' ||
		typeof f.hasUnderline !== 'boolean'
	)
		fail('Le texte ou son style est invalide.');
	if (!Array.isArray(p.segments) || p.segments.length === 0) fail('Les segments de la réplique sont manquants.');
	let cursor = start;
	for (const s of p.segments) {
		if (
			!isObject(s) ||
			typeof s.text !== 'string' ||
			!isFiniteNumber(s.startTime) ||
			!isFiniteNumber(s.endTime) ||
			s.startTime < cursor - SEGMENT_TOLERANCE ||
			s.endTime < s.startTime ||
			s.endTime > end + SEGMENT_TOLERANCE
		)
			fail('Un segment sort de sa réplique.');
		if (s.runs !== undefined) {
			if (!Array.isArray(s.runs)) fail('La mise en forme du segment est invalide.');
			const len = (s.text as string).length;
			for (const r of s.runs) {
				if (
					!isObject(r) ||
					!Number.isInteger(r.start) ||
					!Number.isInteger(r.end) ||
					(r.start as number) < 0 ||
					(r.start as number) > (r.end as number) ||
					(r.end as number) > len ||
					!(r.bold === undefined || typeof r.bold === 'boolean') ||
					!(r.italic === undefined || typeof r.italic === 'boolean') ||
					!(r.underline === undefined || typeof r.underline === 'boolean')
				)
					fail('La mise en forme du segment est invalide.');
			}
		}
		cursor = s.endTime as number;
	}
}

function checkLanguage(tag: unknown): void {
	if (canonicalLanguageTag(tag) === null) fail('Indiquez une langue valide.', 'INVALID_LANGUAGE');
}

/**
 * What the project store remembers of documents that passed the check, so
 * that checking the next state of a large project costs only what changed.
 * Valid only for documents that are never changed in place (the store's).
 */
export class CheckMemo {
	/** Phrases and cues whose own content passed. */
	readonly objects: VerifiedObjects = new WeakSet();
	/** A phrase list that passed the text check with these tracks and roles, and its ids. */
	readonly texts = new WeakMap<object, { tracks: unknown; roles: unknown; ids: Set<string> }>();
	/** A cue table that passed with this phrase list. */
	readonly cueTables = new WeakMap<object, unknown>();
	/** Id sets found to share no id. */
	readonly disjoint = new WeakMap<Set<string>, WeakSet<Set<string>>>();
}

function checkCues(v: Obj, verified?: VerifiedObjects): void {
	const cues = v.cues;
	if (!isObject(cues)) fail('Les liens source sont manquants.');
	const phrases = v.phrases as Obj[];
	const versionPhraseIds = new Set(phrases.map((p) => p.id as string));
	for (const key of Object.keys(cues)) {
		if (!versionPhraseIds.has(key)) fail('Un lien concerne une réplique absente.');
	}
	for (const p of phrases) {
		const cue = Object.prototype.hasOwnProperty.call(cues, p.id as string) ? cues[p.id as string] : undefined;
		if (isObject(cue) && verified?.has(cue)) continue;
		if (
			!isObject(cue) ||
			typeof cue.validated !== 'boolean' ||
			!Array.isArray(cue.sourceIds) ||
			!cue.sourceIds.every(nonEmptyString) ||
			(cue.sourceIds.length > 1 && new Set(cue.sourceIds).size !== cue.sourceIds.length)
		)
			fail('Les liens de la réplique sont invalides.');
		const fp = cue.sourceFingerprints;
		if (!isObject(fp) || !(cue.sourceIds as string[]).every((id) => typeof fp[id] === 'string'))
			fail('Les références source sont manquantes.');
		verified?.add(cue);
	}
}

function checkVersionHeader(v: unknown, versionIds: Set<string>): asserts v is Obj {
	if (!isObject(v) || !nonEmptyString(v.id) || versionIds.has(v.id) || typeof v.name !== 'string' || v.name.trim() === '')
		fail('La version est invalide ou dupliquée.');
	versionIds.add(v.id as string);
	checkLanguage(v.language);
}

/** The ids of a text that passes the text check, from the memo when its parts are the ones checked before. */
function memoText(memo: CheckMemo, phrases: unknown, tracks: unknown, roles: unknown, roleIds: ReadonlySet<string>): Set<string> {
	const hit = typeof phrases === 'object' && phrases !== null ? memo.texts.get(phrases) : undefined;
	if (hit && hit.tracks === tracks && hit.roles === roles) return hit.ids;
	const ids = new Set<string>();
	checkText(phrases, tracks, roleIds, ids, memo.objects);
	memo.texts.set(phrases as object, { tracks, roles, ids });
	return ids;
}

function assertDisjoint(memo: CheckMemo, a: Set<string>, b: Set<string>): void {
	if (memo.disjoint.get(a)?.has(b)) return;
	const [small, big] = a.size <= b.size ? [a, b] : [b, a];
	for (const id of small) if (big.has(id)) fail('Identifiant de réplique dupliqué ou invalide.');
	for (const [x, y] of [[a, b], [b, a]]) {
		let set = memo.disjoint.get(x);
		if (!set) memo.disjoint.set(x, (set = new WeakSet()));
		set.add(y);
	}
}

/**
 * The whole-document check, run only when an adaptation exists. Phrase ids
 * must be unique across the source text and every version. With a memo,
 * the parts met before unchanged are not checked again.
 */
export function checkDocument(doc: unknown, memo?: CheckMemo): void {
	if (!isObject(doc) || doc.adaptation === undefined) return;
	const ad = doc.adaptation;
	if (!isObject(ad) || typeof ad.sourceLanguage !== 'string' || !Array.isArray(ad.versions))
		fail('Les adaptations sont invalides.');
	checkLanguage(ad.sourceLanguage);
	const roles = Array.isArray(doc.roles) ? doc.roles : [];
	const roleIds = new Set<string>(roles.filter(isObject).map((r) => r.id).filter((id): id is string => typeof id === 'string'));
	const timeline = isObject(doc.timeline) ? doc.timeline : {};
	const versionIds = new Set<string>();
	if (!memo) {
		const seen = new Set<string>();
		checkText(doc.phrases, timeline.tracks, roleIds, seen);
		for (const v of ad.versions as unknown[]) {
			checkVersionHeader(v, versionIds);
			checkText(v.phrases, v.tracks, roleIds, seen);
			checkCues(v);
		}
		return;
	}
	const idSets = [memoText(memo, doc.phrases, timeline.tracks, doc.roles, roleIds)];
	for (const v of ad.versions as unknown[]) {
		checkVersionHeader(v, versionIds);
		const ids = memoText(memo, v.phrases, v.tracks, doc.roles, roleIds);
		for (const other of idSets) assertDisjoint(memo, ids, other);
		idSets.push(ids);
		if (isObject(v.cues) && memo.cueTables.get(v.cues) === v.phrases) continue;
		checkCues(v, memo.objects);
		memo.cueTables.set(v.cues as object, v.phrases);
	}
}
