// What a role says, counted as a dubbing studio bills it: letters and digits, in lines of 50.

const LETTER_OR_DIGIT = /[\p{L}\p{N}]/gu;

/** Letters and digits of any script. */
export function countLettersAndDigits(text: string): number {
	return typeof text === 'string' ? (text.match(LETTER_OR_DIGIT)?.length ?? 0) : 0;
}

export const CHARS_PER_LINE = 50;

/** Per role: characters (letters and digits) and lines of 50 of them, rounded up. */
export function roleLineCounts(
	phrases: ReadonlyArray<{ roleId?: string | null; text?: string }>
): Map<string, { chars: number; lines: number }> {
	const out = new Map<string, { chars: number; lines: number }>();
	for (const p of phrases) {
		if (!p.roleId) continue;
		const entry = out.get(p.roleId) ?? { chars: 0, lines: 0 };
		entry.chars += countLettersAndDigits(p.text ?? '');
		entry.lines = Math.ceil(entry.chars / CHARS_PER_LINE);
		out.set(p.roleId, entry);
	}
	return out;
}
