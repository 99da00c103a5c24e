// The plain text of one subtitle: formatting tags, override blocks and ASS codes taken out in
// a single pass. Every bracket is matched against the next closing one found once, so a line
// holding thousands of brackets that never close costs no more than reading it.

export interface MarkupDialect {
	/** ASS: every "{…}" is an override block or a comment, and "\N", "\n", "\h" are codes. */
	ass: boolean;
}

const NBSP = '\u00a0';

const isLetter = (c: number) => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
const isDigit = (c: number) => c >= 0x30 && c <= 0x39;

/** The position of the next `char` at or after `from`, remembered between calls of one scan. */
class NextClose {
	private at = -2;
	constructor(
		private readonly text: string,
		private readonly char: string
	) {}
	from(i: number): number {
		// Each search starts past the previous answer, so the whole scan reads the text once.
		if (this.at !== -1 && this.at < i) this.at = this.text.indexOf(this.char, i);
		return this.at;
	}
}

/** A tag opens with "<", an optional "/" and a letter: "si a < b" keeps its "<". */
function opensTag(text: string, i: number): boolean {
	let j = i + 1;
	if (text.charCodeAt(j) === 0x2f) j++;
	return isLetter(text.charCodeAt(j));
}

/** The drawing level an override block sets with `\p<n>`, or null when it sets none. */
function drawingLevel(block: string): number | null {
	let level: number | null = null;
	for (let k = block.indexOf('\\p'); k >= 0; k = block.indexOf('\\p', k + 2)) {
		let e = k + 2;
		while (e < block.length && isDigit(block.charCodeAt(e))) e++;
		// "\pos(…)" and "\pbo" begin with "\p" too: only digits make a drawing level.
		if (e > k + 2) level = Number(block.slice(k + 2, e));
	}
	return level;
}

/**
 * The text without its markup: "<i>"-style tags and "{\…}" override blocks (every "{…}" in
 * ASS), the text drawn while an override block sets `\p1` or above (ASS drawings), and in ASS
 * "\N" and "\n" read as spaces and "\h" as a non-breaking space. Brackets that open nothing
 * stay as text.
 */
export function stripSubtitleMarkup(text: string, dialect: MarkupDialect): string {
	const closeTag = new NextClose(text, '>');
	const closeBlock = new NextClose(text, '}');
	let out = '';
	let runStart = 0;
	let drawing = false;
	const flush = (end: number) => {
		if (!drawing && end > runStart) out += text.slice(runStart, end);
	};
	let i = 0;
	while (i < text.length) {
		const c = text.charCodeAt(i);
		if (c === 0x3c && !dialect.ass && opensTag(text, i)) {
			const end = closeTag.from(i + 1);
			if (end >= 0) {
				flush(i);
				i = runStart = end + 1;
				continue;
			}
		} else if (c === 0x7b && (dialect.ass || text.charCodeAt(i + 1) === 0x5c)) {
			const end = closeBlock.from(i + 1);
			if (end >= 0) {
				flush(i);
				const level = drawingLevel(text.slice(i + 1, end));
				if (level !== null) drawing = level > 0;
				i = runStart = end + 1;
				continue;
			}
		} else if (c === 0x5c && dialect.ass) {
			const code = text[i + 1];
			if (code === 'N' || code === 'n' || code === 'h') {
				flush(i);
				if (!drawing) out += code === 'h' ? NBSP : ' ';
				i = runStart = i + 2;
				continue;
			}
		}
		i++;
	}
	flush(text.length);
	return out;
}

/** Runs of white space as one space, the non-breaking ones kept (French punctuation). */
export function collapseSubtitleSpace(text: string): string {
	return text.replace(/[^\S\u00a0\u202f]+/g, ' ').trim();
}
