import { describe, expect, it } from 'vitest';
import { loop, phrase, role } from '../../document/fixtures/builders';
import type { Loop, Phrase } from '../../document/types';
import { filterRoleOptions, groupPhrases, memoGrouping, playingPhrases, rangeBetween } from './grouping';

const P = (id: string, start: number, end: number, extra: Partial<Phrase> = {}) =>
	phrase({ id, startTime: start, endTime: end, text: extra.text ?? id, roleId: 'r1', ...extra });

const keys = (phrases: Phrase[], loops: Loop[], filter = 'all', search = '') => groupPhrases(phrases, loops, filter, search).rows.map((r) => r.key);

describe('grouping of the phrase list', () => {
	const cases: Array<{ name: string; phrases: Phrase[]; loops: Loop[]; filter?: string; search?: string; want: string[] }> = [
		{
			name: 'two overlapping loops: the phrase goes to the one starting first',
			phrases: [P('a', 5, 6), P('b', 12, 13)],
			loops: [loop('L2', 4, 20, 2), loop('L1', 0, 10, 1)],
			want: ['lh:L1', 'lp:a', 'lh:L2', 'lp:b']
		},
		{
			name: 'a long loop keeps its phrases past shorter loops that ended',
			phrases: [P('a', 2, 3), P('b', 12, 13), P('c', 40, 41)],
			loops: [loop('S', 1, 5, 2), loop('L', 0, 50, 1), loop('T', 11, 14, 3)],
			want: ['lh:L', 'lp:a', 'lp:b', 'lp:c']
		},
		{
			name: 'a phrase starting at a loop end is not in that loop',
			phrases: [P('a', 2, 3), P('b', 10, 11)],
			loops: [loop('L1', 0, 10, 1)],
			want: ['lh:L1', 'lp:a', 'sp:b']
		},
		{
			name: 'a loop without a kept phrase has no header; standalone phrases sort among loops',
			phrases: [P('a', 1, 2), P('c', 30, 31), P('b', 21, 22)],
			loops: [loop('L1', 20, 25, 1), loop('Lempty', 40, 50, 2)],
			want: ['sp:a', 'lh:L1', 'lp:b', 'sp:c']
		},
		{
			name: 'a capitalised search matches lower-case text',
			phrases: [P('a', 1, 2, { text: 'bonjour Marie' }), P('b', 3, 4, { text: 'au revoir' })],
			loops: [],
			search: '  MARIE ',
			want: ['sp:a']
		},
		{
			name: 'a timecode search compares the timecodes as they are',
			phrases: [P('a', 1, 2, { startTC: '00:00:01:00', endTC: '00:00:02:00' }), P('b', 3, 4, { startTC: '00:00:03:00', endTC: '00:00:04:00' })],
			loops: [],
			search: '00:00:04',
			want: ['sp:b']
		},
		{
			name: 'the role filter keeps only its role',
			phrases: [P('a', 1, 2), P('b', 3, 4, { roleId: 'r2' })],
			loops: [],
			filter: 'r2',
			want: ['sp:b']
		},
		{
			name: 'a loop and a phrase starting together: the loop first',
			phrases: [P('x', 0, 1), P('y', 5, 6)],
			loops: [loop('L1', 5, 8, 1), loop('L0', 10, 12, 0)],
			want: ['sp:x', 'lh:L1', 'lp:y']
		}
	];
	it.each(cases)('$name', ({ phrases, loops, filter, search, want }) => {
		expect(keys(phrases, loops, filter, search)).toEqual(want);
	});

	it('marks first and last phrases of a loop, counts them and maps rows', () => {
		const g = groupPhrases([P('b', 3, 4), P('a', 1, 2), P('s', 20, 21)], [loop('L', 0, 10, 7)], 'all', '');
		const header = g.rows[0];
		expect(header.kind === 'loop' && header.count).toBe(2);
		expect(g.rows.slice(1, 3).map((r) => r.kind === 'loop-phrase' && [r.first, r.last, r.index])).toEqual([
			[true, false, 0],
			[false, true, 1]
		]);
		expect([...g.rowOfPhrase]).toEqual([
			['a', 1],
			['b', 2],
			['s', 3]
		]);
	});

	it('memoises on the identity of its inputs', () => {
		const group = memoGrouping();
		const phrases = [P('a', 1, 2)];
		const loops: Loop[] = [];
		const first = group(phrases, loops, 'all', '');
		expect(group(phrases, loops, 'all', '')).toBe(first);
		expect(group([...phrases], loops, 'all', '')).not.toBe(first);
	});
});

describe('the role filter options', () => {
	const r1 = role({ id: 'r1', name: 'A' });
	const r2 = role({ id: 'r2', name: 'B' });
	it.each([
		{ name: 'all roles', current: 'all', want: ['r1'] },
		{ name: 'a selectable role', current: 'r1', want: ['r1'] },
		{ name: 'a role no longer selectable stays while it is the filter', current: 'r2', want: ['r1', 'r2'] },
		{ name: 'a deleted role is not offered', current: 'gone', want: ['r1'] }
	])('$name', ({ current, want }) => {
		expect(filterRoleOptions([r1], [r1, r2], current).map((r) => r.id)).toEqual(want);
	});
});

describe('playing phrases and range selection', () => {
	const list = [P('a', 0, 10), P('b', 2, 5), P('c', 2, 6), P('d', 8, 9)];
	it.each([
		{ t: 3, ids: ['a', 'b', 'c'], target: 'b' },
		{ t: 5, ids: ['a', 'c'], target: 'c' },
		{ t: 10, ids: [], target: null }
	])('at $t s', ({ t, ids, target }) => {
		const r = playingPhrases(list, t);
		expect([...r.ids]).toEqual(ids);
		expect(r.target?.id ?? null).toBe(target);
	});
	it.each([
		{ anchor: 'a', id: 'c', want: ['a', 'b', 'c'] },
		{ anchor: 'd', id: 'b', want: ['b', 'c', 'd'] },
		{ anchor: 'gone', id: 'b', want: null }
	])('range $anchor → $id', ({ anchor, id, want }) => {
		expect(rangeBetween(list, anchor, id)).toEqual(want);
	});
});
