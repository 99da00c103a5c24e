// The in-place editor's rich text model: one line per segment, each a list of styled pieces with
// the segment's own times. Merging two lines joins their texts, styles and spans; saving turns
// the lines back into segments.
import type { Segment, StyledPiece, StyleName } from '$lib/document/types';
import { piecesFromRuns, runsFromPieces, segmentRuns } from '$lib/document/runs';

export interface RichLine {
	pieces: StyledPiece[];
	startTime: number;
	endTime: number;
	/** The segment the line came from (its other fields are kept on save). */
	base: Segment | null;
}

export interface Caret {
	line: number;
	offset: number;
}

export interface RichState {
	lines: RichLine[];
	caret: Caret;
}

/** A stretch of one line, in code units. */
export interface LineRange {
	line: number;
	start: number;
	end: number;
}

const plain = (text: string): StyledPiece => ({ text, bold: false, italic: false, underline: false });
const same = (a: StyledPiece, b: StyledPiece) => a.bold === b.bold && a.italic === b.italic && a.underline === b.underline;

/** Pieces without empty ones, touching pieces of equal styles joined. */
export function tidy(pieces: readonly StyledPiece[]): StyledPiece[] {
	const out: StyledPiece[] = [];
	for (const p of pieces) {
		if (!p.text) continue;
		const last = out[out.length - 1];
		if (last && same(last, p)) out[out.length - 1] = { ...last, text: last.text + p.text };
		else out.push({ text: p.text, bold: !!p.bold, italic: !!p.italic, underline: !!p.underline });
	}
	return out;
}

export const lineText = (l: Pick<RichLine, 'pieces'>): string => l.pieces.map((p) => p.text).join('');
export const joinedText = (lines: readonly RichLine[]): string => lines.map(lineText).join('');

export function linesFromSegments(segments: readonly Segment[] | undefined, text: string, start: number, end: number): RichLine[] {
	if (!Array.isArray(segments) || segments.length === 0) return [{ pieces: tidy([plain(text ?? '')]), startTime: start, endTime: end, base: null }];
	return segments.map((s) => ({ pieces: tidy(piecesFromRuns(s.text ?? '', segmentRuns(s))), startTime: s.startTime, endTime: s.endTime, base: s }));
}

/** The pieces of [a, b) of a line's pieces. */
export function slicePieces(pieces: readonly StyledPiece[], a: number, b: number): StyledPiece[] {
	const out: StyledPiece[] = [];
	let at = 0;
	for (const p of pieces) {
		const s = Math.max(a, at);
		const e = Math.min(b, at + p.text.length);
		if (e > s) out.push({ ...p, text: p.text.slice(s - at, e - at) });
		at += p.text.length;
	}
	return out;
}

function mergeLines(a: RichLine, b: RichLine): RichLine {
	return { pieces: tidy([...a.pieces, ...b.pieces]), startTime: a.startTime, endTime: b.endTime, base: a.base };
}

/** Backspace at the start of a line joins it to the one before; the caret sits at the junction. */
export function backspaceAtStart(s: RichState): RichState | null {
	const { line, offset } = s.caret;
	if (offset !== 0 || line === 0) return null;
	const lines = [...s.lines];
	const junction = lineText(lines[line - 1]).length;
	lines.splice(line - 1, 2, mergeLines(lines[line - 1], lines[line]));
	return { lines, caret: { line: line - 1, offset: junction } };
}

/** Delete at the end of a line joins the next one to it. */
export function deleteAtEnd(s: RichState): RichState | null {
	const { line, offset } = s.caret;
	if (line >= s.lines.length - 1 || offset !== lineText(s.lines[line]).length) return null;
	const lines = [...s.lines];
	lines.splice(line, 2, mergeLines(lines[line], lines[line + 1]));
	return { lines, caret: { line, offset } };
}

/** Ranges a style button acts on: the selection, or every line when nothing is selected. */
export function styleTargets(lines: readonly RichLine[], selection: LineRange | null): LineRange[] {
	if (selection && selection.end > selection.start) return [selection];
	return lines.map((l, line) => ({ line, start: 0, end: lineText(l).length }));
}

/** Whether every character of the targets has the style (false when they hold no text). */
export function hasStyle(lines: readonly RichLine[], targets: readonly LineRange[], style: StyleName): boolean {
	let any = false;
	for (const t of targets) {
		for (const p of slicePieces(lines[t.line]?.pieces ?? [], t.start, t.end)) {
			any = true;
			if (!p[style]) return false;
		}
	}
	return any;
}

/** Sets the style on the targets, or takes it off when all of them have it already. */
export function toggleStyle(lines: readonly RichLine[], targets: readonly LineRange[], style: StyleName): RichLine[] {
	const on = !hasStyle(lines, targets, style);
	const out = [...lines];
	for (const t of targets) {
		const l = out[t.line];
		if (!l) continue;
		const len = lineText(l).length;
		const mid = slicePieces(l.pieces, t.start, t.end).map((p) => ({ ...p, [style]: on }));
		out[t.line] = { ...l, pieces: tidy([...slicePieces(l.pieces, 0, t.start), ...mid, ...slicePieces(l.pieces, t.end, len)]) };
	}
	return out;
}

/** Inserts text at [start, end) of a line, in the styles of the piece it lands in. */
export function insertInLine(line: RichLine, start: number, end: number, text: string): RichLine {
	const len = lineText(line).length;
	const before = slicePieces(line.pieces, 0, start);
	const style = before[before.length - 1] ?? slicePieces(line.pieces, start, len)[0] ?? plain('');
	return { ...line, pieces: tidy([...before, { ...style, text }, ...slicePieces(line.pieces, end, len)]) };
}

/** Line and offset of a character index of the whole phrase (the end of the last line past it). */
export function locateIndex(lines: readonly RichLine[], index: number): Caret {
	let before = 0;
	for (let i = 0; i < lines.length; i++) {
		const len = lineText(lines[i]).length;
		if (index <= before + len) return { line: i, offset: Math.max(0, index - before) };
		before += len;
	}
	const last = Math.max(0, lines.length - 1);
	return { line: last, offset: lines[last] ? lineText(lines[last]).length : 0 };
}

export function indexOfCaret(lines: readonly RichLine[], c: Caret): number {
	return lines.slice(0, c.line).reduce((n, l) => n + lineText(l).length, 0) + c.offset;
}

/** The parts of [start, end) of the whole phrase's text falling in each line. */
export function rangePieces(lines: readonly RichLine[], start: number, end: number): LineRange[] {
	const out: LineRange[] = [];
	let before = 0;
	lines.forEach((l, line) => {
		const len = lineText(l).length;
		const a = Math.max(start, before);
		const b = Math.min(end, before + len);
		if (b > a) out.push({ line, start: a - before, end: b - before });
		before += len;
	});
	return out;
}

/** Replaces [start, end) of the whole text; across lines the replacement goes into the first part. */
export function replaceRange(lines: readonly RichLine[], start: number, end: number, replacement: string): RichLine[] {
	const parts = rangePieces(lines, start, end);
	if (parts.length === 0) return [...lines];
	const out = [...lines];
	parts.forEach((p, k) => {
		out[p.line] = insertInLine(out[p.line], p.start, p.end, k === 0 ? replacement : '');
	});
	return out;
}

function toSegment(l: RichLine): Segment {
	const text = lineText(l);
	const { runs: _r, bold: _b, italic: _i, underline: _u, ...rest } = l.base ?? ({} as Partial<Segment>);
	const runs = runsFromPieces(l.pieces);
	return { ...rest, text, startTime: l.startTime, endTime: l.endTime, ...(runs.length > 0 ? { runs } : {}) };
}

/** Every line as a segment, empty ones included (what each edit reports). */
export function segmentsOf(lines: readonly RichLine[]): Segment[] {
	return lines.map(toSegment);
}

/**
 * The segments to save: empty lines are dropped unless the phrase has a single segment, and
 * when nothing remains one empty segment spans the phrase.
 */
export function compactSegments(lines: readonly RichLine[], start: number, end: number): Segment[] {
	const all = segmentsOf(lines);
	const kept = all.length === 1 ? all : all.filter((s) => s.text !== '');
	if (kept.length === 0 || kept.every((s) => s.text.trim() === '')) return [{ text: '', startTime: start, endTime: end }];
	return kept;
}
