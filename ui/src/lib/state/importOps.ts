// What an import writes into the open project: the transcription language, a dialogue draft.
import { get } from 'svelte/store';
import { canonicalLanguageTag, NON_LANGUAGE_TAGS } from '../document/language';
import { ports } from './ports';
import { editorMode } from './projectStores';
import { getProject, readOnly, commitStep, edit } from './editCore';

export function rememberTranscriptionLanguage(tag: string): boolean {
	const canonical = canonicalLanguageTag(tag);
	if (!canonical || NON_LANGUAGE_TAGS.has(canonical.toLowerCase()) || NON_LANGUAGE_TAGS.has(String(tag).toLowerCase()))
		return false;
	if (readOnly()) return false;
	return edit('Langue de la transcription', (doc) => {
		if (doc.metadata.transcriptionLanguage === canonical) return null;
		return { ...doc, metadata: { ...doc.metadata, transcriptionLanguage: canonical } };
	});
}

export async function importDialogueDraft(draft: unknown, projectId: string): Promise<void> {
	const doc = getProject();
	if (!doc || doc.metadata.id !== projectId)
		throw new Error('Le projet ouvert a changé. Rouvrez l’import dans le projet souhaité.');
	if (readOnly()) throw new Error('Ce projet est en lecture seule.');
	if (get(editorMode) === 'preview' || ports.adaptationWorkspace.isActive())
		throw new Error('Ouvrez le mode Bande rythmo en édition pour importer la fiche PDF.');
	const isCloud = ports.collaboration.isCloudProject(projectId);
	const merged = await ports.imports.mergeDialogueDraft(doc, draft, { allowDurationExtension: !isCloud });
	if (getProject() !== doc) throw new Error('Le projet ouvert a changé. Rouvrez l’import dans le projet souhaité.');
	commitStep(doc, merged, 'Fiche de dialogue PDF importée');
}
