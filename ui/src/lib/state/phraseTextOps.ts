// Edits of the phrases' text and style: replace all, bold, italic, underline.
import { piecesFromRuns, replaceInPieces, runsFromPieces, segmentRuns } from '../document/runs';
import { applyStyle, carriesStyle, formattingSummary, isFullyStyled, joinSegmentTexts } from '../document/segments';
import type { Segment, StyleName } from '../document/types';
import { edit, getProject } from './project';
import { findPhrase } from './phraseOpsCommon';
import { updatePhrase } from './phraseTimeOps';

/** Lower case unit by unit, so offsets in the result are offsets in the original. */
function foldCase(text: string): string {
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
export function replaceInSegment(seg: Segment, search: string, replacement: string): { segment: Segment; count: number } {
	const text = seg.text ?? '';
	const hits = findOccurrences(text, search);
	if (hits.length === 0) return { segment: seg, count: 0 };
	let pieces = piecesFromRuns(text, segmentRuns(seg));
	for (let k = hits.length - 1; k >= 0; k--) pieces = replaceInPieces(pieces, hits[k], search.length, replacement);
	const { runs: _r, bold: _b, italic: _i, underline: _u, ...rest } = seg;
	const next: Segment = { ...rest, text: pieces.map((p) => p.text).join('') };
	const runs = runsFromPieces(pieces);
	if (runs.length > 0) next.runs = runs;
	return { segment: next, count: hits.length };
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
