/**
 * File-name slug of exported files: accents dropped, only ASCII letters, digits, underscores,
 * white space and hyphens kept, trimmed, runs of white space made one hyphen, lower case unless
 * the case is kept.
 */
export function fileSlug(text: string, keepCase = false): string {
	const slug = text
		.normalize('NFD')
		.replace(/\p{M}/gu, '')
		.replace(/[^A-Za-z0-9_\s-]/g, '')
		.trim()
		.replace(/\s+/g, '-');
	return keepCase ? slug : slug.toLowerCase();
}
