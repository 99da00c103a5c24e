// What each module drops when the editor shows another project (or none, when it closes): a
// selection, a pending write, a search, a proxy job of another source… Modules register their own
// reset; the editor page runs the whole list in one place, in registration order.
import type { ProjectDocument } from '../document/types';

/** Told the project now shown, or null when the editor closes. */
export type ProjectReset = (shown: ProjectDocument | null) => void;

const resets = new Set<ProjectReset>();

/** Adds a reset for the life of the caller; the answer removes it. */
export function registerProjectReset(reset: ProjectReset): () => void {
	resets.add(reset);
	return () => resets.delete(reset);
}

/** Runs every reset; one that throws is logged and the others still run. */
export function runProjectResets(shown: ProjectDocument | null): void {
	for (const reset of [...resets]) {
		try {
			reset(shown);
		} catch (err) {
			console.error('[editor] réinitialisation au changement de projet échouée :', err);
		}
	}
}
