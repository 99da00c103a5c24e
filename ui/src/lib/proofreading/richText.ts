// A phrase as styled runs, and the suggestion applied to it: the replaced range takes the style of
// the first run it touches, and the phrase's segments keep their times whenever the edit allows.
import { piecesFromRuns, runsFromPieces, segmentRuns, splitRunsByLengths } from '../document/runs';
import type { Phrase, Run, Segment, StyleName } from '../document/types';

/** A stretch of text with the styles that are on (only true flags written). */
export interface StyledRun {
	text: string;
	bold?: true;
	italic?: true;
	underline?: true;
}

const TIME_TOLERANCE = 0.000001;

function styled(text: string, flags: { bold?: boolean; italic?: boolean; underline?: boolean }): StyledRun {
	const run: StyledRun = { text };
	if (flags.bold) run.bold = true;
	if (flags.italic) run.italic = true;
	if (flags.underline) run.underline = true;
	return run;
}

const hasStyle = (r: StyledRun): boolean => !!(r.bold || r.italic || r.underline);
const joined = (runs: readonly StyledRun[]): string => runs.map((r) => r.text).join('');
const asPieces = (runs: readonly StyledRun[]) => runs.map((r) => ({ text: r.text, bold: !!r.bold, italic: !!r.italic, underline: !!r.underline }));

function segmentPieces(segment: Segment): StyledRun[] {
	return piecesFromRuns(segment.text ?? '', segmentRuns(segment)).map((p) => styled(p.text, p));
}

/** One run of the text for a phrase without segments, else each segment's styled runs in turn. */
export function phraseRuns(phrase: Pick<Phrase, 'text' | 'segments'>): StyledRun[] {
	if (!Array.isArray(phrase.segments) || phrase.segments.length === 0) return [{ text: phrase.text ?? '' }];
	return phrase.segments.flatMap(segmentPieces);
}

/** Replaces [start, end) of the runs' joined text; runs left empty are dropped. */
export function replaceInRuns(runs: readonly StyledRun[], start: number, end: number, text: string): StyledRun[] {
	const out: StyledRun[] = [];
	let at = 0;
	let placed = false;
	for (const run of runs) {
		const s = at;
		const e = at + run.text.length;
		at = e;
		const overlaps = start < end ? s < end && e > start : !placed && start >= s && start <= e;
		if (!overlaps) {
			if (run.text) out.push(run);
			continue;
		}
		const before = run.text.slice(0, Math.max(0, start - s));
		const after = end - s >= run.text.length ? '' : run.text.slice(Math.max(0, end - s));
		const piece = before + (placed ? '' : text) + after;
		placed = true;
		if (piece) out.push(styled(piece, run));
	}
	return out;
}

/**
 * The edited runs keep the old segments' times: as many non-empty runs as old segments, each old
 * segment a single styled run, and at most one text changed.
 */
export function keepsSegmentTiming(runs: readonly StyledRun[], oldSegments: readonly Segment[] | null | undefined): boolean {
	const old = oldSegments ?? [];
	const filled = runs.filter((r) => r.text);
	if (filled.length === 0 || filled.length !== old.length) return false;
	if (!old.every((s) => segmentPieces(s).length === 1)) return false;
	return filled.filter((r, i) => r.text !== (old[i].text ?? '')).length <= 1;
}

export function formattingOfSegments(segments: readonly Segment[]): { hasUnderline: boolean; isItalic: boolean; isBold: boolean } {
	const f = { hasUnderline: false, isItalic: false, isBold: false };
	for (const s of segments) {
		for (const r of segmentRuns(s)) {
			f.isBold ||= r.bold === true;
			f.isItalic ||= r.italic === true;
			f.hasUnderline ||= r.underline === true;
		}
	}
	return f;
}

function withRuns(base: Segment, runs: readonly Run[]): Segment {
	const { runs: _old, bold: _b, italic: _i, underline: _u, ...rest } = base;
	const seg: Segment = { ...rest };
	if (runs.length) seg.runs = [...runs];
	return seg;
}

function runSegment(run: StyledRun, startTime: number, endTime: number): Segment {
	const seg: Segment = { text: run.text, startTime, endTime };
	if (hasStyle(run)) seg.runs = runsFromPieces(asPieces([run]));
	return seg;
}

export interface RebuiltPhrase {
	text: string;
	startTime: number;
	endTime: number;
	startTC: string;
	endTC: string;
	segments: Segment[];
	formatting: { hasUnderline: boolean; isItalic: boolean; isBold: boolean };
}

export function rebuildPhraseFromRuns(
	runs: readonly StyledRun[],
	startTime: number,
	endTime: number,
	startTC: string,
	endTC: string,
	oldSegments: readonly Segment[] | null | undefined
): RebuiltPhrase {
	const text = joined(runs);
	const old = oldSegments ?? [];
	let segments: Segment[];
	if (old.length > 0 && old.map((s) => s.text ?? '').join('') === text) {
		// Same text: the segments stay, the styles are cut at their boundaries.
		const parts = splitRunsByLengths(runsFromPieces(asPieces(runs)), old.map((s) => (s.text ?? '').length));
		segments = old.map((s, i) => withRuns(s, parts[i]));
	} else if (
		keepsSegmentTiming(runs, old) &&
		old.every((s) => s.startTime >= startTime - TIME_TOLERANCE && s.endTime <= endTime + TIME_TOLERANCE)
	) {
		segments = runs.filter((r) => r.text).map((r, i) => runSegment(r, old[i].startTime, old[i].endTime));
	} else {
		// Each run a segment, timed by its share of the characters.
		const filled = runs.filter((r) => r.text);
		const total = filled.reduce((n, r) => n + r.text.length, 0);
		const span = Math.max(endTime - startTime, 0);
		let chars = 0;
		segments = filled.map((r, i) => {
			const s = startTime + (total ? (span * chars) / total : 0);
			chars += r.text.length;
			const e = i === filled.length - 1 ? endTime : startTime + (total ? (span * chars) / total : 0);
			return runSegment(r, s, e);
		});
	}
	return { text, startTime, endTime, startTC, endTC, segments, formatting: formattingOfSegments(segments) };
}

/** Sets the style on every run, or clears it when every non-empty run already has it. */
export function toggleRunFormat(phrase: Pick<Phrase, 'text' | 'segments'>, flag: StyleName): StyledRun[] {
	const runs = phraseRuns(phrase);
	const filled = runs.filter((r) => r.text);
	const on = !(filled.length > 0 && filled.every((r) => r[flag]));
	return runs.map((r) => styled(r.text, { ...r, [flag]: on }));
}
