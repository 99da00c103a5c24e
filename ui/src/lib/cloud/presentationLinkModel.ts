// What the presentation link dialog and toast show, from the publication's progress and the
// dialog's choices: the phase labels, the toast's texts and buttons, the expiry line, and when
// a new link may be published.
import type { PublicationProgress } from './publication';
import type { ShareScope } from './shares';

export const TERMS_KEY = 'velmaris.share.termsAccepted';
export const TOAST_DONE_MS = 6000;

export function phaseLabel(phase: PublicationProgress['phase']): string {
	if (phase === 'export') return 'Export de la vidéo';
	if (phase === 'upload') return 'Téléversement';
	if (phase === 'error') return 'Erreur';
	if (phase === 'done') return 'Terminé';
	return 'Publication';
}

export const isRunning = (p: PublicationProgress): boolean => p.phase === 'export' || p.phase === 'upload';

/** The percent shown: "…" while unknown. */
export function percentText(progress: number): string {
	return progress < 0 ? '…' : `${Math.round(progress * 100)} %`;
}

/** A new link needs a valid scope and, with the password option, a password that is not blank. */
export function newLinkAllowed(scope: ShareScope | null, passwordOn: boolean, password: string): boolean {
	if (!scope) return false;
	return !passwordOn || password.trim() !== '';
}

const MONTHS = ['janvier', 'février', 'mars', 'avril', 'mai', 'juin', 'juillet', 'août', 'septembre', 'octobre', 'novembre', 'décembre'];

export function expiryText(expiresAt: string | null): string {
	const d = expiresAt ? new Date(expiresAt) : null;
	if (!d || Number.isNaN(d.getTime())) return 'Aucune expiration connue.';
	return `Expire le ${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}.`;
}

export interface ToastView {
	eyebrow: string;
	percent: number | null;
	spinner: boolean;
	closeLabel: 'Annuler' | 'Fermer';
	/** The close button acts (false while the upload, which cannot stop, runs). */
	closeEnabled: boolean;
	lines: string[];
	copyUrl: string | null;
	tone: 'progress' | 'success' | 'error';
}

/** The toast for a progress, or null when it is not shown (idle, dialog focused, done long ago). */
export function toastView(p: PublicationProgress, doneShownMs: number | null): ToastView | null {
	if (p.dialogFocused || p.phase === 'idle') return null;
	if (isRunning(p))
		return {
			eyebrow: phaseLabel(p.phase),
			percent: p.progress < 0 ? null : Math.round(p.progress * 100),
			spinner: true,
			closeLabel: 'Annuler',
			closeEnabled: p.phase !== 'upload',
			lines: ['Vous pouvez continuer à travailler pendant la publication.'],
			copyUrl: null,
			tone: 'progress'
		};
	if (p.phase === 'error')
		return {
			eyebrow: p.cancelled ? 'Annulée' : phaseLabel('error'),
			percent: null,
			spinner: false,
			closeLabel: 'Fermer',
			closeEnabled: true,
			lines: p.cancelled ? [p.error ?? ''] : [p.error ?? '', 'Rouvrez « Publier un lien de présentation… » pour réessayer.'],
			copyUrl: null,
			tone: 'error'
		};
	if (doneShownMs !== null && doneShownMs >= TOAST_DONE_MS) return null;
	return {
		eyebrow: phaseLabel('done'),
		percent: 100,
		spinner: false,
		closeLabel: 'Fermer',
		closeEnabled: true,
		lines: ['Votre lien de présentation est prêt.'],
		copyUrl: p.url,
		tone: 'success'
	};
}
