import { describe, expect, it } from 'vitest';
import { followRoots, overlayMarkers, type OverlayInput } from './cursorOverlay';

const peers = (...ids: string[]) => ids.map((id) => ({ userId: id, name: id.toUpperCase() }));

function input(p: Partial<OverlayInput> & { peers: OverlayInput['peers'] }): OverlayInput {
	return { selfId: 'me', selfLink: null, playhead: 0, cursors: new Map(p.peers.map((x, i) => [x.userId, i * 10])), following: new Map(), pixelsPerSecond: 1, ...p };
}

describe('follow graph', () => {
	it.each([
		{ name: 'A → B → A: each its own root', following: [['a', 'b'], ['b', 'a']], selfLink: null, roots: { a: 'a', b: 'b', me: 'me' } },
		{ name: 'a chain ends at its head', following: [['a', 'b'], ['b', 'c']], selfLink: null, roots: { a: 'c', b: 'c', c: 'c' } },
		{ name: 'a walk into a cycle makes the walker its own root', following: [['a', 'b'], ['b', 'c'], ['c', 'b']], selfLink: null, roots: { a: 'a', b: 'b', c: 'c' } },
		{ name: 'a link to someone without a cursor ends the walk', following: [['a', 'ghost']], selfLink: null, roots: { a: 'a' } },
		{ name: 'a peer following the signed-in user', following: [['a', 'me']], selfLink: null, roots: { a: 'me', me: 'me' } },
		{ name: 'through the signed-in user to whom it follows', following: [['a', 'me']], selfLink: 'b', roots: { a: 'b', me: 'b', b: 'b' } },
		{ name: 'the user and the person it follows following each other', following: [['b', 'me']], selfLink: 'b', roots: { b: 'b', me: 'me' } }
	])('$name', ({ following, selfLink, roots }) => {
		const got = followRoots({ selfId: 'me', selfLink, peers: peers('a', 'b', 'c'), cursors: new Map([['a', 1], ['b', 2], ['c', 3]]), following: new Map(following as [string, string][]) });
		for (const [u, r] of Object.entries(roots)) expect(got.get(u), u).toBe(r);
	});
});

describe('markers', () => {
	it('A → B → A gives two pilots and no own marker', () => {
		const m = overlayMarkers(input({ peers: peers('a', 'b'), following: new Map([['a', 'b'], ['b', 'a']]), cursors: new Map([['a', 0], ['b', 200]]) }));
		expect(m.map((x) => [x.pilot, x.own, x.followers])).toEqual([
			['a', false, []],
			['b', false, []]
		]);
	});

	it('markers 10 px apart go to two rows and a third merges into the first', () => {
		const m = overlayMarkers(input({ peers: peers('a', 'b', 'c'), cursors: new Map([['a', 0], ['b', 10], ['c', 20]]) }));
		expect(m.map((x) => [x.pilot, x.row, x.left, x.top])).toEqual([
			['a', 0, 5, 26],
			['b', 1, 15, 52]
		]);
		expect(m[0].hidden).toEqual(['c']);
		expect(m[0].nameTag).toBe(true);
		expect(m[1].nameTag).toBe(false);
	});

	it('places by x then by input order, with the gap measured from the row’s end', () => {
		// "a" is 30 + 6 = 36 px wide: a marker at 60 clears it by 24 px, one at 59 does not.
		const m = overlayMarkers(input({ peers: peers('c', 'a', 'b'), cursors: new Map([['a', 0], ['b', 60], ['c', 59]]) }));
		expect(m.map((x) => [x.pilot, x.row])).toEqual([
			['a', 0],
			['c', 1],
			['b', 0]
		]);
	});

	it.each([
		{ name: 'a pilot with two followers', follows: ['f1', 'f2'], withPilot: true, width: Math.max(30 + 6, 10 + 20 + 24), shown: 2, hidden: 0 },
		{ name: 'a pilot with five followers', follows: ['f1', 'f2', 'f3', 'f4', 'f5'], withPilot: true, width: 10 + 20 + 36 + 12, shown: 3, hidden: 2 }
	])('widths and avatars: $name', ({ follows, width, shown, hidden }) => {
		const following = new Map(follows.map((f) => [f, 'p'] as [string, string]));
		const all = peers('p', ...follows);
		const m = overlayMarkers(input({ peers: all, following, cursors: new Map(all.map((x) => [x.userId, 5])) }));
		expect(m).toHaveLength(1);
		expect(m[0].width).toBe(width);
		expect(m[0].shown).toHaveLength(shown);
		expect(m[0].hidden).toHaveLength(hidden);
	});

	it('the signed-in user gets its own marker at the playhead with its followers', () => {
		const m = overlayMarkers(input({ peers: peers('a', 'b', 'c', 'd', 'e'), playhead: 100, following: new Map(['a', 'b', 'c', 'd', 'e'].map((u) => [u, 'me'] as [string, string])) }));
		expect(m).toHaveLength(1);
		expect(m[0]).toMatchObject({ own: true, pilot: null, x: 100, width: 10 + 48 + 12, shown: ['a', 'b', 'c', 'd'], hidden: ['e'], nameTag: false });
	});

	it('following a peer: the own marker carries that peer as its pilot, and the peer has no marker of its own', () => {
		const m = overlayMarkers(input({ peers: peers('a', 'b'), selfLink: 'a', playhead: 3, pixelsPerSecond: 10, following: new Map([['b', 'a']]), cursors: new Map([['a', 3], ['b', 3]]) }));
		expect(m.map((x) => [x.own, x.pilot, x.followers, x.x])).toEqual([[true, 'a', ['b'], 30]]);
	});

	it('a peer without a cursor is not drawn', () => {
		expect(overlayMarkers(input({ peers: peers('a'), cursors: new Map() }))).toEqual([]);
	});
});
