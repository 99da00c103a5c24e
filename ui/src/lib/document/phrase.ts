// Helpers shared by the store operations and the band commands on one phrase.
import { snapToGraphemeBoundary } from './graphemes';
import { newId } from './ids';
import { segmentRuns, splitRuns } from './runs';
import { formattingSummary, joinSegmentTexts, MIN_SEGMENT_DURATION, pauseAtTime, splitAtBoundary } from './segments';
import { timecodeWriter } from './timecode';
import type { ProjectDocument, Phrase, Segment } from './types';

export type TimecodeWriter = (seconds: number) => string;

export function withTimecodes<P extends { startTime: number; endTime: number; startTC?: string; endTC?: string }>(
	p: P,
	tc: TimecodeWriter
): P {
	const startTC = tc(p.startTime);
	const endTC = tc(p.endTime);
	if (p.startTC === startTC && p.endTC === endTC) return p;
	return { ...p, startTC, endTC };
}

/**
 * Every stored timecode text (phrases, loops, bookmarks, adaptation versions)
 * rewritten from its seconds at the document's offset and frame rate. Parts
 * already right are kept as they are, so an up-to-date document comes back
 * unchanged (the same object).
 */
export function withDocumentTimecodes(doc: ProjectDocument): ProjectDocument {
	const tc = timecodeWriter(doc);
	let changed = false;
	const each = <T>(list: T[] | undefined, fn: (x: T) => T): T[] | undefined => {
		if (!Array.isArray(list)) return list;
		let any = false;
		const out = list.map((x) => {
			const y = fn(x);
			if (y !== x) any = true;
			return y;
		});
		if (!any) return list;
		changed = true;
		return out;
	};
	const phrases = each(doc.phrases, (p) => withTimecodes(p, tc));
	const loops = each(doc.loops, (l) => withTimecodes(l, tc));
	const bookmarks = each(doc.bookmarks, (b) => {
		const s = tc(b.timecode);
		return b.timecodeString === s ? b : { ...b, timecodeString: s };
	});
	let adaptation = doc.adaptation;
	if (adaptation && Array.isArray(adaptation.versions)) {
		const before = changed;
		changed = false;
		const versions = each(adaptation.versions, (v) => {
			const vp = each(v.phrases, (p) => withTimecodes(p, tc));
			return vp === v.phrases ? v : { ...v, phrases: vp as Phrase[] };
		});
		if (changed) adaptation = { ...adaptation, versions: versions! };
		changed = changed || before;
	}
	if (!changed) return doc;
	return { ...doc, phrases: phrases!, loops: loops!, bookmarks: bookmarks!, ...(adaptation ? { adaptation } : {}) };
}

/** A segment cut in two at a text offset and a time; `runs` only where not empty. */
export function cutSegment(seg: Segment, offset: number, time: number): [Segment, Segment] {
	const text = seg.text ?? '';
	const k = snapToGraphemeBoundary(text, offset);
	const [lr, rr] = splitRuns(segmentRuns(seg), k, text.length);
	const { runs: _r, bold: _b, italic: _i, underline: _u, ...rest } = seg;
	const left: Segment = { ...rest, text: text.slice(0, k), startTime: seg.startTime, endTime: time };
	const right: Segment = { ...rest, text: text.slice(k), startTime: time, endTime: seg.endTime };
	if (lr.length > 0) left.runs = lr;
	if (rr.length > 0) right.runs = rr;
	return [left, right];
}

/**
 * The two phrases a cut makes: fresh ids, the left one ending with its last
 * segment, the right one starting with its first; texts, timecodes and
 * formatting follow their segments.
 */
export function cutIntoTwo(phrase: Phrase, left: Segment[], right: Segment[], tc: TimecodeWriter): [Phrase, Phrase] {
	const make = (segments: Segment[], start: number, end: number): Phrase => {
		const { isSelected: _s, ...rest } = phrase;
		return withTimecodes(
			{
				...rest,
				id: newId(),
				startTime: start,
				endTime: end,
				segments,
				text: joinSegmentTexts(segments),
				formatting: formattingSummary(segments, phrase.formatting)
			} as Phrase,
			tc
		);
	};
	return [
		make(left, phrase.startTime, left[left.length - 1].endTime),
		make(right, right[0].startTime, phrase.endTime)
	];
}

export type SliceOutcome =
	| { kind: 'boundary'; left: Segment[]; right: Segment[] }
	| { kind: 'inside'; left: Segment[]; right: Segment[] }
	| { kind: 'none' };

/**
 * Where a phrase is cut at time t: at the boundary or pause holding t, or
 * inside the segment that leaves 0.05 s on both sides, at the text offset
 * `offsetIn(segment index, segment)` chooses.
 */
export function sliceSegments(
	phrase: Phrase,
	t: number,
	offsetIn: (index: number, seg: Segment) => number
): SliceOutcome {
	const segs = phrase.segments ?? [];
	if (!(phrase.startTime < t && t < phrase.endTime)) return { kind: 'none' };
	const at = pauseAtTime(segs, t);
	if (at !== null) {
		const parts = splitAtBoundary(segs, at);
		if (parts) return { kind: 'boundary', ...parts };
	}
	const i = segs.findIndex(
		(s) => t >= s.startTime + MIN_SEGMENT_DURATION - 1e-9 && t <= s.endTime - MIN_SEGMENT_DURATION + 1e-9
	);
	if (i < 0) return { kind: 'none' };
	const [a, b] = cutSegment(segs[i], offsetIn(i, segs[i]), t);
	return { kind: 'inside', left: [...segs.slice(0, i), a], right: [b, ...segs.slice(i + 1)] };
}

/** Text offset inside segment i of a phrase-wide text index, clamped to that segment. */
export function segmentOffsetOfTextIndex(segments: readonly Segment[], i: number, textIndex: number): number {
	const before = segments.slice(0, i).reduce((n, s) => n + (s.text ?? '').length, 0);
	return Math.max(0, Math.min((segments[i].text ?? '').length, textIndex - before));
}
