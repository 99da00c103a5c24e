// The options of the command bar's "Langue courante" picker and its current value.
import type { ProjectDocument } from '../../document/types';
import { SOURCE_LANGUAGE, type WorkspaceState } from './state';

export function languageOptions(project: ProjectDocument | null): { value: string; label: string }[] {
	const adaptation = project?.adaptation;
	if (!adaptation?.versions.length) return [];
	return [
		{ value: SOURCE_LANGUAGE, label: `VO · ${adaptation.sourceLanguage ? adaptation.sourceLanguage.toUpperCase() : 'Originale'}` },
		...adaptation.versions.map((v) => ({ value: v.id, label: `${v.language.toUpperCase()} · ${v.name}` }))
	];
}

export function currentLanguage(state: WorkspaceState): string {
	return state.active ? (state.versionId ?? '') : SOURCE_LANGUAGE;
}
