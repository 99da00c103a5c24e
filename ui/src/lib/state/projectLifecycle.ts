// Installing a document as the open project, releasing it, and its file text.
import { get } from 'svelte/store';
import { serialiseProject } from '../document/serialise';
import type { ProjectDocument } from '../document/types';
import { resetHistory, resetHistoryGroup, INITIAL_HISTORY_LABEL } from './history';
import { ports } from './ports';
import { currentProject, isDirty, projectFilePath, appDataFilePath, projectAutoPersist, editorMode, selectedSegmentBoundaryState, activeLoop, playheadTime } from './projectStores';
import { list } from './projectViews';
import { getProject, discardCoalescedHistory, discardEditGestures, discardTimeShift } from './editCore';

/** The open document as the file's JSON text (two-space indentation), or null. */
export function saveProjectToFile(): string | null {
	const doc = getProject();
	return doc ? serialiseProject(doc) : null;
}

export function scopeActiveLoop(doc: ProjectDocument | null): void {
	const current = get(activeLoop);
	if (!current) return;
	if (!doc || doc !== getProject() || !list(doc.loops).some((l) => l.id === current.id)) activeLoop.set(null);
}

export function releaseDisplayedProject(doc: ProjectDocument): void {
	const open = getProject();
	if (open && doc && open.metadata.id !== doc.metadata.id) {
		try {
			ports.sharedVideo.reset();
		} catch (err) {
			console.error('[project-store] video reset failed:', err);
		}
	}
	scopeActiveLoop(doc);
}

function resetStores(): void {
	// A gesture or time shift of the previous document would block undo for good.
	discardEditGestures();
	discardTimeShift();
	selectedSegmentBoundaryState.set(null);
	isDirty.set(false);
	projectAutoPersist.set(false);
	discardCoalescedHistory();
	try {
		ports.adaptationWorkspace.reset();
	} catch (err) {
		console.error('[project-store] adaptation reset failed:', err);
	}
}

/** Installs a read document as the open project and starts its history afresh. */
export function loadProject(
	doc: ProjectDocument,
	options: { presentLabel?: string; userPath?: string; workingCopyPath?: string } = {}
): void {
	resetStores();
	resetHistoryGroup();
	resetHistory(options.presentLabel ?? 'Ouverture du projet');
	editorMode.set('edit');
	try {
		ports.exportChoices.resetProjectChoices();
	} catch (err) {
		console.error('[project-store] export choices reset failed:', err);
	}
	const at = doc.timeline?.playheadPosition;
	playheadTime.set(typeof at === 'number' && Number.isFinite(at) ? at : 0);
	currentProject.set(doc);
	scopeActiveLoop(doc);
	// With a user path the working copy is the given one, else the document's, else the user file.
	if (options.userPath !== undefined) {
		appDataFilePath.set(options.workingCopyPath || doc.metadata?.appDataPath || options.userPath);
		projectFilePath.set(options.userPath);
	}
}

export function unloadProject(): void {
	resetStores();
	resetHistory(INITIAL_HISTORY_LABEL);
	currentProject.set(null);
	activeLoop.set(null);
	projectFilePath.set('');
	appDataFilePath.set('');
}
