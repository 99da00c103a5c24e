// The inspector's text as a list of styled runs {text, bold?, italic?, underline?} (flags present
// only when true), and the edits made on it by character offsets.
import { piecesFromRuns, runsFromPieces, segmentRuns } from '../../document/runs';
import type { Phrase, Run, StyleName } from '../../document/types';

export interface TextRun {
	text: string;
	bold?: true;
	italic?: true;
	underline?: true;
}

export const STYLE_KEYS: readonly StyleName[] = ['bold', 'italic', 'underline'];

export function makeRun(text: string, flags: { bold?: boolean; italic?: boolean; underline?: boolean }): TextRun {
	const r: TextRun = { text };
	if (flags.bold) r.bold = true;
	if (flags.italic) r.italic = true;
	if (flags.underline) r.underline = true;
	return r;
}

export const sameFlags = (a: TextRun, b: TextRun): boolean => !!a.bold === !!b.bold && !!a.italic === !!b.italic && !!a.underline === !!b.underline;

/** Empty runs dropped, touching runs with equal flags merged. */
export function mergeRuns(runs: readonly TextRun[]): TextRun[] {
	const out: TextRun[] = [];
	for (const r of runs) {
		if (!r.text) continue;
		const last = out[out.length - 1];
		if (last && sameFlags(last, r)) out[out.length - 1] = makeRun(last.text + r.text, last);
		else out.push(makeRun(r.text, r));
	}
	return out;
}

export const runsText = (runs: readonly TextRun[]): string => runs.map((r) => r.text).join('');

export function equalRuns(a: readonly TextRun[], b: readonly TextRun[]): boolean {
	const x = mergeRuns(a);
	const y = mergeRuns(b);
	return x.length === y.length && x.every((r, i) => r.text === y[i].text && sameFlags(r, y[i]));
}

/** Offset-based segment runs of a run list (the document's form). */
export function toSegmentRuns(runs: readonly TextRun[]): Run[] {
	return runsFromPieces(runs.map((r) => ({ text: r.text, bold: !!r.bold, italic: !!r.italic, underline: !!r.underline })));
}

/** The runs of one segment text with its document runs. */
function fromSegmentRuns(text: string, runs: readonly Run[] | null | undefined): TextRun[] {
	return piecesFromRuns(text, runs).map((p) => makeRun(p.text, p));
}

/** A phrase's runs, segment after segment (each segment's runs kept apart). */
export function phraseRuns(p: Pick<Phrase, 'text' | 'segments'>): TextRun[] {
	if (!Array.isArray(p.segments) || p.segments.length === 0) return p.text ? [{ text: p.text }] : [];
	return p.segments.flatMap((s) => fromSegmentRuns(s.text ?? '', segmentRuns(s)));
}

/** Cuts the runs at a character offset. */
function cutAt(runs: readonly TextRun[], offset: number): [TextRun[], TextRun[]] {
	const left: TextRun[] = [];
	const right: TextRun[] = [];
	let at = 0;
	for (const r of runs) {
		const end = at + r.text.length;
		if (end <= offset) left.push(r);
		else if (at >= offset) right.push(r);
		else {
			left.push(makeRun(r.text.slice(0, offset - at), r));
			right.push(makeRun(r.text.slice(offset - at), r));
		}
		at = end;
	}
	return [left, right];
}

function sliceRuns(runs: readonly TextRun[], start: number, end: number): [TextRun[], TextRun[], TextRun[]] {
	const [head, rest] = cutAt(runs, start);
	const [mid, tail] = cutAt(rest, end - start);
	return [head, mid, tail];
}

/** Flags of the character before the offset (the first character at 0). */
export function flagsAt(runs: readonly TextRun[], offset: number): TextRun {
	let at = 0;
	for (const r of runs) {
		at += r.text.length;
		if (offset <= at && r.text.length > 0 && (offset > at - r.text.length || offset === 0)) return r;
	}
	return runs[runs.length - 1] ?? { text: '' };
}

/** Sets or clears a style on a range; with the whole range already styled it is cleared. */
export function toggleStyle(runs: readonly TextRun[], start: number, end: number, style: StyleName): TextRun[] {
	const [head, mid, tail] = sliceRuns(runs, start, end);
	const on = !(mid.filter((r) => r.text).length > 0 && mid.every((r) => !r.text || r[style]));
	return mergeRuns([...head, ...mid.map((r) => makeRun(r.text, { ...r, [style]: on })), ...tail]);
}

/** The whole-text style command: cleared when every non-empty run has it, else set on all. */
export function applyWholeStyle(runs: readonly TextRun[], style: StyleName): TextRun[] {
	const filled = runs.filter((r) => r.text);
	const on = !(filled.length > 0 && filled.every((r) => r[style]));
	return runs.map((r) => makeRun(r.text, { ...r, [style]: on }));
}

/** Replaces a range with plain text taking the flags of the character before it. */
export function insertText(runs: readonly TextRun[], start: number, end: number, text: string): TextRun[] {
	const [head, , tail] = sliceRuns(runs, start, end);
	const flags = head.length ? head[head.length - 1] : (tail[0] ?? {});
	return mergeRuns([...head, makeRun(text, flags), ...tail]);
}

/**
 * A proofreading correction: the replacement goes into the first run touched and the runs left
 * empty are dropped; nothing when the text no longer holds the word at that place.
 */
export function applyCorrection(runs: readonly TextRun[], c: { start: number; end: number; word: string; replacement: string }): TextRun[] | null {
	if (runsText(runs).slice(c.start, c.end) !== c.word) return null;
	const out: TextRun[] = [];
	let at = 0;
	let placed = false;
	for (const r of runs) {
		const s = at;
		const e = at + r.text.length;
		at = e;
		if (e <= c.start || s >= c.end) {
			if (r.text) out.push(r);
			continue;
		}
		const keepHead = r.text.slice(0, Math.max(0, c.start - s));
		const keepTail = r.text.slice(Math.max(0, c.end - s));
		const text = keepHead + (placed ? '' : c.replacement) + keepTail;
		placed = true;
		if (text) out.push(makeRun(text, r));
	}
	if (!placed) return null;
	return out;
}
