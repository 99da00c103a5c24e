// Who hears that the open project was saved: the document as written, once the user's file (or
// a cloud project's working copy) holds it. The periodic working-copy backup is not a save.
import type { ProjectDocument } from '../document/types';

export type SavedListener = (doc: ProjectDocument) => void;

const listeners = new Set<SavedListener>();

export function registerProjectSaved(listener: SavedListener): () => void {
	listeners.add(listener);
	return () => listeners.delete(listener);
}

export function projectSaved(doc: ProjectDocument): void {
	for (const listener of [...listeners]) {
		try {
			listener(doc);
		} catch (err) {
			console.error('[editor] suite de l’enregistrement en échec :', err);
		}
	}
}
