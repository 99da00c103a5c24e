// The editor panels this module provides, by the side panel's tab id. The editor's edit layout
// mounts `sidePanelTab(activeTab)` in its side panel and `inspectorPanel` in the inspector column.
import type { LazyLoader } from '../shell/lazySlots';

const tabs: Record<string, LazyLoader> = {
	dialogues: () => import('./phraseList/PhraseList.svelte'),
	roles: () => import('./roles/RolesPanel.svelte')
};

export function sidePanelTab(id: string): LazyLoader | null {
	return tabs[id] ?? null;
}

export const hasSidePanelTab = (id: string): boolean => id in tabs;

/** The inspector column ("Inspecteur de réplique"), with its `collapsed` property. */
export const inspectorPanel: LazyLoader = () => import('./inspector/Inspector.svelte');

/** Lets another module provide the panel of a rail tab (the playback client's "audio"). */
export function registerSidePanelTab(id: string, load: LazyLoader): void {
	tabs[id] = load;
}
