import { describe, expect, it } from 'vitest';
import { findOccurrences } from './phraseTextOps';

// The reference: each unit lower-cased alone, kept when its lower case is longer.
function unitByUnit(text: string, search: string): number[] {
	const fold = (t: string) => [...Array(t.length).keys()].map((i) => (t[i].toLowerCase().length === 1 ? t[i].toLowerCase() : t[i])).join('');
	const hay = fold(text);
	const needle = fold(search);
	const out: number[] = [];
	for (let at = hay.indexOf(needle); needle && at >= 0; at = hay.indexOf(needle, at + needle.length)) out.push(at);
	return out;
}

describe('the occurrences of a search, without regard to case', () => {
	it.each([
		['ÉCOLE, école', 'école'],
		['İle le', 'le'],
		['ΟΔΟΣ οδος', 'οσ'],
		['ΣΑΣ σας', 'σα'],
		['𐐀𐐨 𐐨', '𐐨'],
		['Straße STRASSE', 'ss'],
		['aaaa', 'aa'],
		['Ǆ ǆ ǅ', 'ǆ']
	])('in %j for %j are at the offsets of the original text', (text, search) => {
		expect(findOccurrences(text, search)).toEqual(unitByUnit(text, search));
	});
});
