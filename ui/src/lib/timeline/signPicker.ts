// The "Signes" menu's request counter and its rename rule. The editor's key raises the counter;
// the menu opens on each increase (unless it is disabled or the project read-only).
import { writable } from 'svelte/store';
import type { RenameSignResult } from '$lib/state/projectStore';

export const openSignPickerSignal = writable(0);

/** Asks the mounted "Signes" menu to open. */
export function raiseSignPicker(): void {
	openSignPickerSignal.update((n) => n + 1);
}

export const SIGN_CODE_TAKEN = 'Ce code existe déjà.';
export const SIGN_CODE_INVALID = 'Code invalide.';

/** The error notice of a refused rename, or null when it went through. */
export function renameRefusal(result: RenameSignResult): string | null {
	if (result.ok) return null;
	return result.reason === 'collision' ? SIGN_CODE_TAKEN : SIGN_CODE_INVALID;
}
