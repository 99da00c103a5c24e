// The actions of the "Général" section that do more than write one key.
import { setAnalyticsConsent } from '../state/analytics';
import { setHistoryMaxSize } from '../state/history';
import {
	exportPreferences,
	importPreferences,
	resetDismissedDialogs,
	resetPreferences,
	setAnalyticsLocalConsent,
	setPreference
} from '../state/preferences';
import { showNotice } from '../shell/notices';
import { errorText } from '../text';

export const UNDO_RULE = { min: 1, max: 500, step: 1 } as const;
export const SIGN_RULE = { min: 0.1, max: 5, step: 0.1, decimal: true } as const;

/** Stores the undo history size and trims the open history to it at once. */
export function setUndoHistorySize(n: number): void {
	const size = Math.min(UNDO_RULE.max, Math.max(UNDO_RULE.min, Math.round(n)));
	void setPreference.undoHistorySize(size);
	setHistoryMaxSize(size);
}

/** The data-sharing switch: the local decision, then sending starts or stops at once. */
export function setDataSharing(granted: boolean): void {
	void setAnalyticsLocalConsent(granted);
	setAnalyticsConsent({ granted });
}

export async function exportConfiguration(): Promise<void> {
	try {
		if (await exportPreferences()) showNotice('Préférences exportées.', 'info');
	} catch (err) {
		showNotice(`Échec de l'export : ${errorText(err)}`, 'error');
	}
}

export async function importConfiguration(): Promise<void> {
	try {
		if (await importPreferences()) showNotice('Préférences importées.', 'info');
	} catch (err) {
		showNotice(`Fichier invalide : ${errorText(err)}`, 'error');
	}
}

export async function restoreConfirmations(): Promise<void> {
	await resetDismissedDialogs();
	showNotice('Confirmations réinitialisées.', 'info');
}

export async function resetAllPreferences(): Promise<void> {
	await resetPreferences();
	showNotice('Préférences réinitialisées.', 'info');
}
