// Character styles inside a segment's text, kept as runs: offsets in UTF-16
// code units with only the true style flags written.
import type { Run, Segment, StyledPiece, StyleFlags, StyleName } from './types';


function flagsOf(r: { bold?: unknown; italic?: unknown; underline?: unknown }): StyleFlags {
	return { bold: r.bold === true, italic: r.italic === true, underline: r.underline === true };
}

function hasStyle(f: StyleFlags): boolean {
	return f.bold || f.italic || f.underline;
}

function sameFlags(a: StyleFlags, b: StyleFlags): boolean {
	return a.bold === b.bold && a.italic === b.italic && a.underline === b.underline;
}

function makeRun(start: number, end: number, f: StyleFlags): Run {
	const run: Run = { start, end };
	if (f.bold) run.bold = true;
	if (f.italic) run.italic = true;
	if (f.underline) run.underline = true;
	return run;
}

/**
 * Normal form of runs over a text of `length` code units: clamped, sorted,
 * without overlaps or unstyled runs, and no two touching runs with the same
 * styles.
 */
export function normalizeRuns(runs: readonly Run[] | null | undefined, length: number): Run[] {
	if (!runs || runs.length === 0) return [];
	const L = Math.max(0, length);
	const kept: Array<{ s: number; e: number; f: StyleFlags }> = [];
	for (const r of runs) {
		if (!r) continue;
		const a = Number(r.start);
		const b = Number(r.end);
		if (!Number.isFinite(a) || !Number.isFinite(b)) continue;
		const s = Math.max(0, Math.min(L, Math.min(a, b)));
		const e = Math.max(0, Math.min(L, Math.max(a, b)));
		const f = flagsOf(r);
		if (e > s && hasStyle(f)) kept.push({ s, e, f });
	}
	if (kept.length === 0) return [];
	// One sweep over the run edges, counting for each style the runs open at
	// each point: linear after the sort, however many runs overlap.
	const edges: Array<{ at: number; delta: 1 | -1; f: StyleFlags }> = [];
	for (const k of kept) {
		edges.push({ at: k.s, delta: 1, f: k.f }, { at: k.e, delta: -1, f: k.f });
	}
	edges.sort((x, y) => x.at - y.at);
	const out: Run[] = [];
	let last: { run: Run; f: StyleFlags } | null = null;
	let bold = 0;
	let italic = 0;
	let underline = 0;
	let i = 0;
	while (i < edges.length) {
		const a = edges[i].at;
		for (; i < edges.length && edges[i].at === a; i++) {
			const { delta, f } = edges[i];
			if (f.bold) bold += delta;
			if (f.italic) italic += delta;
			if (f.underline) underline += delta;
		}
		if (i >= edges.length) break;
		const b = edges[i].at;
		const f: StyleFlags = { bold: bold > 0, italic: italic > 0, underline: underline > 0 };
		if (!hasStyle(f)) continue;
		if (last && last.run.end === a && sameFlags(last.f, f)) {
			last.run.end = b;
			continue;
		}
		const run = makeRun(a, b, f);
		out.push(run);
		last = { run, f };
	}
	return out;
}

/** A segment's runs in normal form, from `runs` or from the old whole-segment flags. */
export function segmentRuns(segment: Pick<Segment, 'text' | 'runs' | 'bold' | 'italic' | 'underline'>): Run[] {
	const text = typeof segment.text === 'string' ? segment.text : '';
	if (Array.isArray(segment.runs) && segment.runs.length > 0) return normalizeRuns(segment.runs, text.length);
	const f = flagsOf(segment);
	if (text.length > 0 && hasStyle(f)) return [makeRun(0, text.length, f)];
	return [];
}

/** The pieces covering the whole text, unstyled stretches included (none for an empty text). */
export function piecesFromRuns(text: string, runs: readonly Run[] | null | undefined): StyledPiece[] {
	const norm = normalizeRuns(runs, text.length);
	const pieces: StyledPiece[] = [];
	let at = 0;
	for (const r of norm) {
		if (r.start > at) pieces.push({ text: text.slice(at, r.start), bold: false, italic: false, underline: false });
		pieces.push({ text: text.slice(r.start, r.end), ...flagsOf(r) });
		at = r.end;
	}
	if (at < text.length) pieces.push({ text: text.slice(at), bold: false, italic: false, underline: false });
	return pieces;
}

/** Runs in normal form over the concatenation of the pieces. */
export function runsFromPieces(pieces: readonly StyledPiece[]): Run[] {
	const raw: Run[] = [];
	let at = 0;
	for (const p of pieces) {
		const len = p.text.length;
		const f = flagsOf(p);
		if (len > 0 && hasStyle(f)) raw.push(makeRun(at, at + len, f));
		at += len;
	}
	return normalizeRuns(raw, at);
}

export function textFromPieces(pieces: readonly StyledPiece[]): { text: string; runs: Run[] } {
	return { text: pieces.map((p) => p.text).join(''), runs: runsFromPieces(pieces) };
}

/** Cuts runs at offset k: [runs before k, runs after k rebased on 0]. */
export function splitRuns(runs: readonly Run[] | null | undefined, offset: number, length: number): [Run[], Run[]] {
	const L = Math.max(0, length);
	const k = Math.max(0, Math.min(L, offset));
	const norm = normalizeRuns(runs, L);
	const left: Run[] = [];
	const right: Run[] = [];
	for (const r of norm) {
		const f = flagsOf(r);
		if (r.start < k) left.push(makeRun(r.start, Math.min(r.end, k), f));
		if (r.end > k) right.push(makeRun(Math.max(r.start, k) - k, r.end - k, f));
	}
	return [normalizeRuns(left, k), normalizeRuns(right, L - k)];
}

/** Runs of the concatenated text; touching runs with the same styles fuse. */
export function joinRuns(
	left: readonly Run[] | null | undefined,
	leftLength: number,
	right: readonly Run[] | null | undefined,
	rightLength: number
): Run[] {
	const shifted = (right ?? []).map((r) => ({ ...r, start: r.start + leftLength, end: r.end + leftLength }));
	return normalizeRuns([...normalizeRuns(left, leftLength), ...shifted], leftLength + rightLength);
}

/** One run list per consecutive part of the given lengths, each rebased on its part. */
export function splitRunsByLengths(runs: readonly Run[] | null | undefined, lengths: readonly number[]): Run[][] {
	const total = lengths.reduce((a, b) => a + Math.max(0, b), 0);
	const norm = normalizeRuns(runs, total);
	const out: Run[][] = [];
	let at = 0;
	for (const raw of lengths) {
		const len = Math.max(0, raw);
		const part: Run[] = [];
		for (const r of norm) {
			const s = Math.max(r.start, at);
			const e = Math.min(r.end, at + len);
			if (e > s) part.push(makeRun(s - at, e - at, flagsOf(r)));
		}
		out.push(normalizeRuns(part, len));
		at += len;
	}
	return out;
}

/**
 * Collapses white space across pieces: each stretch becomes one space, no
 * doubled space across a piece border, optional trims at both ends.
 */
export function collapseSpaces(pieces: readonly StyledPiece[], trimStart: boolean, trimEnd: boolean): StyledPiece[] {
	const out: StyledPiece[] = [];
	for (const p of pieces) {
		let text = p.text.replace(/\s+/g, ' ');
		const prev = out[out.length - 1];
		if (text.startsWith(' ') && ((prev && prev.text.endsWith(' ')) || (trimStart && out.length === 0))) {
			text = text.slice(1);
		}
		if (text.length === 0) continue;
		out.push({ ...p, text });
	}
	if (trimEnd && out.length > 0) {
		const last = out[out.length - 1];
		if (last.text.endsWith(' ')) {
			const text = last.text.slice(0, -1);
			if (text.length === 0) out.pop();
			else out[out.length - 1] = { ...last, text };
		}
	}
	return out;
}

/**
 * Replaces `[offset, offset + length)` of a styled text by `replacement`.
 * The replacement takes the styles of the first piece the replaced range
 * touches; pieces left empty disappear.
 */
export function replaceInPieces(
	pieces: readonly StyledPiece[],
	offset: number,
	length: number,
	replacement: string
): StyledPiece[] {
	const end = offset + Math.max(0, length);
	let style: StyleFlags | null = null;
	let at = 0;
	for (const p of pieces) {
		const pEnd = at + p.text.length;
		const touches = length > 0 ? offset < pEnd && end > at : offset >= at && offset <= pEnd;
		if (touches) {
			style = flagsOf(p);
			break;
		}
		at = pEnd;
	}
	style ??= { bold: false, italic: false, underline: false };
	const out: StyledPiece[] = [];
	let inserted = false;
	at = 0;
	for (const p of pieces) {
		const pStart = at;
		const pEnd = at + p.text.length;
		at = pEnd;
		const clamp = (k: number) => Math.max(0, Math.min(p.text.length, k));
		const before = p.text.slice(0, clamp(offset - pStart));
		const after = p.text.slice(clamp(end - pStart));
		if (before.length > 0) out.push({ ...p, text: before });
		if (!inserted && offset >= pStart && offset <= pEnd) {
			if (replacement.length > 0) out.push({ text: replacement, ...style });
			inserted = true;
		}
		if (after.length > 0) out.push({ ...p, text: after });
	}
	if (!inserted && replacement.length > 0) out.push({ text: replacement, ...style });
	return out;
}

// Names the import and proofreading code uses for the same primitives.
export { piecesFromRuns as segmentStyledRuns, segmentRuns as segmentRanges, textFromPieces as joinStyledRuns, splitRunsByLengths as splitRangesBySegments };
