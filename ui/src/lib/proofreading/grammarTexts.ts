// Texts of the grammar engine's installation.
import type { GrammarPhase } from './types';

const DEFAULT_MEGABYTES = 180;

/** The download size in megabytes, rounded; 180 when the back end could not tell. */
export function installMegabytes(neededBytes: number): number {
	return neededBytes > 0 ? Math.round(neededBytes / 1_000_000) : DEFAULT_MEGABYTES;
}

/** The progress notice's eyebrow for a running step, else null. */
export function installStepLabel(phase: GrammarPhase): string | null {
	return phase === 'downloading' ? 'Téléchargement' : phase === 'verifying' ? 'Vérification' : phase === 'installing' ? 'Installation' : null;
}
