// The store write of a finished detection: one undo step, only on the project that was analysed.
import { get } from 'svelte/store';
import { nowIso } from '../../document/ids';
import { currentProject, edit } from '../../state/projectStore';
import { applyDetectionResult } from './detectionResult';

const UNDO_LABEL = 'Détection de plans appliquée';

/** The number of automatic bookmarks written, or null when another project is open. */
export function writeDetectionResult(projectId: string, cuts: readonly number[], threshold: number): number | null {
	const open = get(currentProject);
	if (!open || open.metadata.id !== projectId) return null;
	let added = 0;
	edit(UNDO_LABEL, (doc) => {
		const next = applyDetectionResult(doc, cuts, threshold, nowIso());
		added = next.bookmarks.length - doc.bookmarks.filter((b) => b.source !== 'auto').length;
		return next;
	});
	return added;
}
