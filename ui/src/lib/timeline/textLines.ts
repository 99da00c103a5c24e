// The in-place editor's text model: one line per segment of the phrase. Line edits become
// segments again when the editor saves.
import type { Segment } from '$lib/document/types';
import { normalizeRuns, segmentRuns } from '$lib/document/runs';

export interface Caret {
	line: number;
	offset: number;
}

export interface EditState {
	lines: string[];
	caret: Caret;
}

export function linesFromSegments(segments: readonly Segment[] | undefined, text = ''): string[] {
	if (!Array.isArray(segments) || segments.length === 0) return [text];
	return segments.map((s) => s.text ?? '');
}

/** Backspace at the start of a line joins it to the one before. */
export function backspaceAtStart(s: EditState): EditState | null {
	const { line, offset } = s.caret;
	if (offset !== 0 || line === 0) return null;
	const lines = [...s.lines];
	const prev = lines[line - 1];
	lines.splice(line - 1, 2, prev + lines[line]);
	return { lines, caret: { line: line - 1, offset: prev.length } };
}

/** Delete at the end of a line joins the next one to it. */
export function deleteAtEnd(s: EditState): EditState | null {
	const { line, offset } = s.caret;
	if (line >= s.lines.length - 1 || offset !== s.lines[line].length) return null;
	const lines = [...s.lines];
	lines.splice(line, 2, lines[line] + lines[line + 1]);
	return { lines, caret: { line, offset } };
}

/** Pasted text stays on one line: each line break, with the white space around it, becomes one space. */
export function pastedText(text: string): string {
	return text.replace(/[^\S\r\n]*[\r\n]+\s*/g, ' ');
}

/** Time of a cut at a text index of the whole phrase, strictly inside a segment, by character share. */
export function splitTimeAt(segments: readonly Segment[], index: number): number | null {
	let before = 0;
	for (const s of segments) {
		const len = (s.text ?? '').length;
		const k = index - before;
		if (k > 0 && k < len) return s.startTime + (k / len) * (s.endTime - s.startTime);
		before += len;
	}
	return null;
}

/**
 * Segments for the edited lines. Lines that kept their segment's text keep the segment (times
 * and styles); when the line count changed the phrase span is shared by character count. All
 * lines empty give one empty segment over the whole phrase.
 */
export function segmentsFromLines(lines: readonly string[], old: readonly Segment[], start: number, end: number): Segment[] {
	if (lines.every((l) => l.trim() === '')) return [{ text: '', startTime: start, endTime: end }];
	const kept = lines.filter((l) => l !== '');
	if (kept.length === old.length && kept.every((l, i) => l === old[i].text)) return old.map((s) => ({ ...s }));
	if (kept.length === old.length) return kept.map((text, i) => (text === old[i].text ? { ...old[i] } : { ...old[i], text, runs: normalizeRuns(segmentRuns(old[i]), text.length) }));
	const weights = kept.map((l) => Math.max(1, [...l].length));
	const sum = weights.reduce((a, b) => a + b, 0);
	const span = end - start;
	let t = start;
	return kept.map((text, i) => {
		const s = t;
		t = i === kept.length - 1 ? end : t + (span * weights[i]) / sum;
		return { text, startTime: s, endTime: t };
	});
}
