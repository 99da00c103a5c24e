// The languages a version can be written in, their French names, and the VO language a project
// suggests when its first version is created.
import { AdaptationError } from '../document/errors';
import { canonicalLanguageTag, NON_LANGUAGE_TAGS } from '../document/language';
import type { ProjectDocument } from '../document/types';

export interface LanguageOption {
	value: string;
	label: string;
}

/** The languages offered first in the choice lists. */
export const ADAPTATION_LANGUAGES: readonly LanguageOption[] = Object.freeze([
	{ value: 'en', label: 'Anglais' },
	{ value: 'fr', label: 'Français' },
	{ value: 'es', label: 'Espagnol' },
	{ value: 'de', label: 'Allemand' },
	{ value: 'it', label: 'Italien' },
	{ value: 'pt', label: 'Portugais' },
	{ value: 'pt-BR', label: 'Portugais (Brésil)' },
	{ value: 'ja', label: 'Japonais' },
	{ value: 'ko', label: 'Coréen' },
	{ value: 'zh', label: 'Chinois' },
	{ value: 'ar', label: 'Arabe' },
	{ value: 'nl', label: 'Néerlandais' }
]);

/** The canonical form of a tag, or INVALID_LANGUAGE. */
export function requireLanguage(tag: unknown): string {
	const canonical = canonicalLanguageTag(tag);
	if (canonical === null) throw new AdaptationError('INVALID_LANGUAGE', 'Indiquez une langue valide.');
	return canonical;
}

let displayNames: Intl.DisplayNames | null | undefined;

/** French name of a language: the offered label, else the platform's French name, else the tag. */
export function languageLabel(tag: string): string {
	const canonical = canonicalLanguageTag(tag);
	if (canonical === null) return tag;
	const offered = ADAPTATION_LANGUAGES.find((l) => l.value === canonical);
	if (offered) return offered.label;
	if (displayNames === undefined) {
		try {
			displayNames = new Intl.DisplayNames(['fr'], { type: 'language' });
		} catch {
			displayNames = null;
		}
	}
	const name = displayNames?.of(canonical);
	if (!name || name === canonical) return canonical;
	return name.charAt(0).toLocaleUpperCase('fr') + name.slice(1);
}

/**
 * The VO language to suggest: the adaptation's, else the transcription language when it names a
 * spoken language, else empty.
 */
export function defaultSourceLanguage(project: ProjectDocument): string {
	if (project.adaptation && typeof project.adaptation.sourceLanguage === 'string') return project.adaptation.sourceLanguage;
	const canonical = canonicalLanguageTag(project.metadata?.transcriptionLanguage);
	if (canonical === null || NON_LANGUAGE_TAGS.has(canonical.toLowerCase())) return '';
	return canonical;
}
