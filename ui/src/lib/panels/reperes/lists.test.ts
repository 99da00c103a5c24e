import { describe, expect, it } from 'vitest';
import { bookmark, loop } from '../../document/fixtures/builders';
import { bookmarkCounts, filterBookmarks, filterLoops, loopDurationText, memoByIdentity } from './lists';

const loops = [1, 2, 5, 9, 10, 12, 100].map((n) => loop(`l${n}`, n * 10, n * 10 + 5, n, { label: n === 5 ? 'Scène du Café' : '' }));

describe('the loop search', () => {
	it.each([
		['b00', [1, 2, 5, 9]],
		['B012', [12]],
		['b01', [10, 12]],
		['  café ', [5]],
		['', [1, 2, 5, 9, 10, 12, 100]]
	])('"%s" keeps the loops %j, by start', (search, numbers) => {
		expect(filterLoops([...loops].reverse(), search).map((l) => l.autoNumber)).toEqual(numbers);
	});
});

describe('the bookmark list', () => {
	const marks = [
		bookmark('m2', 30, { label: 'Porte', source: 'manual' }),
		bookmark('a1', 10, { source: 'auto' }),
		bookmark('a2', 20, { source: 'auto', label: 'Porte close' }),
		bookmark('m1', 5, { label: 'Entrée' })
	];

	it('"Plans" counts and keeps only the automatic bookmarks; anything else is manual', () => {
		expect(bookmarkCounts(marks)).toEqual({ all: 4, auto: 2, manual: 2 });
		expect(filterBookmarks(marks, 'auto', '').map((b) => b.id)).toEqual(['a1', 'a2']);
		expect(filterBookmarks(marks, 'manual', '').map((b) => b.id)).toEqual(['m1', 'm2']);
	});

	it('a search reads the label without regard to case and the timecode text, within the filter', () => {
		expect(filterBookmarks(marks, 'all', ' PORTE').map((b) => b.id)).toEqual(['a2', 'm2']);
		expect(filterBookmarks(marks, 'manual', 'porte').map((b) => b.id)).toEqual(['m2']);
		expect(filterBookmarks(marks, 'all', '00:00:10').map((b) => b.id)).toEqual(['a1']);
	});
});

describe('a loop duration', () => {
	it.each([
		[4.25, '4.3s'],
		[59.94, '59.9s'],
		[60, '1m00s'],
		[125.7, '2m05s']
	])('%s s reads %s', (d, text) => expect(loopDurationText(d)).toBe(text));
});

describe('the memoised filters', () => {
	it('answer the same array while their inputs are the same objects', () => {
		const f = memoByIdentity(filterLoops);
		const first = f(loops, 'b0');
		expect(f(loops, 'b0')).toBe(first);
		expect(f([...loops], 'b0')).not.toBe(first);
	});
});
