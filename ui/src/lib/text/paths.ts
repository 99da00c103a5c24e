// Path pieces read the same way everywhere: "/" and "\" both separate, empty pieces are skipped,
// and "." or ".." is never a file name.

/** The non-empty components of a path, with either separator. */
export function pathParts(path: string): string[] {
	return String(path ?? '')
		.replace(/\\/g, '/')
		.split('/')
		.filter((p) => p.length > 0);
}

/** "." and ".." name a folder relative to another, never a file. */
export const isDotName = (name: string) => name === '.' || name === '..';

/** The last component of a path ("" when there is none). */
export function baseName(path: string): string {
	const parts = pathParts(path);
	return parts[parts.length - 1] ?? '';
}

/** The last component when it can name a file (not empty, "." or ".."), else null. */
export function fileNameComponent(path: string): string | null {
	const name = baseName(path);
	return name === '' || isDotName(name) ? null : name;
}

/** The clip's file name when the path lies directly in the project's clip folder (".../clips/{projectId}/{name}"), else null. */
export function clipFilenameFromPath(path: string, projectId: string): string | null {
	if (typeof path !== 'string') return null;
	const parts = pathParts(path);
	if (parts.length < 3) return null;
	const [folder, project, name] = parts.slice(-3);
	return folder === 'clips' && project === projectId && !isDotName(name) ? name : null;
}

/** U+0000–U+001F, U+007F or U+0080–U+009F. */
function hasControlCharacter(text: string): boolean {
	for (let i = 0; i < text.length; i++) {
		const c = text.charCodeAt(i);
		if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
	}
	return false;
}

/**
 * An id that may become one file or folder name (projects, series): not empty, not "." and
 * holding no "/", "\\", ":", ".." or control character. A NUL would end the name the system
 * reads, so "A\u0000" would reach project A's files. The back end applies the same rule.
 */
export function isSafeIdComponent(id: unknown): id is string {
	return typeof id === 'string' && id !== '' && id !== '.' && !/[/\\:]/.test(id) && !id.includes('..') && !hasControlCharacter(id);
}
