// The editor page's wiring, imported for its effect by the editor route: the band editing goes into
// the page's places (the edit layout, the role picker and the time-shift display) and answers the
// shift's keys; the panels' "Changer le rôle" opens the same role picker on the phrases it names.
import { get } from 'svelte/store';
import { openEditorSlot, registerEditorSlot } from '$lib/editor/slots';
import { bandSelection } from '$lib/band/selection';
import { setPanelPorts } from '$lib/panels/ports';
import { setShortcutDispatchContext } from '$lib/state/shortcuts';
import { endShift, nudgeShift, shiftState } from '$lib/timeline/shift';
import { connectHistoryPanel } from './collaborationPanels';

registerEditorSlot('edit-layout', () => import('$lib/timeline/EditLayout.svelte'));
registerEditorSlot('role-picker', () => import('$lib/timeline/RolePickerDialog.svelte'));
registerEditorSlot('band-shift-hud', () => import('$lib/timeline/ShiftHud.svelte'));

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

// The "Historique" tab and the restore of a backup into the open project.
connectHistoryPanel();
