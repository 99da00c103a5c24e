// The texts of the editor's sync badge and its panel.
import type { CloudStatus, RoomStatus } from '../cloudSync';

/**
 * The status the badge shows: the push status, except that a project whose room is down or
 * which still has edits the room has not confirmed is never shown as synchronised.
 */
export function shownStatus(status: CloudStatus, pending: number | undefined, room: RoomStatus | null): CloudStatus {
	if (status !== 'synced') return status;
	if (room === 'offline') return 'offline';
	if (room === 'reconnecting' || (pending ?? 0) > 0) return 'syncing';
	return status;
}

export function syncLabel(status: CloudStatus): string {
	switch (status) {
		case 'syncing':
			return 'Synchronisation…';
		case 'offline':
			return 'Hors ligne';
		case 'conflict':
			return 'Conflit';
		case 'error':
			return 'Erreur de synchro';
		default:
			return 'Synchronisé';
	}
}

export function syncHint(status: CloudStatus): string | null {
	if (status === 'offline') return 'Vos modifications restent enregistrées sur cet ordinateur et repartiront au retour du réseau.';
	if (status === 'conflict') return 'Ce projet a été modifié ailleurs. Choisissez la version à conserver.';
	if (status === 'error') return "La dernière tentative n'a pas abouti. Vous pouvez la relancer.";
	return null;
}

export function pendingText(n: number): string {
	return n === 0 ? 'aucune' : n === 1 ? '1 modification' : `${n} modifications`;
}

/** "Réessayer" is offered when something did not go through. */
export function retryOffered(status: CloudStatus, pending: number | undefined, readOnly: boolean): boolean {
	return !readOnly && (status === 'error' || status === 'conflict' || status === 'offline' || (pending ?? 0) > 0);
}
