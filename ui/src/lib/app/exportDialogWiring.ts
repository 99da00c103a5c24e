// Plugs the export dialogs into the editor: its export dialog slot, the version the adaptation
// workspace shows, and the "Cachets" section of the project settings.
import { get } from 'svelte/store';
import { registerEditorSlot } from '../editor/slots';
import { setPanelPorts } from '../panels/ports';
import { currentWorkspace } from '../adaptation/workspace/current';
import type { AdaptationWorkspace } from '../adaptation/workspace/workspace';

/**
 * The version the adaptation workspace shows, or null for the source. The workspace keeps the last
 * version it showed after it closes (to reopen on it), so that alone does not say it is on screen.
 */
export function shownAdaptationVersion(ws: Pick<AdaptationWorkspace, 'state'> | null): string | null {
	if (!ws) return null;
	const state = get(ws.state);
	return state.active ? state.versionId : null;
}

/** The version the export dialog and the preview mode start on. */
export const shownBandVersion = (): string | null => shownAdaptationVersion(currentWorkspace());

export function connectExportDialog(): void {
	registerEditorSlot('export-dialog', () => import('./components/EditorExportDialog.svelte'));
	setPanelPorts({ projectSettings: { billingSection: () => import('../export/dialog/BillingSection.svelte') } });
}
