// The French sentence of a failed collaborative action (comments, revert, restore), from the
// short code its call failed with.
import { errorCode } from './collabRest';

export type CollabAction = 'send-comment' | 'resolve' | 'delete-comment' | 'edit-comment' | 'restore' | 'revert';

const LABELS: Record<CollabAction, string> = {
	'send-comment': 'envoyer le commentaire',
	resolve: "changer l'état du fil",
	'delete-comment': 'supprimer le commentaire',
	'edit-comment': 'modifier le commentaire',
	restore: 'restaurer ce point',
	revert: 'annuler cette modification'
};

/** "d'" before a vowel or h, else "de ". */
export function elided(label: string): string {
	return /^[aeiouyâàéèêëîïôöûùüh]/iu.test(label) ? `d'${label}` : `de ${label}`;
}

export function collabActionError(action: CollabAction | string, error: unknown): string {
	const label = (LABELS as Record<string, string>)[action] ?? action;
	switch (errorCode(error)) {
		case 'offline':
			return `Hors ligne : impossible ${elided(label)}.`;
		case 'no-auth':
			return `Reconnectez-vous pour ${label}.`;
		case 'http-403':
			return `Vos droits ne permettent pas ${elided(label)}.`;
		case 'http-400':
		case 'http-413':
			return 'Contenu trop long.';
		default:
			return `Impossible ${elided(label)}. Réessayez.`;
	}
}
