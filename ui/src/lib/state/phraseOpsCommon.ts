// What the edits of phrases share: finding and replacing a phrase, checking and moving its times.
import { deepCopy } from '../document/clone';
import { get } from 'svelte/store';
import { withTimecodes, type TimecodeWriter } from '../document/phrase';
import { retimeSegments } from '../document/segments';
import { DEFAULT_TOTAL_DURATION } from '../document/template';
import { bandLength } from '../document/bandSpan';
import type { Phrase, ProjectDocument } from '../document/types';
import { selectedSegmentBoundaryState } from './project';

export interface CoalesceOption {
	coalesce?: boolean;
}

export const TIME_EPS = 1e-9;

export function totalDuration(doc: ProjectDocument): number {
	return bandLength(doc, DEFAULT_TOTAL_DURATION);
}

/** Why a merge is refused when the phrases it joins reach past the band's end. */
export const PAST_BAND_END = 'Une réplique dépasse la fin de la bande : ramenez-la d’abord dans la bande.';

export function findPhrase(doc: ProjectDocument, id: string): Phrase | undefined {
	return doc.phrases.find((p) => p.id === id);
}

/** The document with the first phrase of that id (the one `findPhrase` gives) replaced. */
export function replacePhrase(doc: ProjectDocument, id: string, next: Phrase): ProjectDocument {
	const at = doc.phrases.findIndex((p) => p.id === id);
	if (at < 0) return doc;
	const phrases = doc.phrases.slice();
	phrases[at] = next;
	return { ...doc, phrases };
}

/** Times a phrase may have: finite numbers, from 0, the end after the start. */
export function validPhraseTimes(start: unknown, end: unknown): boolean {
	return (
		typeof start === 'number' && typeof end === 'number' && Number.isFinite(start) && Number.isFinite(end) && start >= 0 && end > start
	);
}

/** Smallest and largest of many numbers (a spread into Math.min fails on very long lists). */
export function extent(values: readonly number[]): { min: number; max: number } {
	let min = Infinity;
	let max = -Infinity;
	for (const v of values) {
		if (v < min) min = v;
		if (v > max) max = v;
	}
	return { min, max };
}

export function boundRoleOf(doc: ProjectDocument, trackId: number): string | undefined {
	const t = doc.timeline.tracks.find((x) => x.id === trackId);
	return t?.roleId && doc.roles.some((r) => r.id === t.roleId) ? t.roleId : undefined;
}

export function clearBoundaryOn(id: string): void {
	const sel = get(selectedSegmentBoundaryState);
	if (sel && sel.phraseId === id) selectedSegmentBoundaryState.set(null);
}

/** A phrase moved to new times: segments re-timed, timecodes rewritten. */
export function retimed(p: Phrase, start: number, end: number, tc: TimecodeWriter): Phrase {
	const segments = Array.isArray(p.segments) ? retimeSegments(p.segments, p.startTime, p.endTime, start, end) : p.segments;
	return withTimecodes({ ...p, startTime: start, endTime: end, segments }, tc);
}

export function shifted(p: Phrase, d: number, tc: TimecodeWriter): Phrase {
	return withTimecodes(
		{
			...p,
			startTime: p.startTime + d,
			endTime: p.endTime + d,
			segments: (p.segments ?? []).map((s) => ({ ...s, startTime: s.startTime + d, endTime: s.endTime + d }))
		},
		tc
	);
}

export function copyWithoutId(p: Phrase): Omit<Phrase, 'id'> {
	const { id: _id, isSelected: _sel, ...rest } = deepCopy(p);
	return rest;
}
