// The page's one workspace, installed by the app's wiring; the components read it from here.
import type { LazyLoader } from '../../shell/lazySlots';
import type { AdaptationWorkspace } from './workspace';

let installed: AdaptationWorkspace | null = null;

export function installWorkspace(ws: AdaptationWorkspace | null): void {
	installed = ws;
}

export function currentWorkspace(): AdaptationWorkspace | null {
	return installed;
}

/**
 * Places of the workspace that other modules fill (the version's phrase list, the inspector of
 * the adapted phrase, the filter control, the completion meter and the dialogs); an unfilled
 * place shows nothing.
 */
export type WorkspacePlace = 'phrase-list' | 'inspector' | 'filter' | 'completion' | 'version-dialogs';

type Loader = LazyLoader;
const places = new Map<WorkspacePlace, Loader>();

export function registerWorkspacePlace(place: WorkspacePlace, load: Loader): void {
	places.set(place, load);
}

export function workspacePlace(place: WorkspacePlace): Loader | null {
	return places.get(place) ?? null;
}

/** The dialogs of the header's "Versions" menu and the band's copy options, opened by name where a module provides them. */
export type VersionDialog = 'create' | 'rename' | 'source-language' | 'delete' | 'tracks' | 'copy-options';
let dialogOpener: ((dialog: VersionDialog) => void) | null = null;

export function setVersionDialogOpener(open: ((dialog: VersionDialog) => void) | null): void {
	dialogOpener = open;
}

export function openVersionDialog(dialog: VersionDialog): boolean {
	if (!dialogOpener) return false;
	dialogOpener(dialog);
	return true;
}
