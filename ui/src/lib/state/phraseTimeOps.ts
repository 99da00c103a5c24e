// Edits of a phrase's fields, its times and its position on the band.
import { deepCopy } from '../document/clone';
import { sameContent } from '../document/equal';
import { withTimecodes } from '../document/phrase';
import { joinSegmentTexts, MIN_SEGMENT_DURATION, retimeSegments } from '../document/segments';
import { fitsBand, shiftWithinBand } from '../document/bandSpan';
import { timecodeWriter } from '../document/timecode';
import type { Phrase, ProjectDocument } from '../document/types';
import { edit, refreshActiveLoop } from './project';
import { renumberLoops } from './loops';
import { type CoalesceOption, TIME_EPS, totalDuration, findPhrase, replacePhrase, validPhraseTimes, extent, boundRoleOf, retimed, shifted } from './phraseOpsCommon';

function sameValue(a: unknown, b: unknown): boolean {
	return sameContent(a, b);
}

/** Fields every phrase has: a change naming one of them without a value leaves it as it is. */
const REQUIRED_PHRASE_FIELDS: ReadonlySet<string> = new Set([
	'id',
	'trackId',
	'startTime',
	'endTime',
	'startTC',
	'endTC',
	'text',
	'formatting',
	'segments'
]);

/**
 * Merges changes into a phrase. Segments follow moved ends, a new track
 * brings its bound role, and the timecodes always follow the times. An
 * optional field given as undefined or null is removed; times that are not
 * finite, or an end not after the start, are refused.
 */
export function updatePhrase(id: string, changes: Partial<Phrase>, skipHistory = false): boolean {
	return edit(
		'Réplique modifiée',
		(doc) => {
			const p = findPhrase(doc, id);
			if (!p || !changes) return null;
			const cleared = Object.keys(changes).filter(
				(k) => (changes as Record<string, unknown>)[k] == null && !REQUIRED_PHRASE_FIELDS.has(k)
			);
			const c = deepCopy(changes) as Partial<Phrase> & Record<string, unknown>;
			for (const k of Object.keys(c)) if (c[k] === null) delete c[k];
			const start = c.startTime ?? p.startTime;
			const end = c.endTime ?? p.endTime;
			if (!validPhraseTimes(start, end)) return null;
			let next: Phrase = { ...p };
			if ((start !== p.startTime || end !== p.endTime) && c.segments === undefined && Array.isArray(p.segments) && p.segments.length > 0) {
				next.segments = retimeSegments(p.segments, p.startTime, p.endTime, start, end);
			}
			if (c.trackId !== undefined && c.trackId !== p.trackId && c.roleId === undefined && !cleared.includes('roleId')) {
				const bound = boundRoleOf(doc, c.trackId);
				if (bound) next.roleId = bound;
			}
			next = { ...next, ...c };
			for (const k of cleared) delete (next as unknown as Record<string, unknown>)[k];
			if (Array.isArray(next.segments)) next.text = joinSegmentTexts(next.segments);
			next = withTimecodes(next, timecodeWriter(doc));
			// A change that leaves the phrase as it was (a text the segments override) records nothing.
			if (sameContent(next, p)) return null;
			return replacePhrase(doc, id, next);
		},
		{ skipHistory }
	);
}

export interface PhraseTimesUpdate {
	id: string;
	startTime: number;
	endTime: number;
	trackId?: number;
	roleId?: string;
}

export function updateMultiplePhrases(updates: readonly PhraseTimesUpdate[]): boolean {
	if (!updates || updates.length === 0) return false;
	if (updates.some((u) => !u || !validPhraseTimes(u.startTime, u.endTime))) return false;
	return edit('Plusieurs répliques modifiées', (doc) => {
		const byId = new Map(updates.map((u) => [u.id, u]));
		const tc = timecodeWriter(doc);
		let changed = false;
		const phrases = doc.phrases.map((p) => {
			const u = byId.get(p.id);
			if (!u) return p;
			let next = retimed(p, u.startTime, u.endTime, tc);
			if (next.segments !== p.segments) next.text = joinSegmentTexts(next.segments);
			if (u.trackId !== undefined && u.trackId !== p.trackId) {
				next = { ...next, trackId: u.trackId };
				const role = u.roleId ?? boundRoleOf(doc, u.trackId);
				if (role) next.roleId = role;
			} else if (u.roleId !== undefined) next = { ...next, roleId: u.roleId };
			if (!sameValue(next, p)) changed = true;
			return sameValue(next, p) ? p : next;
		});
		return changed ? { ...doc, phrases } : null;
	});
}

export function movePhrase(id: string, shift: number, options: CoalesceOption = {}): boolean {
	return edit(
		'Déplacement de réplique',
		(doc) => {
			const p = findPhrase(doc, id);
			if (!p || !Number.isFinite(shift)) return null;
			const d = shiftWithinBand(shift, p.startTime, p.endTime, totalDuration(doc));
			if (Math.abs(d) < TIME_EPS) return null;
			return replacePhrase(doc, id, shifted(p, d, timecodeWriter(doc)));
		},
		{ coalesce: options.coalesce, coalesceKey: `move-phrase-${id}` }
	);
}

export interface SelectionIds {
	phraseIds?: readonly string[];
	bookmarkIds?: readonly string[];
	loopIds?: readonly string[];
}

export function nudgeSelection(shift: number, selection: SelectionIds, options: CoalesceOption = {}): boolean {
	const pIds = [...(selection.phraseIds ?? [])].sort();
	const bIds = [...(selection.bookmarkIds ?? [])].sort();
	const lIds = [...(selection.loopIds ?? [])].sort();
	const key = `nudge-selection:${pIds.join(',')}|${lIds.join(',')}|${bIds.join(',')}`;
	let movedLoops: ProjectDocument['loops'] | null = null;
	const done = edit(
		'Déplacement de la sélection',
		(doc) => {
			if (!Number.isFinite(shift)) return null;
			const ps = new Set(pIds);
			const bs = new Set(bIds);
			const ls = new Set(lIds);
			const times: number[] = [];
			for (const p of doc.phrases) if (ps.has(p.id)) times.push(p.startTime, p.endTime);
			for (const l of doc.loops) if (ls.has(l.id)) times.push(l.startTime, l.endTime);
			for (const b of doc.bookmarks) if (bs.has(b.id)) times.push(b.timecode);
			if (times.length === 0) return null;
			const { min, max } = extent(times);
			const d = shiftWithinBand(shift, min, max, totalDuration(doc));
			if (Math.abs(d) < TIME_EPS) return null;
			const tc = timecodeWriter(doc);
			const anyLoop = doc.loops.some((l) => ls.has(l.id));
			const loops = anyLoop
				? renumberLoops(
						doc.loops.map((l) =>
							ls.has(l.id)
								? { ...l, startTime: l.startTime + d, endTime: l.endTime + d, startTC: tc(l.startTime + d), endTC: tc(l.endTime + d) }
								: l
						)
					)
				: doc.loops;
			if (anyLoop) movedLoops = loops;
			return {
				...doc,
				phrases: doc.phrases.map((p) => (ps.has(p.id) ? shifted(p, d, tc) : p)),
				bookmarks: doc.bookmarks.map((b) =>
					bs.has(b.id) ? { ...b, timecode: b.timecode + d, timecodeString: tc(b.timecode + d) } : b
				),
				loops
			};
		},
		{ coalesce: options.coalesce, coalesceKey: key }
	);
	if (done && movedLoops) refreshActiveLoop(movedLoops);
	return done;
}

export function resizePhraseStart(id: string, shift: number, options: CoalesceOption = {}): boolean {
	return edit(
		'Début de réplique ajusté',
		(doc) => {
			const p = findPhrase(doc, id);
			if (!p || !Number.isFinite(shift)) return null;
			const start = Math.max(0, Math.min(p.startTime + shift, p.endTime - MIN_SEGMENT_DURATION));
			if (Math.abs(start - p.startTime) < TIME_EPS || (start - p.startTime) * shift < 0) return null;
			if (!fitsBand(start, p.endTime, totalDuration(doc))) return null;
			const next = retimed(p, start, p.endTime, timecodeWriter(doc));
			return replacePhrase(doc, id, { ...next, text: joinSegmentTexts(next.segments ?? []) });
		},
		{ coalesce: options.coalesce, coalesceKey: `resize-start-${id}` }
	);
}

export function resizePhraseEnd(id: string, shift: number, options: CoalesceOption = {}): boolean {
	return edit(
		'Fin de réplique ajustée',
		(doc) => {
			const p = findPhrase(doc, id);
			if (!p || !Number.isFinite(shift)) return null;
			const end = Math.min(totalDuration(doc), Math.max(p.endTime + shift, p.startTime + MIN_SEGMENT_DURATION));
			if (Math.abs(end - p.endTime) < TIME_EPS || (end - p.endTime) * shift < 0) return null;
			if (!fitsBand(p.startTime, end, totalDuration(doc))) return null;
			const next = retimed(p, p.startTime, end, timecodeWriter(doc));
			return replacePhrase(doc, id, { ...next, text: joinSegmentTexts(next.segments ?? []) });
		},
		{ coalesce: options.coalesce, coalesceKey: `resize-end-${id}` }
	);
}
