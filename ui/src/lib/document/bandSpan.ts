// The band's length bounds every time in a document: 0 ≤ start < end ≤ `totalDuration`.
// Older files (and imports made before the band grew to cover them) may hold times past it;
// the edits keep within it what they touch, and what grows the content grows the band.
import type { ProjectDocument } from './types';

/** The band's length, or `fallback` when the document holds none. */
export function bandLength(doc: ProjectDocument, fallback: number): number {
	const t = doc.timeline?.totalDuration;
	return typeof t === 'number' && Number.isFinite(t) ? t : fallback;
}

/** What an export's range is fitted to: the band or the film, whichever is longer. */
export function exportableLength(doc: ProjectDocument): number {
	return Math.max(doc.timeline?.totalDuration ?? 0, doc.video?.source?.duration ?? 0);
}

/** True when a span lies on the band: from 0, ending after it starts, not past the end. */
export function fitsBand(start: number, end: number, total: number): boolean {
	return Number.isFinite(start) && Number.isFinite(end) && start >= 0 && end > start && end <= total + 1e-9;
}

/**
 * The part of `shift` that keeps a span [lo, hi] on a band of length `total`. It never moves the
 * other way than asked (a span already past the end asked to move on stays put) and is 0 when no
 * shift in that direction lands the span on the band.
 */
export function shiftWithinBand(shift: number, lo: number, hi: number, total: number): number {
	if (!Number.isFinite(shift) || shift === 0) return 0;
	const min = -lo;
	const max = total - hi;
	if (!(max >= min)) return 0;
	const d = Math.min(max, Math.max(min, shift));
	return d * shift > 0 ? d : 0;
}

/** The latest time the content reaches: phrase ends (every version's too), loop ends, bookmarks. */
export function contentEnd(doc: ProjectDocument): number {
	let end = 0;
	const reach = (t: unknown) => {
		if (typeof t === 'number' && Number.isFinite(t) && t > end) end = t;
	};
	for (const p of doc.phrases ?? []) reach(p?.endTime);
	for (const v of doc.adaptation?.versions ?? []) for (const p of v?.phrases ?? []) reach(p?.endTime);
	for (const l of doc.loops ?? []) reach(l?.endTime);
	for (const b of doc.bookmarks ?? []) reach(b?.timecode);
	return end;
}

/** The band length that covers both the asked length and the content. */
export function lengthCoveringContent(doc: ProjectDocument, asked: number): number {
	return Math.max(asked, contentEnd(doc));
}

/** The document with its band grown, when needed, to hold the phrases an import or paste brought. */
export function growBandFor(doc: ProjectDocument, brought: readonly { endTime: number }[]): ProjectDocument {
	let end = bandLength(doc, 0);
	for (const p of brought) if (Number.isFinite(p.endTime) && p.endTime > end) end = p.endTime;
	return end === doc.timeline?.totalDuration ? doc : { ...doc, timeline: { ...doc.timeline, totalDuration: end } };
}
