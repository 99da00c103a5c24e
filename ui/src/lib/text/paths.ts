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
