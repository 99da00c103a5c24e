// The length bound of one file-name component. Linux file systems (ext4, btrfs, XFS, tmpfs)
// refuse a component of more than 255 bytes with "File name too long"; a name made from what a
// user typed (a project, a loop, a role) is cut to fit before it reaches one, on a character
// boundary so that no UTF-8 sequence is split.

/** The bytes one file-name component may hold. */
export const MAX_NAME_BYTES = 255;

const utf8 = new TextEncoder();

/** The UTF-8 length of a text. */
export function utf8Length(text: string): number {
	return utf8.encode(text).length;
}

/**
 * `stem` cut so that it and `reservedBytes` more (the id, the extension, a "-2" the caller adds
 * after it) fit in one component. Whole characters are kept (a surrogate pair is never split);
 * white space left at the cut is dropped. A stem that fits is answered unchanged.
 */
export function fitNameStem(stem: string, reservedBytes = 0): string {
	const room = Math.max(1, MAX_NAME_BYTES - Math.max(0, reservedBytes));
	if (utf8Length(stem) <= room) return stem;
	let used = 0;
	let out = '';
	for (const ch of stem) {
		const n = utf8Length(ch);
		if (used + n > room) break;
		out += ch;
		used += n;
	}
	return out.replace(/\s+$/u, '');
}

/** A whole file name ("stem.ext") fitted to one component: the stem is cut, the extension kept. */
export function fitFileName(name: string): string {
	if (utf8Length(name) <= MAX_NAME_BYTES) return name;
	const dot = name.lastIndexOf('.');
	const ext = dot > 0 && name.length - dot <= 16 ? name.slice(dot) : '';
	return fitNameStem(name.slice(0, name.length - ext.length), utf8Length(ext)) + ext;
}
