import { describe, expect, it } from 'vitest';
import type { PublicationProgress } from './publication';
import { expiryText, newLinkAllowed, percentText, TOAST_DONE_MS, toastView } from './presentationLinkModel';

const progress = (over: Partial<PublicationProgress>): PublicationProgress => ({
	phase: 'idle',
	projectId: 'p1',
	progress: -1,
	url: null,
	error: null,
	cancelled: false,
	completedCount: 0,
	dialogFocused: false,
	...over
});

describe('presentation link texts', () => {
	it.each([
		[false, '', true],
		[true, '   ', false],
		[true, ' s3cret ', true]
	])('password option %s with "%s" allows a new link: %s', (on, password, allowed) => {
		expect(newLinkAllowed({ kind: 'whole' }, on, password)).toBe(allowed);
	});

	it('refuses a new link without a valid scope', () => {
		expect(newLinkAllowed(null, false, '')).toBe(false);
	});

	it.each([
		['2027-03-05T10:00:00Z', 'Expire le 5 mars 2027.'],
		[null, 'Aucune expiration connue.'],
		['demain', 'Aucune expiration connue.']
	])('expiry %s reads "%s"', (at, text) => {
		expect(expiryText(at)).toBe(text);
	});

	it.each([
		[-1, '…'],
		[0.426, '43 %']
	])('percent of %f reads %s', (p, text) => {
		expect(percentText(p)).toBe(text);
	});

	it.each([
		['idle', progress({}), 0, null],
		['focused dialog', progress({ phase: 'export', dialogFocused: true }), 0, null],
		[
			'rendering',
			progress({ phase: 'export', progress: 0.5 }),
			0,
			{ eyebrow: 'Export de la vidéo', percent: 50, closeLabel: 'Annuler', closeEnabled: true, lines: ['Vous pouvez continuer à travailler pendant la publication.'] }
		],
		['uploading', progress({ phase: 'upload' }), 0, { eyebrow: 'Téléversement', percent: null, closeLabel: 'Annuler', closeEnabled: false }],
		[
			'failed',
			progress({ phase: 'error', error: 'Accès refusé.' }),
			0,
			{ eyebrow: 'Erreur', closeLabel: 'Fermer', lines: ['Accès refusé.', 'Rouvrez « Publier un lien de présentation… » pour réessayer.'] }
		],
		['cancelled', progress({ phase: 'error', error: 'Publication annulée.', cancelled: true }), 0, { eyebrow: 'Annulée', lines: ['Publication annulée.'] }],
		[
			'just done',
			progress({ phase: 'done', progress: 1, url: 'https://v.example/s/a' }),
			0,
			{ eyebrow: 'Terminé', percent: 100, lines: ['Votre lien de présentation est prêt.'], copyUrl: 'https://v.example/s/a' }
		],
		['done six seconds ago', progress({ phase: 'done', url: 'u' }), TOAST_DONE_MS, null]
	])('the toast while %s', (_l, p, shownMs, expected) => {
		const view = toastView(p, shownMs);
		if (expected === null) expect(view).toBeNull();
		else expect(view).toMatchObject(expected);
	});
});
