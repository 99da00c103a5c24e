// The words of a transcription job: what a launch failure, a failed job and each stage say.
import type { TranscriptionState } from './transcriptionStore';

/** A launch failure as the user reads it (texts of the back end's tagged upload errors). */
export function launchErrorMessage(err: unknown): string {
	if (err instanceof Error) return err.message;
	if (typeof err === 'string') return err;
	if (typeof err !== 'object' || err === null) return 'Erreur inconnue';
	const e = err as Record<string, unknown>;
	switch (e.kind) {
		case 'JobInProgress':
			return "Une transcription est déjà en cours pour ton compte. Annule-la avant d'en lancer une nouvelle.";
		case 'AudioTooLarge':
			return 'Fichier audio trop volumineux (max 500 Mo).';
		case 'Http': {
			const status = Number(e.status) || 0;
			if (status === 401) return 'Session expirée, reconnecte-toi.';
			if (status === 403) return 'Accès refusé.';
			if (status >= 500) return 'Service temporairement indisponible. Réessaye dans quelques instants.';
			return `Erreur serveur (${status === 0 ? 'inconnue' : status}).`;
		}
		case 'Network':
			return typeof e.message === 'string' && e.message ? `Problème réseau : ${e.message}` : 'Problème réseau.';
		default:
			return typeof e.message === 'string' && e.message ? e.message : 'Erreur inconnue';
	}
}

const FAILURE_RULES: Array<[RegExp | string, string]> = [
	[
		/language.*confidence|confidence threshold|language_detection|language_confidence/,
		'La langue de l’audio n’a pas pu être identifiée de façon fiable. Sélectionnez la langue parlée dans « Langue source », puis relancez la transcription.'
	],
	[
		/no (speech|audio)|speech.*(not detected|too short)|audio.*(empty|too short)/,
		'Aucune parole exploitable n’a été détectée. Vérifiez la piste choisie ou sélectionnez une portion contenant des dialogues, puis réessayez.'
	],
	[
		/unsupported.*(audio|format)|invalid.*audio|decode|download.*(fail|error)|audio.*download/,
		'Le service n’a pas pu lire l’audio. Vérifiez que la piste peut être écoutée dans votre projet, puis réessayez.'
	],
	['job_not_found', 'Cette transcription n’est plus disponible. Vous pouvez en lancer une nouvelle.'],
	[/timeout|timed out/, 'Le service n’a pas terminé la transcription dans le délai prévu. Réessayez avec une portion plus courte.']
];

/** The message shown for a failed job, from the service's code and message. */
export function failedJobMessage(code: string, message: string): string {
	const text = `${code} ${message}`.toLowerCase();
	for (const [rule, words] of FAILURE_RULES) {
		if (typeof rule === 'string' ? code === rule : rule.test(text)) return words;
	}
	return 'La transcription a échoué. Vérifiez votre piste audio puis réessayez ; si le problème persiste, contactez le support avec les détails ci-dessous.';
}

export interface StageText {
	label: string;
	detail: string | null;
	percent: number | null;
}

const BY_STATUS: Record<string, StageText> = {
	pending: { label: 'Transcription en attente', detail: 'Votre demande attend sa prise en charge. Vous pouvez continuer à travailler.', percent: null },
	uploading: { label: 'Préparation de la transcription', detail: 'Votre audio est transmis au service de transcription.', percent: null },
	transcribing: {
		label: 'Transcription en cours',
		detail: 'L’audio est en cours d’analyse. Cette étape peut prendre plusieurs minutes ; aucun pourcentage précis n’est disponible.',
		percent: null
	},
	transcribed: { label: 'Finalisation de la transcription', detail: 'Préparation des mots, des rôles et des timecodes.', percent: null },
	done: { label: 'Transcription terminée', detail: null, percent: 100 },
	done_partial: { label: 'Transcription partielle', detail: null, percent: 100 },
	failed: { label: 'Échec de la transcription', detail: null, percent: null },
	canceled: { label: 'Transcription annulée', detail: null, percent: null }
};

/** The stage's label, detail and percent for the progress panel. */
export function stageText(state: Pick<TranscriptionState, 'isLaunching' | 'uploadProgress' | 'currentJob'>): StageText {
	if (state.isLaunching) {
		const up = state.uploadProgress;
		if (up && up.totalBytes > 0) {
			if (up.percent >= 100) return { label: 'Envoi terminé', detail: 'Le service prépare votre transcription.', percent: null };
			return { label: 'Envoi de l’audio', detail: 'Votre piste audio est en cours d’envoi.', percent: up.percent };
		}
		return { label: 'Préparation de l’audio', detail: 'Extraction de la piste audio avant l’envoi.', percent: null };
	}
	const status = state.currentJob?.status;
	return (status && BY_STATUS[status]) || { label: 'Transcription', detail: null, percent: null };
}

/** "{m} min {ss} s" of an elapsed time. */
export function elapsedText(ms: number): string {
	const total = Math.max(0, Math.floor(ms / 1000));
	return `${Math.floor(total / 60)} min ${String(total % 60).padStart(2, '0')} s`;
}

/** The panel's line on the last check of the job's state. */
export function checkedText(lastCheckedAt: number | null | undefined, now: number): string | null {
	if (!lastCheckedAt) return null;
	const ago = Math.max(0, Math.floor((now - lastCheckedAt) / 1000));
	return ago < 5 ? 'État vérifié à l’instant.' : `État vérifié il y a ${ago} s.`;
}
