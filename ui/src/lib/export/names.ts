// The base name of exported files. Whatever the user typed becomes one file-name component, so a
// name such as "../../x" or "a/b" cannot write outside the chosen folder.
import { fileSlug } from '../text';

/** Names the default base name falls back to when neither the typed name nor the project's name gives one. */
export const DEFAULT_EXPORT_BASE = 'rezeru';

/** "/", "\" and control characters (C0, DEL, C1) become "-". */
function oneComponent(text: string): string {
	// eslint-disable-next-line no-control-regex
	return text.replace(/[/\\\u0000-\u001f\u007f-\u009f]/g, '-');
}

const onlyDots = (name: string) => /^\.+$/.test(name);

/**
 * One file-name component from a typed name: trimmed, separators and control characters made "-";
 * empty or dots only gives null.
 */
export function fileNameFromTyped(text: unknown): string | null {
	if (typeof text !== 'string') return null;
	const name = oneComponent(text.trim()).trim();
	return name === '' || onlyDots(name) ? null : name;
}

/** A text made safe as one file name: the typed-name rule, else its slug, else the default base. */
export function safeFileName(text: string): string {
	return fileNameFromTyped(text) ?? (fileSlug(String(text ?? '')) || DEFAULT_EXPORT_BASE);
}

interface NamedProject {
	metadata?: { name?: string | null } | null;
	export?: { outputFilename?: string | null } | null;
}

/**
 * The base name of a project's exported files: the typed output name as one component, else the
 * project name's slug, else the default base.
 */
export function exportBaseName(project: NamedProject): string {
	return (
		fileNameFromTyped(project.export?.outputFilename) ??
		(fileSlug(String(project.metadata?.name ?? '')) || DEFAULT_EXPORT_BASE)
	);
}

/**
 * A name made unique against the ones already taken, with "{sep}2", "{sep}3", …, and taken in
 * turn: two exported files of one run must never share a path, or the second replaces the first.
 */
export function uniqueName(name: string, taken: Set<string>, sep = '-'): string {
	let out = name;
	for (let n = 2; taken.has(out); n++) out = `${name}${sep}${n}`;
	taken.add(out);
	return out;
}
