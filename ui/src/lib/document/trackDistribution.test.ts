import { describe, expect, it } from 'vitest';
import { distributeTracks, type DistributionPhrase } from './trackDistribution';

const p = (id: string, roleId: string, startTime: number, endTime: number, trackId = 0): DistributionPhrase => ({
	id,
	roleId,
	startTime,
	endTime,
	trackId
});

describe('track distribution', () => {
	it('proposes nothing when every phrase is out of scope, even with overlaps', () => {
		const r = distributeTracks({
			phrases: [p('a', 'A', 0, 2), p('b', 'B', 1, 3)],
			tracks: [{}, {}],
			scope: new Set()
		});
		expect(r).toEqual({
			moves: [],
			trackCount: 2,
			addedTracks: 0,
			homes: new Map(),
			bindings: new Map(),
			exceptions: [],
			conflicts: [],
			conversations: 0
		});
	});

	it.each([
		['less than the gap apart: one conversation', 3, 1],
		['more than the gap apart: two groups, none', 5, 0]
	])('two phrases of different roles %s', (_n, gap, conversations) => {
		const r = distributeTracks({ phrases: [p('a', 'A', 0, 1), p('b', 'B', 1 + gap, 2 + gap)], tracks: [{}, {}] });
		expect(r.conversations).toBe(conversations);
	});

	it('roles that talk get tracks of their own, a lone role joins a track where it is far from everyone', () => {
		const r = distributeTracks({
			phrases: [p('a', 'A', 0, 1), p('b', 'B', 2, 3), p('c', 'C', 20, 30)],
			tracks: [{}, {}, {}]
		});
		expect(r.homes).toEqual(new Map([['A', 0], ['B', 1], ['C', 0]]));
		expect(r.moves).toEqual([{ id: 'b', from: 0, to: 1 }]);
		expect(r.bindings).toEqual(new Map([[1, 'B']]));
		expect(r.conversations).toBe(1);
		expect(r.addedTracks).toBe(0);
	});

	it('adds a track for a role whose best track has interlocutors while room remains', () => {
		const r = distributeTracks({ phrases: [p('a', 'A', 0, 2), p('b', 'B', 1, 3)], tracks: [{}] });
		expect(r.trackCount).toBe(2);
		expect(r.addedTracks).toBe(1);
		expect(r.moves).toEqual([{ id: 'b', from: 0, to: 1 }]);
		expect(r.bindings).toEqual(new Map([[0, 'A'], [1, 'B']]));
	});

	it('at the track limit a role keeps its busy home and what fits nowhere is a conflict', () => {
		const r = distributeTracks({ phrases: [p('a', 'A', 0, 2), p('b', 'B', 1, 3)], tracks: [{}], maxTracks: 1 });
		expect(r.trackCount).toBe(1);
		expect(r.homes).toEqual(new Map([['A', 0], ['B', 0]]));
		expect(r.conflicts).toEqual(['a']);
		expect(r.moves).toEqual([]);
	});

	it('keeps the heaviest non-overlapping set on the home track and sends the rest aside', () => {
		const r = distributeTracks({
			phrases: [p('c1', 'A', 0, 3), p('c2', 'A', 2, 4), p('c3', 'A', 5, 6)],
			tracks: [{ roleId: 'A' }, {}]
		});
		expect(r.homes.get('A')).toBe(0);
		expect(r.moves).toEqual([{ id: 'c2', from: 0, to: 1 }]);
		expect(r.exceptions).toEqual(['c2']);
		expect(r.bindings).toEqual(new Map());
	});

	it('out-of-scope phrases stay and block the cues that would overlap them', () => {
		const r = distributeTracks({
			phrases: [p('fixed', 'X', 0, 10, 0), p('a', 'A', 2, 3, 0)],
			tracks: [{}, {}],
			scope: new Set(['a'])
		});
		expect(r.moves).toEqual([{ id: 'a', from: 0, to: 1 }]);
		expect(r.homes.has('X')).toBe(false);
	});

	it('a track bound to the role it homes alone reports no binding change', () => {
		const r = distributeTracks({ phrases: [p('a', 'A', 0, 1, 1)], tracks: [{}, { roleId: 'A' }] });
		expect(r.homes.get('A')).toBe(1);
		expect(r.bindings.size).toBe(0);
		expect(r.moves).toEqual([]);
	});
});
