// The texts of the separation dialog and progress panel, as pure functions of their state.
import type { AudioTrackInfo } from '../document/types';
import type { CenterCutEligibility } from './separationLaunch';
import { acquisitionPercent, estimatorRemaining, nextModelLoading } from './localEstimates';
import { cloudStep, CLOUD_STEPS, remainingSeconds, type AcquisitionItem, type SeparationProgressState } from './separationProgress';

// ---------------------------------------------------------------- dialog

export const AI_DESCRIPTION = 'Toute source, traitée dans le cloud.';
export const LOCAL_DESCRIPTION = 'Toute source, traitée sur cet ordinateur.';

/** What the "Canal central" method says of a track. */
export function centerCutDescription(track: Pick<AudioTrackInfo, 'channels' | 'channelLayout'> | null | undefined, eligibility: CenterCutEligibility): string {
	if (!track) return 'Aucune piste audio détectée.';
	if (eligibility !== 'ineligible') {
		const layout = track.channelLayout && track.channelLayout !== 'unknown' ? track.channelLayout : track.channels === 8 ? '7.1' : '5.1';
		return `Sans IA, instantané, fidèle au mixage du film. Piste en ${layout}.`;
	}
	if (track.channels === 1) return "Cette piste est en mono : les dialogues n'y sont pas isolés.";
	if (track.channels === 2) return "Cette piste est en stéréo : les dialogues n'y sont pas isolés.";
	return "Cette piste n'a pas de canal central : les dialogues n'y sont pas isolés.";
}

/** The track the dialog starts on: the default one, else the first, else 0. */
export function initialTrack(tracks: readonly AudioTrackInfo[]): number {
	return (tracks.find((t) => t.default) ?? tracks[0])?.audioIndex ?? 0;
}

export function durationSummary(seconds: number | null | undefined): string | null {
	if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return null;
	const minutes = Math.round(seconds / 60);
	return minutes >= 1 ? `${minutes} min` : `${Math.round(seconds)} s`;
}

// ---------------------------------------------------------------- progress panel

export interface PanelText {
	tone: 'success' | 'error' | 'progress';
	title: string;
	subtitle: string;
	percent: number | null;
}

export function panelText(s: SeparationProgressState, nowMs: number): PanelText {
	const job = s.currentJob;
	const status = job?.status;
	const tone = status === 'done' ? 'success' : status === 'failed' ? 'error' : 'progress';
	const ended = status === 'done' || status === 'failed' || status === 'canceled';
	if (job?.mode === 'local') {
		const subtitle =
			status === 'failed'
				? 'Erreur'
				: status === 'canceled'
					? 'Annulé'
					: status === 'done'
						? 'Terminé'
						: job.eta && nextModelLoading(job.eta, nowMs)
							? 'Chargement du modèle suivant…'
							: job.phaseLabel || 'Préparation…';
		const percent = status === 'failed' || status === 'canceled' ? null : job.acquisition ? acquisitionPercent(job.acquisition) : job.progress;
		return { tone, title: 'Suppression de voix', subtitle, percent };
	}
	const step = cloudStep(s);
	if (ended) {
		const title = status === 'done' ? 'Terminé' : status === 'failed' ? 'Erreur' : 'Annulé';
		return { tone, title, subtitle: 'Suppression des voix', percent: status === 'done' ? step.percent : null };
	}
	return { tone, title: `Suppression des voix · Étape ${step.index + 1}/${CLOUD_STEPS.length}`, subtitle: step.label, percent: step.percent };
}

/** Seconds left, cloud step or local run; null when unknown. */
export function panelRemaining(s: SeparationProgressState, nowMs: number): number | null {
	const job = s.currentJob;
	if (job?.mode === 'local') return job.eta ? estimatorRemaining(job.eta, nowMs) : null;
	return remainingSeconds(s.cloudTiming, nowMs);
}

export function remainingText(seconds: number | null | undefined): string {
	if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '-';
	const s = Math.round(seconds);
	if (s < 60) return `${s} s`;
	const m = Math.floor(s / 60);
	const rest = s % 60;
	return m < 10 && rest > 0 ? `${m} min ${String(rest).padStart(2, '0')} s` : `${m} min`;
}

export function rateText(bytesPerSec: number | null | undefined): string {
	if (typeof bytesPerSec !== 'number' || !Number.isFinite(bytesPerSec) || bytesPerSec <= 0) return '-';
	if (bytesPerSec >= 1_000_000) return `${(bytesPerSec / 1_000_000).toFixed(1).replace('.', ',')} Mo/s`;
	if (bytesPerSec >= 1000) return `${Math.round(bytesPerSec / 1000)} Ko/s`;
	return `${Math.round(bytesPerSec)} o/s`;
}

export function acquisitionLabel(it: AcquisitionItem, items: readonly AcquisitionItem[]): string {
	if (it.kind === 'runtime') return 'Moteur';
	const models = items.filter((x) => x.kind !== 'runtime');
	return models.length > 1 ? `Modèle ${models.indexOf(it) + 1}` : 'Modèle';
}

export function acquisitionState(it: AcquisitionItem): string {
	switch (it.phase) {
		case 'done':
			return 'Prêt';
		case 'error':
			return 'Erreur';
		case 'pending':
			return 'En attente';
		case 'verifying':
			return 'Vérification';
		case 'installing':
			return 'Installation';
		default:
			return 'Téléchargement';
	}
}

export const CLOUD_WAITING_NOTE = 'En attente du démarrage du traitement. L’estimation apparaîtra dès que la progression sera mesurable.';
export const LOCAL_FIRST_RUN_NOTE = 'Premier lancement : la préparation du moteur peut prendre plusieurs minutes.';
export const DONE_NOTE = 'Pistes musique & effets et voix isolée ajoutées à vos sources audio.';
export const LOCAL_CANCEL_QUESTION = 'Annuler la suppression locale ? La progression en cours sera perdue.';
export const CLOUD_CANCEL_QUESTION = 'Annuler la suppression des voix ? Le traitement en cours dans le cloud sera arrêté.';
