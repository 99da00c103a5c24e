// Gestures on the boundaries and pauses between a phrase's segments: moving a boundary, moving
// or resizing a pause, and the Alt press that cuts the phrase at a pause unless it turns into a
// drag. Each gesture records one history step at its first applied change.
import type { Phrase } from '$lib/document/types';
import { bandSelection } from '$lib/band/selection';
import {
	flushCoalescedHistory,
	getProject,
	mergeSegments,
	moveSegmentGap,
	openEditGesture,
	pushUndoSnapshot,
	readOnly,
	resizeSegmentBoundary,
	resizeSegmentEdge,
	selectPhrase,
	slicePhraseAtBoundary
} from '$lib/state/projectStore';
import { showNotice } from '$lib/shell/notices';
import { movePause, movePauseEdge } from '$lib/document/segments';
import { lockNoticeText, timelinePorts } from './ports';

export type SegmentTarget = { kind: 'boundary'; index: number } | { kind: 'gap-zone'; index: number } | { kind: 'gap-edge'; index: number; side: 'left' | 'right' };

export const ALT_DRAG_PX = 3;
export const ALT_SIDE_PX = 2;
export const EDGE_FALLBACK_PX = 6;

export interface SegmentEnv {
	pps: number;
	/** Phrase time under a pointer x of the block layer, clamped to the phrase. */
	timeAt(x: number): number;
}

const HISTORY_LABEL = { boundary: 'Limite de segment déplacée', 'gap-zone': 'Pause déplacée', 'gap-edge': 'Pause ajustée' } as const;

function current(id: string): Phrase | undefined {
	return getProject()?.phrases.find((p) => p.id === id);
}

/** Refuses the gesture with the lock notice when someone else edits the phrase. */
function lockedByOther(id: string): boolean {
	const holder = timelinePorts.locks.heldByOther(id);
	if (holder) showNotice(lockNoticeText(holder), 'info');
	return !!holder;
}

export class SegmentDrag {
	private started = false;
	private recorded = false;
	private pendingAlt: boolean;
	private side: 'left' | 'right' | null;
	private kind: SegmentTarget['kind'];
	private grabOffset = 0;
	private close: (() => void) | null = null;
	private locked = false;
	private readonly active: boolean;

	constructor(
		private readonly env: SegmentEnv,
		private readonly phraseId: string,
		private readonly target: SegmentTarget,
		private readonly startX: number,
		altKey: boolean
	) {
		const p = current(phraseId);
		this.kind = target.kind;
		this.side = target.kind === 'gap-edge' ? target.side : null;
		this.pendingAlt = altKey;
		this.active = !!p && !readOnly() && p.endTime > p.startTime && !lockedByOther(phraseId);
		if (!this.active) return;
		if (target.kind !== 'boundary') {
			bandSelection.clear();
			selectPhrase(phraseId);
		}
		if (target.kind === 'gap-zone') {
			const seg = p!.segments[target.index];
			this.grabOffset = env.timeAt(startX) - seg.endTime;
		}
		this.locked = timelinePorts.locks.acquire(phraseId);
		this.close = openEditGesture();
	}

	move(x: number): void {
		if (!this.active) return;
		const dx = x - this.startX;
		if (this.pendingAlt) {
			if (this.target.kind === 'boundary') {
				// An Alt drag on a boundary opens a pause on the side the pointer first takes.
				if (Math.abs(dx) < ALT_SIDE_PX) return;
				this.kind = 'gap-edge';
				this.side = dx < 0 ? 'left' : 'right';
			} else if (Math.abs(dx) < ALT_DRAG_PX) return;
			this.pendingAlt = false;
		}
		this.started = true;
		const t = this.env.timeAt(x);
		const p = current(this.phraseId);
		if (!p) return;
		const i = this.target.index;
		const record = () => {
			if (this.recorded) return;
			flushCoalescedHistory();
			pushUndoSnapshot(HISTORY_LABEL[this.kind]);
			this.recorded = true;
		};
		if (this.kind === 'boundary') {
			const lo = p.segments[i].startTime + 0.05;
			const hi = p.segments[i + 1].endTime - 0.05;
			const clamped = Math.min(hi, Math.max(lo, t));
			if (clamped === p.segments[i].endTime) return;
			record();
			resizeSegmentBoundary(this.phraseId, i, t, true);
		} else if (this.kind === 'gap-edge' && this.side) {
			const edge = this.side === 'left' ? p.segments[i].endTime : p.segments[i + 1].startTime;
			const time = Math.abs(t - edge) * this.env.pps <= EDGE_FALLBACK_PX ? edge : t;
			// Only a change the pause rules accept records the step.
			if (time === edge || !movePauseEdge(p.segments, i, this.side, time)) return;
			record();
			resizeSegmentEdge(this.phraseId, i, this.side, time, true);
		} else {
			const targetEnd = t - this.grabOffset;
			const delta = targetEnd - p.segments[i].endTime;
			if (delta === 0 || !movePause(p.segments, i, delta)) return;
			record();
			moveSegmentGap(this.phraseId, i, delta, { skipHistory: true });
		}
	}

	/** Release: an Alt press on a pause that never moved cuts the phrase there. */
	end(): void {
		if (this.active && this.pendingAlt && !this.started && this.target.kind !== 'boundary') slicePhraseAtBoundary(this.phraseId, this.target.index);
		this.cleanup();
	}

	cancel(): void {
		this.cleanup();
	}

	private cleanup(): void {
		if (this.locked) timelinePorts.locks.release(this.phraseId);
		this.locked = false;
		this.close?.();
		this.close = null;
	}
}

/** A double click on a boundary or pause merges the two segments. */
export function mergeAt(phraseId: string, index: number): boolean {
	if (readOnly() || lockedByOther(phraseId)) return false;
	return mergeSegments(phraseId, index);
}
