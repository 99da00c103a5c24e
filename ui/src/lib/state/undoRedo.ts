// Undo, redo and jumps through the history.
import { get } from 'svelte/store';
import { sameContent } from '../document/equal';
import { takeRedo, takeUndo, historyState } from './history';
import { ports } from './ports';
import { currentProject, isDirty } from './projectStores';
import { type HistorySnapshot, snapshotOf, restoreSnapshot } from './historySnapshots';
import { getProject, historyBlocked, runFlushers, track, reportError, refreshActiveLoop } from './editCore';

function step(direction: 'undo' | 'redo'): boolean {
	if (historyBlocked()) return false;
	runFlushers();
	const doc = getProject();
	if (!doc) return false;
	const current = snapshotOf(doc);
	const take = direction === 'undo' ? takeUndo : takeRedo;
	const putBack = direction === 'undo' ? takeRedo : takeUndo;
	const snap = take<HistorySnapshot>(current);
	if (!snap) return false;
	if (!sameContent(snap.adaptation, current.adaptation)) {
		try {
			ports.collaboration.assertAdaptationAccess(doc);
		} catch (err) {
			putBack(snap);
			reportError(err);
			return false;
		}
	}
	const next = restoreSnapshot(doc, snap);
	currentProject.set(next);
	isDirty.set(true);
	track(direction === 'undo' ? 'editor.undo' : 'editor.redo');
	refreshActiveLoop(next.loops);
	return true;
}

export function undo(): boolean {
	return step('undo');
}

export function redo(): boolean {
	return step('redo');
}

export function jumpHistory(index: number): boolean {
	if (historyBlocked()) return false;
	runFlushers();
	const doc = getProject();
	if (!doc) return false;
	const start = snapshotOf(doc);
	const currentIndex = get(historyState).past.length;
	const d = Math.trunc(index) - currentIndex;
	if (d === 0) return false;
	let snap = start;
	const done: HistorySnapshot[] = [];
	for (let k = 0; k < Math.abs(d); k++) {
		const next = d < 0 ? takeUndo<HistorySnapshot>(snap) : takeRedo<HistorySnapshot>(snap);
		if (!next) break;
		done.push(snap);
		snap = next;
	}
	if (done.length === 0) return false;
	if (!sameContent(snap.adaptation, start.adaptation)) {
		try {
			ports.collaboration.assertAdaptationAccess(doc);
		} catch (err) {
			let back = snap;
			for (let k = done.length - 1; k >= 0; k--) {
				const prev = d < 0 ? takeRedo<HistorySnapshot>(back) : takeUndo<HistorySnapshot>(back);
				back = prev ?? done[k];
			}
			reportError(err);
			return false;
		}
	}
	const next = restoreSnapshot(doc, snap);
	currentProject.set(next);
	isDirty.set(true);
	track('editor.history_jump');
	refreshActiveLoop(next.loops);
	return true;
}
