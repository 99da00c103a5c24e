// Edits of the phrases' text and style: replace all, bold, italic, underline.
import { piecesFromRuns, replaceInPieces, runsFromPieces, segmentRuns } from '../document/runs';
import { applyStyle, carriesStyle, formattingSummary, isFullyStyled, joinSegmentTexts } from '../document/segments';
import type { Segment, StyleName } from '../document/types';
import { edit, getProject } from './project';
import { findPhrase } from './phraseOpsCommon';
import { updatePhrase } from './phraseTimeOps';

// A text lower-cased whole keeps its offsets when no letter grew and neither a final-sigma rule
// nor a surrogate pair is involved: then it equals the unit-by-unit fold, natively faster.
const NOT_UNIT_BY_UNIT = /[\u03a3\ud800-\udfff]/;

/** Lower case unit by unit, so offsets in the result are offsets in the original. */
function foldCase(text: string): string {
	const whole = text.toLowerCase();
	if (whole.length === text.length && !NOT_UNIT_BY_UNIT.test(text)) return whole;
	let out = '';
	for (let i = 0; i < text.length; i++) {
		const c = text[i];
		const l = c.toLowerCase();
		out += l.length === 1 ? l : c;
	}
	return out;
}

/** Offsets of the non-overlapping occurrences of `search`, compared without regard to case. */
export function findOccurrences(text: string, search: string): number[] {
	if (!search) return [];
	const hay = foldCase(text);
	const needle = foldCase(search);
	const out: number[] = [];
	let at = hay.indexOf(needle);
	while (at >= 0) {
		out.push(at);
		at = hay.indexOf(needle, at + needle.length);
	}
	return out;
}

/**
 * One segment with every occurrence replaced. Each replacement takes the
 * styles of the first piece it touches, so the runs stay inside the new text.
 */
function replaceInSegment(seg: Segment, search: string, replacement: string): { segment: Segment; count: number } {
	const hits = findOccurrences(seg.text ?? '', search);
	if (hits.length === 0) return { segment: seg, count: 0 };
	return { segment: replaceAtOffsets(seg, hits, search.length, replacement), count: hits.length };
}

/** The segment with `length` units replaced at each offset (ascending, not overlapping). */
function replaceAtOffsets(seg: Segment, offsets: readonly number[], length: number, replacement: string): Segment {
	let pieces = piecesFromRuns(seg.text ?? '', segmentRuns(seg));
	for (let k = offsets.length - 1; k >= 0; k--) pieces = replaceInPieces(pieces, offsets[k], length, replacement);
	const { runs: _r, bold: _b, italic: _i, underline: _u, ...rest } = seg;
	const next: Segment = { ...rest, text: pieces.map((p) => p.text).join('') };
	const runs = runsFromPieces(pieces);
	if (runs.length > 0) next.runs = runs;
	return next;
}

/**
 * Replaces the one occurrence of `search` found at `offset` of a phrase's segment, as the undo
 * step "Réplique modifiée". Refused (false, nothing changed) when that place no longer holds an
 * occurrence: the phrase changed since the match was found.
 */
export function replaceOccurrenceAt(phraseId: string, segmentIndex: number, offset: number, search: string, replacement: string): boolean {
	const doc = getProject();
	const p = doc ? findPhrase(doc, phraseId) : undefined;
	const seg = p?.segments?.[segmentIndex];
	if (!p || !seg || typeof search !== 'string' || !findOccurrences(seg.text ?? '', search).includes(offset)) return false;
	const rep = typeof replacement === 'string' ? replacement : '';
	const segments = p.segments.map((s, i) => (i === segmentIndex ? replaceAtOffsets(s, [offset], search.length, rep) : s));
	return updatePhrase(phraseId, { segments, formatting: formattingSummary(segments, p.formatting) });
}

export function replaceAllPhrasesText(search: string, replacement: string): number {
	if (typeof search !== 'string' || search === '') return 0;
	const rep = typeof replacement === 'string' ? replacement : '';
	let count = 0;
	edit('Texte remplacé', (doc) => {
		let changed = false;
		const phrases = doc.phrases.map((p) => {
			if (!Array.isArray(p.segments)) return p;
			let n = 0;
			const segments = p.segments.map((s) => {
				const r = replaceInSegment(s, search, rep);
				n += r.count;
				return r.segment;
			});
			if (n === 0) return p;
			count += n;
			const next = { ...p, segments, text: joinSegmentTexts(segments), formatting: formattingSummary(segments, p.formatting) };
			// "LA" replaced by "la" over "la" matches but changes nothing: no step for that.
			if (JSON.stringify(next) === JSON.stringify(p)) return p;
			changed = true;
			return next;
		});
		return changed ? { ...doc, phrases } : null;
	});
	return count;
}

export function setPhrasesFormat(ids: readonly string[], style: StyleName, value: boolean): boolean {
	const set = new Set(ids ?? []);
	return edit('Style de plusieurs répliques changé', (doc) => {
		const listed = doc.phrases.filter((p) => set.has(p.id));
		if (listed.length === 0) return null;
		if (value && listed.every((p) => isFullyStyled(p, style))) return null;
		if (!value && !listed.some((p) => carriesStyle(p, style))) return null;
		return {
			...doc,
			phrases: doc.phrases.map((p) => {
				if (!set.has(p.id)) return p;
				const segments = applyStyle(p.segments ?? [], style, value);
				return { ...p, segments, formatting: formattingSummary(segments, p.formatting) };
			})
		};
	});
}

export function phrasesAllFullyStyled(ids: readonly string[], style: StyleName): boolean {
	const doc = getProject();
	if (!doc) return false;
	const set = new Set(ids ?? []);
	const listed = doc.phrases.filter((p) => set.has(p.id));
	return listed.length > 0 && listed.every((p) => isFullyStyled(p, style));
}

const FORMAT_TO_STYLE: Record<'isBold' | 'isItalic' | 'hasUnderline', StyleName> = {
	isBold: 'bold',
	isItalic: 'italic',
	hasUnderline: 'underline'
};

export function togglePhraseStyle(id: string, key: 'isBold' | 'isItalic' | 'hasUnderline'): boolean {
	const doc = getProject();
	const p = doc ? findPhrase(doc, id) : undefined;
	const style = FORMAT_TO_STYLE[key];
	if (!p || !style) return false;
	const segments = applyStyle(p.segments ?? [], style, !isFullyStyled(p, style));
	return updatePhrase(id, { segments, formatting: formattingSummary(segments, p.formatting) });
}
