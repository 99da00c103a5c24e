// The version dialog asked for by the header, the start card or the band tools, held until the
// lazily loaded dialogs read it (a request made while they load still opens its dialog).
import { writable } from 'svelte/store';
import type { VersionDialog as PanelDialog } from '../../components';
import type { VersionDialog } from '../current';

export const requestedDialog = writable<PanelDialog | null>(null);

/** The workspace's names for the dialogs, as the dialogs name them. */
export function panelDialog(dialog: VersionDialog): PanelDialog {
	return dialog === 'create' ? 'add' : dialog;
}

export function requestVersionDialog(dialog: VersionDialog): void {
	requestedDialog.set(panelDialog(dialog));
}
