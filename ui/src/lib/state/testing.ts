// Shared set-up of the project store tests. Projects open the way the app
// opens them (the clipboard and a time shift in progress are not reset here).
import { get } from 'svelte/store';
import type { ProjectDocument } from '../document/types';
import { historyState, resetHistoryGroup, setHistoryMaxSize } from './history';
import { testing as storePortsTesting } from './ports';
import './timeShiftOps';
import {
	activeLoop,
	currentProject,
	editorMode,
	isDirty,
	loadProject,
	rolePromptOpen,
	timelineViewportWidth,
	unloadProject
} from './project';

export function open(doc: ProjectDocument): ProjectDocument {
	storePortsTesting.reset();
	unloadProject();
	resetHistoryGroup();
	setHistoryMaxSize(50);
	rolePromptOpen.set(false);
	activeLoop.set(null);
	timelineViewportWidth.set(0);
	editorMode.set('edit');
	loadProject(doc);
	return doc;
}

export function doc(): ProjectDocument {
	const d = get(currentProject);
	if (!d) throw new Error('no project open');
	return d;
}

export function labels(): string[] {
	return get(historyState).past.map((s) => s.label).concat(get(historyState).presentLabel);
}

export function pastCount(): number {
	return get(historyState).past.length;
}

export function dirty(): boolean {
	return get(isDirty);
}
