// The video export toast's texts, from the job state.
import { frenchDurationText } from '../../text';
import { formatSize } from '../job/format';
import { knownPercent, remainingSeconds } from '../job/progress';
import type { VideoExportJobState } from '../job/types';

export interface VideoToastView {
	tone: 'progress' | 'success' | 'error';
	state: string;
	percent: string;
	lines: string[];
	closeLabel: 'Annuler' | 'Fermer';
	progress: number | null;
	running: boolean;
	/** The complete render the back end kept after a failed copy to the destination, or null. */
	keptPath: string | null;
}

const cut = (text: string) => (text.length > 200 ? `${text.slice(0, 200)}…` : text);

// The last sentence of the back end's publication failure names the render it kept.
const KEPT = /\.? ?Vous pouvez récupérer le fichier complet ici : ([^\n]+)/;

/**
 * An error split into its text and the path of the complete render kept in the temporary folder
 * (null when the error names none): the text is cut for the toast, the path never is.
 */
function splitKeptRender(error: string): { text: string; keptPath: string | null } {
	const m = KEPT.exec(error);
	if (!m) return { text: error, keptPath: null };
	const keptPath = m[1].trim();
	return { text: `${error.slice(0, m.index)}.${error.slice(m.index + m[0].length)}`, keptPath };
}

export function videoToastView(s: VideoExportJobState, now: number): VideoToastView | null {
	const a = s.active;
	if (a) {
		const files = a.plan?.files.length ?? a.totalFiles;
		let state = a.cancelling
			? 'Annulation'
			: a.phase === 'audio'
				? 'Audio'
				: a.phase === 'prerender'
					? 'Préparation'
					: a.phase === 'downscaling'
						? 'Ajustement'
						: a.phase === 'finalizing'
							? 'Finalisation'
							: 'Encodage';
		if (!a.cancelling && files > 1 && a.currentFile > 0) state += `, fichier ${a.currentFile} sur ${files}`;
		const p = knownPercent(a);
		const remaining = remainingSeconds(a, now);
		return {
			tone: 'progress',
			state,
			percent: p === null ? '…' : `${p} %`,
			lines: [remaining !== null ? `Reste ${frenchDurationText(remaining)}` : 'Reste : estimation…', 'Vous pouvez continuer à travailler pendant l\'export.'],
			closeLabel: 'Annuler',
			progress: p,
			running: true,
			keptPath: null
		};
	}
	if (s.lastError) {
		const { text, keptPath } = splitKeptRender(s.lastError);
		const lines = keptPath ? [cut(text), `Le fichier complet est conservé ici : ${keptPath}`] : [cut(text)];
		return { tone: 'error', state: 'Erreur', percent: '', lines, closeLabel: 'Fermer', progress: null, running: false, keptPath };
	}
	const sum = s.lastRunSummary;
	if (s.lastResult && sum) {
		const n = sum.filesWritten;
		const size = sum.totalBytes !== null ? formatSize(sum.totalBytes) : null;
		let line: string;
		if (sum.interrupted) {
			line = `Export interrompu : ${n} ${n > 1 ? 'vidéos enregistrées' : 'vidéo enregistrée'}${size ? `, ${size}` : ''}.`;
		} else {
			line = n > 1 ? `${n} vidéos sont prêtes` : 'Votre vidéo est prête';
			if (size) line += ` : ${size}, ${n > 1 ? 'rendues' : 'rendue'} en ${frenchDurationText(sum.elapsedMs / 1000)}.`;
		}
		return { tone: 'success', state: 'Terminé', percent: '', lines: [line], closeLabel: 'Fermer', progress: 100, running: false, keptPath: null };
	}
	return null;
}
