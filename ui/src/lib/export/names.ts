// The base name of exported files. Whatever the user typed becomes one file-name component, so a
// name such as "../../x" or "a/b" cannot write outside the chosen folder.
import { fileSlug, fitNameStem, utf8Length } from '../text';

/** Names the default base name falls back to when neither the typed name nor the project's name gives one. */
export const DEFAULT_EXPORT_BASE = 'rezeru';

/**
 * The bytes a base name leaves in its file-name component for what the exports add after it
 * ("-bande-rythmo-part-001.png", "-repliques-sans-comedien.pdf", "-doublage-base-plage.wav").
 */
const BASE_TAIL_BYTES = 40;

/** The bytes kept for the "-2", "-3", … that `uniqueName` may add to a name. */
const UNIQUE_SUFFIX_BYTES = 6;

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
	return name === '' || onlyDots(name) ? null : fitNameStem(name, BASE_TAIL_BYTES);
}

/** A text made safe as one file name: the typed-name rule, else its slug, else the default base. */
export function safeFileName(text: string): string {
	return fileNameFromTyped(text) ?? (fitNameStem(fileSlug(String(text ?? '')), BASE_TAIL_BYTES) || DEFAULT_EXPORT_BASE);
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
		(fitNameStem(fileSlug(String(project.metadata?.name ?? '')), BASE_TAIL_BYTES) || DEFAULT_EXPORT_BASE)
	);
}

/**
 * A part of a file name made from a user's text (a loop label, a role, an actor), cut so that
 * the rest of the name (`around`: the base, the separators, the extension) and a "-2" still fit
 * in one component.
 */
export function fitNamePart(part: string, around: string): string {
	return fitNameStem(part, utf8Length(around) + UNIQUE_SUFFIX_BYTES);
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
