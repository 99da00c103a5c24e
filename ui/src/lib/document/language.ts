/** Canonical BCP 47 form of a language tag, or null when the tag is not valid. */
export function canonicalLanguageTag(tag: unknown): string | null {
	if (typeof tag !== 'string' || tag.trim() === '') return null;
	try {
		const [canonical] = Intl.getCanonicalLocales(tag);
		return canonical ?? null;
	} catch {
		return null;
	}
}

/** Tags that name no spoken language and are never remembered for transcription. */
export const NON_LANGUAGE_TAGS: ReadonlySet<string> = new Set(['und', 'mul', 'zxx', 'auto', 'unknown']);
