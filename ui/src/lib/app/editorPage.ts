// The editor page's wiring, imported for its effect by the editor route: the band editing goes into
// the page's places (the edit layout, the role picker and the time-shift display) and answers the
// shift's keys; the panels' "Changer le rôle" opens the same role picker on the phrases it names;
// the "Repères" tab joins the rail and the search panel fills the page's "Remplacer…" place;
// the track distribution dialog fills "Optimiser la répartition…".
import { get } from 'svelte/store';
import { openEditorSlot, registerEditorSlot } from '$lib/editor/slots';
import { bandSelection } from '$lib/band/selection';
import { setPanelPorts } from '$lib/panels/ports';
import { registerSidePanelTab } from '$lib/panels/sidePanelTabs';
import { registerShotDetectionTile } from '$lib/panels/reperes/shotTilePlace';
import { setShortcutDispatchContext } from '$lib/state/shortcuts';
import { endShift, nudgeShift, shiftState } from '$lib/timeline/shift';
import { connectAdaptationDialogs } from './adaptationDialogsWiring';
import { connectHistoryPanel } from './collaborationPanels';

registerEditorSlot('edit-layout', () => import('$lib/timeline/EditLayout.svelte'));
registerEditorSlot('role-picker', () => import('$lib/timeline/RolePickerDialog.svelte'));
registerEditorSlot('band-shift-hud', () => import('$lib/timeline/ShiftHud.svelte'));

// The bookmarks and loops tab, and search and replace.
registerSidePanelTab('reperes', () => import('$lib/panels/reperes/ReperesPanel.svelte'));
registerEditorSlot('search-replace-dialog', () => import('$lib/panels/searchReplace/SearchReplaceDialog.svelte'));
// The shot detection's tile in the tab's "Plans" list.
registerShotDetectionTile(() => import('$lib/panels/shotDetection/ShotDetectionTile.svelte'));

setShortcutDispatchContext({
	timeShift: {
		active: () => get(shiftState).active,
		cancel: () => endShift(false),
		step: (frames) => nudgeShift(frames)
	}
});

setPanelPorts({
	roleDialog: {
		open(phraseIds) {
			// The picker acts on the band selection, so the named phrases become it.
			bandSelection.set({ phraseIds });
			openEditorSlot('role-picker');
		}
	}
});

// The track distribution dialog.
connectAdaptationDialogs();

// The "Historique" tab and the restore of a backup into the open project.
connectHistoryPanel();
