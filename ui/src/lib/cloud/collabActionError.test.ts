// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { collabActionError, elided } from './collabActionError';

describe('the French sentence of a failed collaborative action', () => {
	it.each([
		['envoyer le commentaire', "d'envoyer le commentaire"],
		["changer l'état du fil", "de changer l'état du fil"],
		['annuler cette modification', "d'annuler cette modification"],
		['restaurer ce point', 'de restaurer ce point'],
		['écrire', "d'écrire"],
		['Hésiter', "d'Hésiter"],
		['ôter', "d'ôter"],
		['Yodler', "d'Yodler"],
		['bâtir', 'de bâtir']
	])('elides "%s" as "%s"', (label, expected) => expect(elided(label)).toBe(expected));

	it.each([
		['send-comment', 'offline', "Hors ligne : impossible d'envoyer le commentaire."],
		['resolve', 'offline', "Hors ligne : impossible de changer l'état du fil."],
		['delete-comment', 'no-auth', 'Reconnectez-vous pour supprimer le commentaire.'],
		['edit-comment', 'http-403', 'Vos droits ne permettent pas de modifier le commentaire.'],
		['revert', 'http-403', "Vos droits ne permettent pas d'annuler cette modification."],
		['send-comment', 'http-413', 'Contenu trop long.'],
		['edit-comment', 'http-400', 'Contenu trop long.'],
		['restore', 'http-500', 'Impossible de restaurer ce point. Réessayez.'],
		['revert', 'malformed', "Impossible d'annuler cette modification. Réessayez."],
		['revert', 'some_new_reason', "Impossible d'annuler cette modification. Réessayez."]
	])('%s failing with %s', (action, code, expected) => {
		expect(collabActionError(action, new Error(code))).toBe(expected);
		// A bare code reads the same as an error carrying it.
		expect(collabActionError(action, code)).toBe(expected);
	});
});
