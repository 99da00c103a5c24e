// The one path every edit takes: history steps, bursts folded into one step, and the guards
// (gestures, the time shift, pending flushers) that hold undo and redo back.
import { get } from 'svelte/store';
import { nowIso } from '../document/ids';
import type { Loop, ProjectDocument } from '../document/types';
import { pushHistory, pushHistoryUngrouped } from './history';
import { ports } from './ports';
import { errorText } from '../text';
import { currentProject, isDirty, activeLoop } from './projectStores';
import { type HistorySnapshot, snapshotOf } from './historySnapshots';

// ---------------------------------------------------------------- core edit path

export function getProject(): ProjectDocument | null {
	return get(currentProject);
}

export function stamp(doc: ProjectDocument): ProjectDocument {
	return { ...doc, metadata: { ...doc.metadata, updatedAt: nowIso() } };
}

export function readOnly(): boolean {
	try {
		return ports.collaboration.isReadOnly();
	} catch {
		return false;
	}
}

/** Replaces the document without history, dirty mark or stamp (view state). */
export function writeView(fn: (doc: ProjectDocument) => ProjectDocument | null | undefined): boolean {
	const doc = getProject();
	if (!doc) return false;
	const next = fn(doc);
	if (!next || next === doc) return false;
	currentProject.set(next);
	return true;
}

/** One undoable step: flush the pending burst, push the state before, write the new one. */
export function commitStep(before: ProjectDocument, next: ProjectDocument, label: string): void {
	flushCoalescedHistory();
	pushHistory(snapshotOf(before), label);
	currentProject.set(stamp(next));
	isDirty.set(true);
}

export interface EditOptions {
	coalesce?: boolean;
	coalesceKey?: string;
	skipHistory?: boolean;
}

/**
 * The common rules of an edit: nothing without a project or when the change
 * changes nothing; otherwise one history step (or a share of the pending
 * burst), `updatedAt` now and the project marked as modified.
 */
export function edit(
	label: string,
	fn: (doc: ProjectDocument) => ProjectDocument | null | undefined,
	options: EditOptions = {}
): boolean {
	const doc = getProject();
	if (!doc) return false;
	const next = fn(doc);
	if (!next || next === doc) return false;
	if (options.coalesce && options.coalesceKey) {
		coalesceHistoryEntry(options.coalesceKey, label);
		currentProject.set(stamp(next));
		isDirty.set(true);
	} else if (options.skipHistory) {
		currentProject.set(stamp(next));
		isDirty.set(true);
	} else {
		commitStep(doc, next, label);
	}
	return true;
}

// ---------------------------------------------------------------- coalesced steps

export const COALESCE_DELAY_MS = 500;

interface PendingStep {
	key: string;
	label: string;
	projectId: string;
	snapshotBefore: HistorySnapshot;
	timer: ReturnType<typeof setTimeout> | null;
}

let pending: PendingStep | null = null;

function armTimer(step: PendingStep): void {
	if (step.timer) clearTimeout(step.timer);
	step.timer = setTimeout(() => {
		if (pending === step) flushCoalescedHistory();
	}, COALESCE_DELAY_MS);
}

export function coalesceHistoryEntry(key: string, label: string): void {
	if (pending && pending.key === key) {
		armTimer(pending);
		return;
	}
	flushCoalescedHistory();
	const doc = getProject();
	if (!doc) return;
	pending = { key, label, projectId: doc.metadata.id, snapshotBefore: snapshotOf(doc), timer: null };
	armTimer(pending);
}

export function flushCoalescedHistory(): void {
	const step = pending;
	if (!step) return;
	pending = null;
	if (step.timer) clearTimeout(step.timer);
	const doc = getProject();
	if (!doc || doc.metadata.id !== step.projectId) return;
	pushHistoryUngrouped(step.snapshotBefore, step.label);
	if (step.key.startsWith('resize-start-') || step.key.startsWith('resize-end-')) {
		track('editor.cue_resized', { handle: step.key.startsWith('resize-start-') ? 'start' : 'end' });
	}
}

export function discardCoalescedHistory(): void {
	if (pending?.timer) clearTimeout(pending.timer);
	pending = null;
}

export function hasPendingCoalescedStep(): boolean {
	return pending !== null;
}

export function pushUndoSnapshot(label = 'Modification'): void {
	flushCoalescedHistory();
	const doc = getProject();
	if (!doc) return;
	pushHistory(snapshotOf(doc), label);
}

// ---------------------------------------------------------------- guards

let gestureDepth = 0;
// Gestures opened before a project was loaded close without effect on the new one.
let gestureGeneration = 0;

export function openEditGesture(): () => void {
	const generation = gestureGeneration;
	gestureDepth++;
	let open = true;
	return () => {
		if (!open) return;
		open = false;
		if (generation === gestureGeneration) gestureDepth = Math.max(0, gestureDepth - 1);
	};
}

export function discardEditGestures(): void {
	gestureDepth = 0;
	gestureGeneration++;
}

export function editGestureOpen(): boolean {
	return gestureDepth > 0;
}

const flushers = new Set<() => void>();

export function registerPendingEditFlusher(fn: () => void): () => void {
	const entry = () => fn();
	flushers.add(entry);
	return () => {
		flushers.delete(entry);
	};
}

let timeShiftOpen = false;
let timeShiftDiscarder: (() => void) | null = null;

/** Set by the band time shift while it runs (undo and redo wait for it). */
export function setTimeShiftOpen(open: boolean): void {
	timeShiftOpen = open;
}

/** The band time shift's way to drop a shift in progress when another document is installed. */
export function setTimeShiftDiscarder(fn: (() => void) | null): void {
	timeShiftDiscarder = fn;
}

export function discardTimeShift(): void {
	try {
		timeShiftDiscarder?.();
	} catch (err) {
		console.error('[project-store] time shift discard failed:', err);
	}
	timeShiftOpen = false;
}

export function historyBlocked(): boolean {
	return gestureDepth > 0 || timeShiftOpen;
}

export function runFlushers(): void {
	for (const fn of [...flushers]) {
		try {
			fn();
		} catch (err) {
			console.error('[history] validation différée échouée', err);
		}
	}
	flushCoalescedHistory();
}

export function track(name: string, properties?: Record<string, unknown>): void {
	try {
		ports.analytics.track(name, properties);
	} catch {
		// Analytics never stands in the way of an edit.
	}
}

export function reportError(err: unknown): void {
	const message = errorText(err);
	try {
		ports.notices.error(message);
	} catch {
		console.error('[history]', message);
	}
}

/** Keeps the active loop in step with a new loop list (stops it when its loop is gone). */
export function refreshActiveLoop(loopList: readonly Loop[] | null | undefined): void {
	const current = get(activeLoop);
	if (!current) return;
	const found = (loopList ?? []).find((l) => l.id === current.id) ?? null;
	if (found !== current) activeLoop.set(found);
}
