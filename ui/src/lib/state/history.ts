// Bounded undo history: two stacks of labelled snapshots with the label of
// the present state between them. It never looks inside a snapshot. The
// stacks are replaced, never changed in place, so subscribers always see a
// consistent state.
import { derived, get, writable, type Readable } from 'svelte/store';

export const INITIAL_HISTORY_LABEL = 'État initial';
const DEFAULT_HISTORY_SIZE = 50;

export interface HistoryStep<S = unknown> {
	snapshot: S;
	label: string;
}

export interface HistoryState<S = unknown> {
	past: HistoryStep<S>[];
	future: HistoryStep<S>[];
	presentLabel: string;
	maxSize: number;
}

export interface HistoryEntry {
	label: string;
	index: number;
	state: 'past' | 'present' | 'future';
}

export interface HistoryTimeline {
	entries: HistoryEntry[];
	currentIndex: number;
}

export const historyState = writable<HistoryState>({
	past: [],
	future: [],
	presentLabel: INITIAL_HISTORY_LABEL,
	maxSize: DEFAULT_HISTORY_SIZE
});

export const canUndo: Readable<boolean> = derived(historyState, (h) => h.past.length > 0);
export const canRedo: Readable<boolean> = derived(historyState, (h) => h.future.length > 0);

function buildHistoryTimeline(h: HistoryState): HistoryTimeline {
	const entries: HistoryEntry[] = h.past.map((s, i) => ({ label: s.label, index: i, state: 'past' }));
	entries.push({ label: h.presentLabel, index: h.past.length, state: 'present' });
	for (let k = h.future.length - 1; k >= 0; k--) {
		entries.push({ label: h.future[k].label, index: entries.length, state: 'future' });
	}
	return { entries, currentIndex: h.past.length };
}

export const historyTimeline: Readable<HistoryTimeline> = derived(historyState, buildHistoryTimeline);

// Group state: plain module variables, not a store.
let depth = 0;
let recorded = false;
let groupLabel: string | null = null;

function record<S>(snapshot: S, label: string): void {
	historyState.update((h) => {
		let past = [...h.past, { snapshot, label: h.presentLabel }];
		if (past.length > h.maxSize) past = past.slice(past.length - h.maxSize);
		return { ...h, past, future: [], presentLabel: label };
	});
}

/** Records the state before a change; inside a group only its first call records. */
export function pushHistory<S>(snapshot: S, label: string): void {
	if (depth > 0) {
		if (recorded) return;
		recorded = true;
		record(snapshot, groupLabel ?? label);
		return;
	}
	record(snapshot, label);
}

/** Records at once, even inside a group (coalesced steps ending on a timer). */
export function pushHistoryUngrouped<S>(snapshot: S, label: string): void {
	record(snapshot, label);
}

export function takeUndo<S>(current: S): S | undefined {
	const h = get(historyState);
	if (h.past.length === 0) return undefined;
	const step = h.past[h.past.length - 1];
	historyState.set({
		...h,
		past: h.past.slice(0, -1),
		future: [...h.future, { snapshot: current, label: h.presentLabel }],
		presentLabel: step.label
	});
	return step.snapshot as S;
}

export function takeRedo<S>(current: S): S | undefined {
	const h = get(historyState);
	if (h.future.length === 0) return undefined;
	const step = h.future[h.future.length - 1];
	historyState.set({
		...h,
		past: [...h.past, { snapshot: current, label: h.presentLabel }],
		future: h.future.slice(0, -1),
		presentLabel: step.label
	});
	return step.snapshot as S;
}

export function resetHistory(presentLabel: string = INITIAL_HISTORY_LABEL): void {
	historyState.update((h) => ({ past: [], future: [], presentLabel, maxSize: h.maxSize }));
}

export function setHistoryMaxSize(n: number): void {
	const maxSize = Math.max(1, Number.isFinite(n) ? Math.floor(n) : DEFAULT_HISTORY_SIZE);
	historyState.update((h) => ({
		...h,
		maxSize,
		past: h.past.length > maxSize ? h.past.slice(h.past.length - maxSize) : h.past
	}));
}

export function beginHistoryGroup(label?: string | null): void {
	if (depth === 0) {
		recorded = false;
		groupLabel = label ?? null;
	}
	depth++;
}

export function endHistoryGroup(): void {
	if (depth > 0) depth--;
	if (depth === 0) {
		recorded = false;
		groupLabel = null;
	}
}

export function resetHistoryGroup(): void {
	depth = 0;
	recorded = false;
	groupLabel = null;
}
