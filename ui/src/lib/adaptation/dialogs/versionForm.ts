// The fields of "Ajouter une version": the language list with its "Autre langue…" entry, and the
// version name that follows the language while the user has not written one.
import { ADAPTATION_LANGUAGES, languageLabel } from '../languages';

/** The list value standing for a language code typed by hand. */
export const OTHER_LANGUAGE = '__other__';
export const DEFAULT_VERSION_NAME = 'Version française';
export const DEFAULT_TARGET_LANGUAGE = 'fr';

export const languageChoices = (): { value: string; label: string }[] => [
	...ADAPTATION_LANGUAGES.map((l) => ({ value: l.value, label: l.label })),
	{ value: OTHER_LANGUAGE, label: 'Autre langue…' }
];

/** The name a version of this language gets by default. */
export function defaultNameFor(language: string): string {
	return `Adaptation en ${languageLabel(language).toLocaleLowerCase('fr')}`;
}

export interface NameState {
	name: string;
	/** The default the name last took; a name still equal to it follows the next language. */
	lastDefault: string;
}

export const initialNameState = (): NameState => ({ name: DEFAULT_VERSION_NAME, lastDefault: DEFAULT_VERSION_NAME });

/** The name after the language list changed to `choice`. */
export function nameAfterLanguage(state: NameState, choice: string): NameState {
	if (choice === OTHER_LANGUAGE || choice === '') return state;
	const untouched = state.name.trim() === '' || state.name === state.lastDefault;
	if (!untouched) return state;
	const next = defaultNameFor(choice);
	return { name: next, lastDefault: next };
}
