// Letters a decomposition does not reach, written as their usual ASCII spelling.
const SPELLED: Record<string, string> = {
	œ: 'oe',
	Œ: 'OE',
	æ: 'ae',
	Æ: 'AE',
	ß: 'ss',
	ø: 'o',
	Ø: 'O',
	ł: 'l',
	Ł: 'L',
	đ: 'd',
	Đ: 'D',
	ð: 'd',
	Ð: 'D',
	þ: 'th',
	Þ: 'TH'
};

/** Latin letters in ASCII: accents dropped (É → E, ç → c), ligatures spelled out (œ → oe). */
export function transliterate(text: string): string {
	return text
		.normalize('NFD')
		.replace(/\p{M}/gu, '')
		.replace(/[œŒæÆßøØłŁđĐðÐþÞ]/g, (c) => SPELLED[c]);
}

/**
 * File-name slug of exported files: accents dropped, only ASCII letters, digits, underscores,
 * white space and hyphens kept, trimmed, runs of white space made one hyphen, lower case unless
 * the case is kept.
 */
export function fileSlug(text: string, keepCase = false): string {
	const slug = transliterate(text)
		.replace(/[^A-Za-z0-9_\s-]/g, '')
		.trim()
		.replace(/\s+/g, '-');
	return keepCase ? slug : slug.toLowerCase();
}
