// The change the inspector writes for a phrase from its edited runs and timecodes, keeping the
// phrase's segments whenever the edit allows it; new times carry the segments with them, so the
// change is whole before it reaches the store (and a collaborative session's peers).
import { segmentRuns } from '../../document/runs';
import { retimeSegments } from '../../document/segments';
import type { Phrase, PhraseFormatting, Segment } from '../../document/types';
import { mergeRuns, runsText, toSegmentRuns, type TextRun } from './textRuns';

const TIME_TOLERANCE = 0.000001;

export type PhraseTextChange = {
	text: string;
	startTime: number;
	endTime: number;
	startTC: string;
	endTC: string;
	segments: Segment[];
	formatting: PhraseFormatting;
};

function segmentOf(text: string, runs: readonly TextRun[], startTime: number, endTime: number): Segment {
	const seg: Segment = { text, startTime, endTime };
	const r = toSegmentRuns(runs);
	if (r.length) seg.runs = r;
	return seg;
}

/** Cuts joined runs at the given text lengths. */
function cutByLengths(runs: readonly TextRun[], lengths: readonly number[]): TextRun[][] {
	const out: TextRun[][] = [];
	let queue = [...runs];
	for (const len of lengths) {
		const part: TextRun[] = [];
		let need = len;
		while (need > 0 && queue.length) {
			const r = queue[0];
			if (r.text.length <= need) {
				part.push(r);
				need -= r.text.length;
				queue.shift();
			} else {
				part.push({ ...r, text: r.text.slice(0, need) });
				queue[0] = { ...r, text: r.text.slice(need) };
				need = 0;
			}
		}
		out.push(part);
	}
	return out;
}

export function buildPhraseChange(
	phrase: Pick<Phrase, 'segments' | 'formatting'> & Partial<Pick<Phrase, 'startTime' | 'endTime'>>,
	edited: readonly TextRun[],
	times: { startTime: number; endTime: number; startTC: string; endTC: string }
): PhraseTextChange {
	const runs = mergeRuns(edited);
	const text = runsText(runs);
	const { startTime, endTime } = times;
	const kept = Array.isArray(phrase.segments) ? phrase.segments : [];
	const moved = typeof phrase.startTime === 'number' && typeof phrase.endTime === 'number' && (phrase.startTime !== startTime || phrase.endTime !== endTime);
	const old = moved && kept.length > 0 ? retimeSegments(kept, phrase.startTime!, phrase.endTime!, startTime, endTime) : kept;
	let segments: Segment[] | null = null;

	// Same text as the segments joined: the segments stay, the runs are cut at their boundaries.
	if (old.length > 0 && old.map((s) => s.text ?? '').join('') === text) {
		const parts = cutByLengths(runs, old.map((s) => (s.text ?? '').length));
		segments = old.map((s, i) => segmentOf(s.text ?? '', parts[i], s.startTime, s.endTime));
	}

	// One run per old single-run segment, at most one of them edited, all inside the phrase.
	if (!segments && old.length > 0 && runs.length === old.length) {
		const singleRun = old.every((s) => segmentRuns(s).length <= 1 && (segmentRuns(s).length === 0 || (segmentRuns(s)[0].start === 0 && segmentRuns(s)[0].end === (s.text ?? '').length)));
		const differing = runs.filter((r, i) => r.text !== (old[i].text ?? '')).length;
		const inside = old.every((s) => s.startTime >= startTime - TIME_TOLERANCE && s.endTime <= endTime + TIME_TOLERANCE);
		if (singleRun && differing <= 1 && inside) {
			segments = runs.map((r, i) => segmentOf(r.text, [r], old[i].startTime, old[i].endTime));
		}
	}

	// Otherwise each run becomes a segment, timed by its share of the characters.
	if (!segments) {
		if (runs.length === 0) segments = [{ text: '', startTime, endTime }];
		else {
			const total = runs.reduce((n, r) => n + r.text.length, 0);
			const span = endTime - startTime;
			let chars = 0;
			segments = runs.map((r, i) => {
				const s = startTime + (total ? (span * chars) / total : (span * i) / runs.length);
				chars += r.text.length;
				const e = i === runs.length - 1 ? endTime : startTime + (total ? (span * chars) / total : (span * (i + 1)) / runs.length);
				return segmentOf(r.text, [r], s, e);
			});
		}
	}

	const formatting: PhraseFormatting = { ...(phrase.formatting ?? {}), isBold: false, isItalic: false, hasUnderline: false };
	for (const s of segments) {
		for (const r of s.runs ?? []) {
			formatting.isBold ||= r.bold === true;
			formatting.isItalic ||= r.italic === true;
			formatting.hasUnderline ||= r.underline === true;
		}
	}
	return { text, startTime, endTime, startTC: times.startTC, endTC: times.endTC, segments, formatting };
}
