// Splitting, cutting and merging phrases and their segments.
import { checkText } from '../document/checks';
import { AdaptationError } from '../document/errors';
import { cutIntoTwo, cutSegment, sliceSegments, withTimecodes } from '../document/phrase';
import { formattingSummary, isFullyStyled, joinSegmentTexts, mergeAdjacentSegments, mergeCheck, mergePhrases as mergePhraseList, MIN_SEGMENT_DURATION, type MergeCheck } from '../document/segments';
import { fitsBand } from '../document/bandSpan';
import { timecodeWriter } from '../document/timecode';
import { selectPhrase } from './navigation';
import { ports } from './ports';
import { edit, flushCoalescedHistory, getProject, selectedSegmentBoundaryState, track } from './project';
import { totalDuration, PAST_BAND_END, findPhrase, replacePhrase, clearBoundaryOn } from './phraseOpsCommon';

export function splitPhrase(id: string, time: number, textIndex: number): number | null {
	flushCoalescedHistory();
	let splitIndex: number | null = null;
	const done = edit('Réplique divisée', (doc) => {
		const p = findPhrase(doc, id);
		if (!p || !Array.isArray(p.segments)) return null;
		const i = p.segments.findIndex((s) => s.startTime < time && time < s.endTime);
		if (i < 0) return null;
		const seg = p.segments[i];
		if (time - seg.startTime < MIN_SEGMENT_DURATION || seg.endTime - time < MIN_SEGMENT_DURATION) return null;
		const before = p.segments.slice(0, i).reduce((n, s) => n + (s.text ?? '').length, 0);
		const offset = Math.max(0, Math.min((seg.text ?? '').length, textIndex - before));
		const [a, b] = cutSegment(seg, offset, time);
		const segments = [...p.segments.slice(0, i), a, b, ...p.segments.slice(i + 1)];
		splitIndex = i;
		return replacePhrase(doc, id, { ...p, segments, text: joinSegmentTexts(segments) });
	});
	if (done) {
		clearBoundaryOn(id);
		track('editor.cue_split');
	}
	return done ? splitIndex : null;
}

function applyCut(id: string, outcome: ReturnType<typeof sliceSegments>): boolean {
	if (outcome.kind === 'none') return false;
	let leftId: string | null = null;
	const done = edit('Réplique séparée', (doc) => {
		const p = findPhrase(doc, id);
		// Both halves lie inside the phrase: a phrase on the band gives halves on the band.
		if (!p || !fitsBand(p.startTime, p.endTime, totalDuration(doc))) return null;
		const [left, right] = cutIntoTwo(p, outcome.left, outcome.right, timecodeWriter(doc));
		leftId = left.id;
		const at = doc.phrases.indexOf(p);
		return { ...doc, phrases: [...doc.phrases.slice(0, at), left, right, ...doc.phrases.slice(at + 1)] };
	});
	if (done && leftId) {
		selectPhrase(leftId);
		selectedSegmentBoundaryState.set(null);
		track('editor.phrase_sliced');
	}
	return done;
}

export function slicePhraseAtBoundary(id: string, index: number): boolean {
	flushCoalescedHistory();
	const doc = getProject();
	const p = doc ? findPhrase(doc, id) : undefined;
	if (!p || !Array.isArray(p.segments) || !(index >= 0 && index < p.segments.length - 1)) return false;
	return applyCut(id, { kind: 'boundary', left: p.segments.slice(0, index + 1), right: p.segments.slice(index + 1) });
}

export function slicePhrase(id: string, time: number): boolean {
	flushCoalescedHistory();
	const doc = getProject();
	const p = doc ? findPhrase(doc, id) : undefined;
	if (!doc || !p || !Number.isFinite(time)) return false;
	const role = doc.roles.find((r) => r.id === p.roleId);
	const outcome = sliceSegments(p, time, (_i, seg) => {
		const style = {
			italic: isFullyStyled({ segments: [seg] }, 'italic'),
			bold: isFullyStyled({ segments: [seg] }, 'bold'),
			fontSize: 64,
			fontFamily: role?.font || 'sans-serif'
		};
		const len = seg.endTime - seg.startTime;
		return ports.textMeasure.indexAtFraction(seg.text ?? '', style, len > 0 ? (time - seg.startTime) / len : 0);
	});
	return applyCut(id, outcome);
}

export function mergeSegments(id: string, index: number): boolean {
	return edit('Segments fusionnés', (doc) => {
		const p = findPhrase(doc, id);
		const segments = p && Array.isArray(p.segments) ? mergeAdjacentSegments(p.segments, index) : null;
		if (!p || !segments) return null;
		return replacePhrase(doc, id, { ...p, segments, text: joinSegmentTexts(segments) });
	});
}

export function phraseMergeEligibility(ids: readonly string[]): MergeCheck {
	const doc = getProject();
	if (!doc) return { ok: false, reason: 'Aucun projet ouvert' };
	const set = new Set(ids ?? []);
	return mergeCheck(doc.phrases.filter((p) => set.has(p.id)), doc.phrases);
}

export function mergePhrases(ids: readonly string[]): { ok: true; phraseId: string } | { ok: false; reason: string } {
	flushCoalescedHistory();
	const doc = getProject();
	if (!doc) return { ok: false, reason: 'Aucun projet ouvert' };
	const check = phraseMergeEligibility(ids);
	if (!check.ok) return check;
	const set = new Set(ids);
	const chosen = doc.phrases.filter((p) => set.has(p.id));
	const merged0 = mergePhraseList(chosen);
	const merged = withTimecodes({ ...merged0, formatting: formattingSummary(merged0.segments, merged0.formatting) }, timecodeWriter(doc));
	if (!fitsBand(merged.startTime, merged.endTime, totalDuration(doc))) return { ok: false, reason: PAST_BAND_END };
	// The band's merge refuses a result that breaks the text rules (phrases that
	// overlap each other make overlapping segments); so does this one, in its words.
	try {
		checkText([merged], doc.timeline.tracks, new Set(doc.roles.map((r) => r.id)));
	} catch (err) {
		if (err instanceof AdaptationError) return { ok: false, reason: err.message };
		throw err;
	}
	edit('Répliques fusionnées', (d) => ({
		...d,
		phrases: d.phrases.filter((p) => !set.has(p.id) || p.id === merged.id).map((p) => (p.id === merged.id ? merged : p))
	}));
	selectPhrase(merged.id);
	track('editor.phrases_merged', { count: chosen.length });
	return { ok: true, phraseId: merged.id };
}
