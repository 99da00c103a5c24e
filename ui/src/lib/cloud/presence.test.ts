import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { avatarColorIndex } from '../shell/theme';
import * as presence from './presence';
import { assignUserColors, avatarInitials, PALETTE, userColor } from './presence';

/** Ids whose hash indices are given, found by counting up. */
function idsWithHashes(want: number[]): string[] {
	const out: string[] = [];
	const pending = [...want];
	for (let i = 0; pending.length > 0; i++) {
		const id = `user-${i}`;
		const k = pending.indexOf(avatarColorIndex(id));
		if (k >= 0) {
			out.push(id);
			pending.splice(k, 1);
		}
	}
	return out;
}

describe('colours', () => {
	const distinct12 = idsWithHashes([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
	const colliding11 = idsWithHashes(Array(11).fill(5));

	it.each([
		{ name: 'twelve distinct hashes keep their own index', ids: distinct12, distinct: 12 },
		{ name: 'eleven colliding on one hash still get eleven colours', ids: colliding11, distinct: 11 },
		{ name: 'a thirteenth distinct hash makes two share a colour', ids: [...distinct12, 'thirteenth'], distinct: 12 }
	])('$name', ({ ids, distinct }) => {
		const assigned = assignUserColors(ids);
		expect(assigned.size).toBe(new Set(ids).size);
		expect(new Set(assigned.values()).size).toBe(distinct);
	});

	it('beyond twelve users each keeps its hash index', () => {
		const ids = [...distinct12, 'extra-a', 'extra-b'];
		for (const [id, index] of assignUserColors(ids)) expect(index).toBe(avatarColorIndex(id));
	});

	it('drops empty ids and duplicates, and assigns in sorted order whatever the input order', () => {
		const ids = idsWithHashes([5, 5, 5]);
		const forward = assignUserColors(['', ...ids, ids[0]]);
		const backward = assignUserColors([...ids].reverse());
		expect([...forward.keys()]).toEqual([...ids].sort());
		expect(Object.fromEntries(forward)).toEqual(Object.fromEntries(backward));
		const sorted = [...ids].sort();
		expect(sorted.map((id) => forward.get(id))).toEqual([5, 6, 7]);
	});

	it('colours an unassigned id by its hash and no id with the first colour', () => {
		presence.testing.reset();
		expect(userColor('')).toBe(PALETTE[0]);
		expect(userColor('someone')).toBe(PALETTE[avatarColorIndex('someone')]);
		expect(PALETTE[10]).toBe('oklch(0.62 0.15 310)');
	});
});

it.each([
	['', '?'],
	['   ', '?'],
	['marie', 'MA'],
	['Jean-Luc Picard', 'JP'],
	['anne marie de la tour', 'AT'],
	['Émile Zola', 'ÉZ']
])('initials of %j are %j', (name, initials) => {
	expect(avatarInitials(name)).toBe(initials);
});

describe('roster, arrivals and departures', () => {
	let now = 0;
	let notices: string[] = [];
	let sent: object[] = [];
	const self = { userId: 'me', name: 'Moi' };
	const bob = { userId: 'bob', name: 'Bob' };
	const eve = { userId: 'eve', name: 'Ève' };

	beforeEach(() => {
		presence.testing.reset();
		now = 1_000_000;
		notices = [];
		sent = [];
		presence.testing.setDeps({
			selfUserId: () => 'me',
			now: () => now,
			notice: (m) => void notices.push(m),
			send: (m) => (sent.push(m), true),
			playhead: () => 12.5,
			videoPlaying: () => true
		});
	});
	afterEach(() => presence.testing.reset());

	it('keeps the signed-in user out of the peers and gives the room distinct colours', () => {
		presence.roster(self, [self, bob, eve]);
		const p = get(presence.collabPresence);
		expect(p.self).toEqual(self);
		expect([...p.peers.keys()]).toEqual(['bob', 'eve']);
		const colours = new Set([userColor('me'), ...[...p.peers.values()].map((x) => x.color)]);
		expect(colours.size).toBe(3);
	});

	type Step = ['join' | 'leave', number, string | null];
	it.each<{ name: string; steps: Step[] }>([
		{ name: 'an arrival and a departure each say so', steps: [['join', 0, 'Bob est en ligne.'], ['leave', 10_000, 'Bob a quitté.']] },
		{
			name: 'a rejoin within 60 s is silent, and so is its next departure',
			steps: [['join', 0, 'Bob est en ligne.'], ['leave', 5_000, 'Bob a quitté.'], ['join', 20_000, null], ['leave', 30_000, null]]
		},
		{ name: 'a rejoin after 60 s is announced again', steps: [['join', 0, 'Bob est en ligne.'], ['leave', 5_000, 'Bob a quitté.'], ['join', 70_000, 'Bob est en ligne.']] },
		{ name: 'a departure of someone never seen says nothing', steps: [['leave', 0, null]] }
	])('$name', ({ steps }) => {
		presence.roster(self, []);
		const start = now;
		for (const [kind, at, notice] of steps) {
			now = start + at;
			notices = [];
			if (kind === 'join') presence.peerJoined(bob);
			else presence.peerLeft('bob');
			expect(notices).toEqual(notice ? [notice] : []);
		}
	});

	it('ignores the own user joining and drops a leaver’s cursor entries', () => {
		presence.roster(self, [bob]);
		presence.peerJoined(self);
		expect(get(presence.collabPresence).peers.has('me')).toBe(false);
		presence.cursorReceived({ userId: 'bob', t: 3, playing: true, following: 'eve' });
		presence.peerLeft('bob');
		expect(get(presence.peerCursors).byUser.has('bob')).toBe(false);
		expect(get(presence.peerPlayback).playingByUser.has('bob')).toBe(false);
		expect(get(presence.peerPlayback).followingByUser.has('bob')).toBe(false);
	});

	it.each([
		{ name: 'a peer’s cursor with a leader', m: { userId: 'bob', t: 4, playing: true, following: 'eve' }, t: 4, playing: true, follows: 'eve' },
		{ name: 'following oneself is no link', m: { userId: 'bob', t: 4, following: 'bob' }, t: 4, playing: undefined, follows: undefined },
		{ name: 'an empty link is no link', m: { userId: 'bob', t: 4, following: '' }, t: 4, playing: undefined, follows: undefined },
		{ name: 'the own cursor is ignored', m: { userId: 'me', t: 9, playing: true }, t: undefined, playing: undefined, follows: undefined }
	])('cursor received: $name', ({ m, t, playing, follows }) => {
		presence.cursorReceived(m);
		expect(get(presence.peerCursors).byUser.get(m.userId)).toBe(t);
		expect(get(presence.peerPlayback).playingByUser.get(m.userId)).toBe(playing);
		expect(get(presence.peerPlayback).followingByUser.get(m.userId)).toBe(follows);
	});

	it('a later cursor without a link removes the earlier link', () => {
		presence.cursorReceived({ userId: 'bob', t: 1, following: 'eve' });
		presence.cursorReceived({ userId: 'bob', t: 2 });
		expect(get(presence.peerPlayback).followingByUser.has('bob')).toBe(false);
	});

	it('sends nothing while alone, then the playhead, the playing state and whom the user follows', () => {
		presence.roster(self, []);
		expect(presence.sendOwnCursor()).toBe(false);
		expect(sent).toEqual([]);
		presence.roster(self, [bob]);
		presence.testing.setDeps({ followingId: () => 'bob' });
		expect(presence.sendOwnCursor()).toBe(true);
		expect(sent).toEqual([{ type: 'cursor', t: 12.5, playing: true, following: 'bob' }]);
	});

	it('reset empties roster, cursors and the notice memory', () => {
		presence.roster(self, []);
		presence.peerJoined(bob);
		presence.cursorReceived({ userId: 'bob', t: 1 });
		presence.resetPresence();
		expect(get(presence.collabPresence).peers.size).toBe(0);
		expect(get(presence.peerCursors).byUser.size).toBe(0);
		notices = [];
		presence.peerJoined(bob);
		expect(notices).toEqual(['Bob est en ligne.']);
	});
});

describe('summons', () => {
	let notices: { m: string; kind: string; ms: number; action?: { label: string; onClick(): void } }[];
	let seeks: number[];
	let sendOk = true;

	beforeEach(() => {
		presence.testing.reset();
		notices = [];
		seeks = [];
		presence.testing.setDeps({
			selfUserId: () => 'me',
			notice: (m, kind, ms, action) => void notices.push({ m, kind, ms, action }),
			send: () => sendOk,
			playhead: () => 7,
			timecode: (t) => `TC${t}`,
			seek: (t) => void seeks.push(t)
		});
	});

	it.each([
		{ ok: true, text: 'Appel envoyé aux collaborateurs connectés.', kind: 'info', ms: 3000 },
		{ ok: false, text: 'Appel impossible : connexion temps réel indisponible.', kind: 'warn', ms: 4000 }
	])('calling everybody when the send answers $ok', ({ ok, text, kind, ms }) => {
		sendOk = ok;
		presence.summonCollaborators();
		expect(notices).toEqual([{ m: text, kind, ms, action: undefined }]);
	});

	it.each([
		{ name: 'a valid summon', m: { from: { userId: 'bob', name: 'Bob' }, t: 42 }, shown: true },
		{ name: 'time 0', m: { from: { userId: 'bob', name: 'Bob' }, t: 0 }, shown: true },
		{ name: 'the own summon', m: { from: { userId: 'me', name: 'Moi' }, t: 42 }, shown: false },
		{ name: 'a negative time', m: { from: { userId: 'bob', name: 'Bob' }, t: -1 }, shown: false },
		{ name: 'a time as text', m: { from: { userId: 'bob', name: 'Bob' }, t: '42' }, shown: false },
		{ name: 'an infinite time', m: { from: { userId: 'bob', name: 'Bob' }, t: Infinity }, shown: false },
		{ name: 'no name', m: { from: { userId: 'bob' }, t: 1 }, shown: false },
		{ name: 'no sender', m: { t: 1 }, shown: false }
	])('summon received: $name', ({ m, shown }) => {
		presence.summonReceived(m as Record<string, unknown>);
		expect(notices.length).toBe(shown ? 1 : 0);
		if (!shown) return;
		expect(notices[0]).toMatchObject({ m: `Bob vous appelle à TC${m.t}`, kind: 'info', ms: 15_000, action: { label: 'Y aller' } });
		notices[0].action?.onClick();
		expect(seeks).toEqual([m.t]);
	});
});
