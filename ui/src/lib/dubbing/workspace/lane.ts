// The takes lane: which circled takes it shows, how they pack into rows, and what a pointer
// press and drag on it does.
import type { Phrase, ProjectDocument, ProjectDubbing, Take } from '../../document/types';
import { audibleSpan } from '../recording/takeRules';

/** The circled take of a phrase, when it still exists. */
function selectedTakeOf(dubbing: ProjectDubbing | null | undefined, phraseId: string): Take | null {
	const id = dubbing?.selectedTakeByPhrase?.[phraseId];
	return (id && dubbing?.takes.find((t) => t.id === id)) || null;
}

const ROW_HEIGHT = 36;
export const ROW_GAP = 2;
const MIN_LANE_HEIGHT = 40;
const EDGE_PX = 6;
const CLICK_PX = 3;

export interface LaneItem {
	take: Take;
	/** Index in the queue; −1 for a take whose phrase is gone. */
	index: number;
	start: number;
	end: number;
	row: number;
}

export interface LanePacking {
	items: LaneItem[];
	rows: number;
	height: number;
	rowHeight: number;
}

/** The circled take of each queue phrase, then the circled takes of phrases that no longer exist. */
export function laneTakes(doc: Pick<ProjectDocument, 'phrases' | 'dubbing'>, queue: readonly Phrase[]): { take: Take; index: number }[] {
	const out: { take: Take; index: number }[] = [];
	queue.forEach((p, index) => {
		const take = selectedTakeOf(doc.dubbing, p.id);
		if (take) out.push({ take, index });
	});
	const existing = new Set(doc.phrases.map((p) => p.id));
	for (const [phraseId, takeId] of Object.entries(doc.dubbing?.selectedTakeByPhrase ?? {})) {
		if (existing.has(phraseId)) continue;
		const take = doc.dubbing?.takes.find((t) => t.id === takeId);
		if (take) out.push({ take, index: -1 });
	}
	return out;
}

/** Greedy packing by audible start; a take may begin a millisecond before the row's last end. */
export function packLane(entries: readonly { take: Take; index: number }[]): LanePacking {
	const placed = entries.map((e) => ({ ...e, ...audibleSpan(e.take), row: 0 })).sort((a, b) => a.start - b.start);
	const rowEnds: number[] = [];
	for (const item of placed) {
		let row = rowEnds.findIndex((end) => end <= item.start + 0.001);
		if (row < 0) row = rowEnds.push(item.end) - 1;
		else rowEnds[row] = item.end;
		item.row = row;
	}
	const rows = Math.max(1, rowEnds.length);
	const height = Math.max(MIN_LANE_HEIGHT, rows * ROW_HEIGHT + (rows - 1) * ROW_GAP);
	return { items: placed, rows, height, rowHeight: rows === 1 ? height : ROW_HEIGHT };
}

export type LaneGrip = 'trim-start' | 'trim-end' | 'move';

/** What a press at x (lane pixels) on an item grabs, or null outside it. */
export function gripAt(x: number, item: Pick<LaneItem, 'start' | 'end'>, pps: number, scroll: number): LaneGrip | null {
	const left = item.start * pps - scroll;
	const right = left + Math.max(2, (item.end - item.start) * pps);
	if (Math.abs(x - left) <= EDGE_PX) return 'trim-start';
	if (Math.abs(x - right) <= EDGE_PX) return 'trim-end';
	return x > left && x < right ? 'move' : null;
}

function clampTrim(duration: number, start: number, end: number): { trimStart: number; trimEnd: number } {
	const d = Number.isFinite(duration) ? duration : 0;
	const trimStart = Math.min(Math.max(0, start), Math.max(0, d - 0.05));
	const room = Math.max(0, d - trimStart - 0.05);
	return { trimStart, trimEnd: Math.min(Math.max(0, end), room < 1e-9 ? 0 : room) };
}

export type DragOutcome =
	| { kind: 'select'; index: number }
	| { kind: 'offset'; takeId: string; offset: number }
	| { kind: 'trim'; takeId: string; trimStart: number; trimEnd: number }
	| { kind: 'none' };

/**
 * What a drag of `dx` pixels with a grip ends in: under 3 px a click (a moved take's phrase becomes
 * current), else the new offset or trims, clamped as the store clamps them.
 */
export function dragOutcome(item: Pick<LaneItem, 'take' | 'index'>, grip: LaneGrip, dx: number, pps: number): DragOutcome {
	const t = item.take;
	if (Math.abs(dx) < CLICK_PX) return grip === 'move' && item.index >= 0 ? { kind: 'select', index: item.index } : { kind: 'none' };
	const delta = dx / pps;
	if (grip === 'move') return { kind: 'offset', takeId: t.id, offset: t.offset + delta };
	const s = t.trimStart ?? 0;
	const e = t.trimEnd ?? 0;
	const trims = grip === 'trim-start' ? clampTrim(t.duration, s + delta, e) : clampTrim(t.duration, s, e - delta);
	return { kind: 'trim', takeId: t.id, ...trims };
}

/** A take as it is drawn while dragged: the outcome applied to a copy. */
export function draggedTake(take: Take, outcome: DragOutcome): Take {
	if (outcome.kind === 'offset') return { ...take, offset: outcome.offset };
	if (outcome.kind === 'trim') return { ...take, trimStart: outcome.trimStart, trimEnd: outcome.trimEnd };
	return take;
}
