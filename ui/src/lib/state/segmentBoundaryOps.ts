// Edits of the boundaries and pauses between a phrase's segments, and the selected boundary.
import { get } from 'svelte/store';
import { closePause, defaultPauseWidth, MIN_SEGMENT_DURATION, movePause, movePauseEdge, openPause, pauseAfter } from '../document/segments';
import type { ProjectDocument, Segment } from '../document/types';
import { edit, getProject, selectedSegmentBoundaryState, track, type EditOptions } from './project';
import { type CoalesceOption, findPhrase, replacePhrase } from './phraseOpsCommon';
import { mergeSegments } from './phraseCutOps';

function editSegments(
	label: string,
	id: string,
	fn: (segments: Segment[], doc: ProjectDocument) => Segment[] | null,
	options: EditOptions = {}
): boolean {
	return edit(
		label,
		(doc) => {
			const p = findPhrase(doc, id);
			if (!p || !Array.isArray(p.segments)) return null;
			const segments = fn(p.segments, doc);
			if (!segments) return null;
			return replacePhrase(doc, id, { ...p, segments });
		},
		options
	);
}

export function resizeSegmentBoundary(id: string, index: number, time: number, skipHistory = false): boolean {
	return editSegments(
		'Limite de segment déplacée',
		id,
		(segs) => {
			if (!(index >= 0 && index < segs.length - 1) || !Number.isFinite(time)) return null;
			const lo = segs[index].startTime + MIN_SEGMENT_DURATION;
			const hi = segs[index + 1].endTime - MIN_SEGMENT_DURATION;
			if (hi < lo) return null;
			const t = Math.min(hi, Math.max(lo, time));
			if (t === segs[index].endTime && t === segs[index + 1].startTime) return null;
			return segs.map((s, k) => (k === index ? { ...s, endTime: t } : k === index + 1 ? { ...s, startTime: t } : s));
		},
		{ skipHistory }
	);
}

export function moveSegmentBoundary(id: string, index: number, shift: number, options: CoalesceOption = {}): boolean {
	const doc = getProject();
	const p = doc ? findPhrase(doc, id) : undefined;
	if (!p || !Array.isArray(p.segments) || !(index >= 0 && index < p.segments.length - 1)) return false;
	if (pauseAfter(p.segments, index)) return moveSegmentGap(id, index, shift, options);
	return editSegments(
		'Limite de segment déplacée',
		id,
		(segs) => {
			const lo = segs[index].startTime + MIN_SEGMENT_DURATION;
			const hi = segs[index + 1].endTime - MIN_SEGMENT_DURATION;
			if (hi < lo || !Number.isFinite(shift)) return null;
			const t = Math.min(hi, Math.max(lo, segs[index].endTime + shift));
			if (t === segs[index].endTime && t === segs[index + 1].startTime) return null;
			return segs.map((s, k) => (k === index ? { ...s, endTime: t } : k === index + 1 ? { ...s, startTime: t } : s));
		},
		{ coalesce: options.coalesce, coalesceKey: `move-boundary-${id}-${index}` }
	);
}

export function resizeSegmentEdge(id: string, index: number, side: 'left' | 'right', time: number, skipHistory = false): boolean {
	return editSegments('Pause ajustée', id, (segs) => movePauseEdge(segs, index, side, time), { skipHistory });
}

export function nudgeSegmentGapEdge(
	id: string,
	index: number,
	side: 'left' | 'right',
	shift: number,
	options: CoalesceOption = {}
): boolean {
	return editSegments(
		'Pause ajustée',
		id,
		(segs) => {
			if (!(index >= 0 && index < segs.length - 1)) return null;
			const current = side === 'left' ? segs[index].endTime : segs[index + 1].startTime;
			return movePauseEdge(segs, index, side, current + shift);
		},
		{ coalesce: options.coalesce, coalesceKey: `gap-edge-${id}-${index}-${side}` }
	);
}

export function moveSegmentGap(
	id: string,
	index: number,
	shift: number,
	options: { coalesce?: boolean; skipHistory?: boolean } = {}
): boolean {
	return editSegments('Pause déplacée', id, (segs) => movePause(segs, index, shift), {
		coalesce: options.coalesce,
		coalesceKey: `move-gap-${id}-${index}`,
		skipHistory: options.skipHistory
	});
}

export function insertSegmentGap(id: string, index: number): boolean {
	const done = editSegments('Pause insérée', id, (segs, doc) =>
		openPause(segs, index, defaultPauseWidth(doc.video?.source?.fps))
	);
	if (done) track('editor.gap_inserted');
	return done;
}

export function closeSegmentGap(id: string, index: number): boolean {
	const done = editSegments('Pause fermée', id, (segs) => closePause(segs, index));
	if (done) track('editor.gap_closed');
	return done;
}

export function selectSegmentBoundary(id: string, index: number): boolean {
	const doc = getProject();
	const p = doc ? findPhrase(doc, id) : undefined;
	if (!p || !Array.isArray(p.segments) || !(index >= 0 && index <= p.segments.length - 2)) return false;
	selectedSegmentBoundaryState.set({ phraseId: id, index });
	return true;
}

function stepBoundary(direction: 1 | -1): boolean {
	const doc = getProject();
	const id = doc?.timeline.selectedPhraseId;
	const p = doc && id ? findPhrase(doc, id) : undefined;
	if (!p || !Array.isArray(p.segments) || p.segments.length < 2) return false;
	const count = p.segments.length - 1;
	const sel = get(selectedSegmentBoundaryState);
	let index: number;
	if (!sel || sel.phraseId !== p.id) index = direction > 0 ? 0 : count - 1;
	else index = (((sel.index + direction) % count) + count) % count;
	selectedSegmentBoundaryState.set({ phraseId: p.id, index });
	return true;
}

export function selectNextSegmentBoundary(): boolean {
	return stepBoundary(1);
}

export function selectPrevSegmentBoundary(): boolean {
	return stepBoundary(-1);
}

export function clearSegmentBoundarySelection(): void {
	selectedSegmentBoundaryState.set(null);
}

export function mergeSelectedSegmentBoundary(): boolean {
	const sel = get(selectedSegmentBoundaryState);
	if (!sel) return false;
	const done = mergeSegments(sel.phraseId, sel.index);
	selectedSegmentBoundaryState.set(null);
	return done;
}
