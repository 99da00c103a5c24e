import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import * as presence from './presence';
import * as s from './playbackSession';
import { DriftCorrector, driftDecision } from './playbackSession';

describe('drift decision', () => {
	it.each([
		// local t, remote t, local playing, remote playing → kind, t
		[10, 10.2, false, true, 'play', null],
		[10, 12, false, true, 'play', 12],
		[10, 10.1, true, false, 'pause', 10.1],
		[10, 15, true, false, 'pause', 15],
		[10, 10.31, true, true, 'seek', 10.31],
		[10, 9.6, false, false, 'seek', 9.6],
		[10, 10.29, true, true, 'none', null],
		[10, 10.2, false, false, 'none', null]
	])('%d vs %d (local playing %s, remote playing %s) → %s %s', (localT, remoteT, lp, rp, kind, t) => {
		expect(driftDecision(localT, remoteT, lp, rp)).toEqual({ kind, t });
	});
});

describe('drift corrector', () => {
	it('a local start that takes 400 ms puts the later seeks 0.4 s ahead', () => {
		const c = new DriftCorrector();
		const step = (nowMs: number, localT: number, remoteT: number, localPlaying: boolean, localAdvancing: boolean) =>
			c.next({ localT, remoteT, localPlaying, remotePlaying: true, localAdvancing, nowMs });
		// The remote plays, the local video is paused: play at the remote time.
		expect(step(0, 0, 5, false, false)).toEqual({ kind: 'play', t: 5 });
		// Asked to play, the local clock does not advance yet; seeks are held back meanwhile.
		expect(step(100, 5, 6, true, false)).toEqual({ kind: 'none', t: null });
		// 400 ms after the correction the clock advances: the drift is corrected with the lead.
		const later = [step(400, 5, 5.4, true, true), step(1000, 6, 7, true, true)];
		expect(later.map((d) => d.kind)).toEqual(['seek', 'seek']);
		expect(later[0].t).toBeCloseTo(5.8, 9);
		expect(later[1].t).toBeCloseTo(7.4, 9);
	});

	it('holds seeks back for at most 3 s of starting, and caps the lead at 1 s', () => {
		const c = new DriftCorrector();
		c.next({ localT: 0, remoteT: 5, localPlaying: false, remotePlaying: true, localAdvancing: false, nowMs: 0 });
		expect(c.next({ localT: 5, remoteT: 6, localPlaying: true, remotePlaying: true, localAdvancing: false, nowMs: 10 }).kind).toBe('none');
		expect(c.next({ localT: 5, remoteT: 8, localPlaying: true, remotePlaying: true, localAdvancing: false, nowMs: 3010 })).toEqual({ kind: 'seek', t: 8 });
		// The start waited from 3,010 ms on; it advances 2 s after that correction.
		c.next({ localT: 8, remoteT: 8, localPlaying: true, remotePlaying: true, localAdvancing: false, nowMs: 3020 });
		expect(c.next({ localT: 8, remoteT: 12, localPlaying: true, remotePlaying: true, localAdvancing: true, nowMs: 5010 })).toEqual({ kind: 'seek', t: 13 });
	});

	it('a pause from the remote is returned as it is, without lead', () => {
		const c = new DriftCorrector();
		expect(c.next({ localT: 3, remoteT: 4, localPlaying: true, remotePlaying: false, localAdvancing: true, nowMs: 0 })).toEqual({ kind: 'pause', t: 4 });
	});
});

describe('sessions', () => {
	let now = 0;
	let sent: Record<string, unknown>[] = [];
	let notices: { m: string; action?: { label: string; onClick(): void } }[] = [];
	let sendOk = true;

	beforeEach(() => {
		s.testing.reset();
		presence.testing.reset();
		now = 100_000;
		sent = [];
		notices = [];
		sendOk = true;
		s.testing.setDeps({ self: () => ({ userId: 'me', name: 'Moi' }), now: () => now, send: (m) => (sent.push(m as Record<string, unknown>), sendOk), notice: (m, _k, _ms, action) => void notices.push({ m, action }) });
		presence.testing.setDeps({ selfUserId: () => 'me' });
		presence.roster({ userId: 'me', name: 'Moi' }, [
			{ userId: 'ann', name: 'Ann' },
			{ userId: 'bob', name: 'Bob' }
		]);
	});
	afterEach(() => {
		s.testing.reset();
		presence.testing.reset();
	});

	const started = (userId: string, name = userId) => ({ type: 'session', event: 'started', host: { userId, name } });

	it('starting announces the session, stopping ends it; a refused send turns hosting off with a warning', () => {
		s.followUser('ann', 'Ann');
		s.startHosting();
		expect(get(s.followTarget).targetUserId).toBeNull();
		expect(get(s.collabSession)).toMatchObject({ hosting: true, hostUserId: 'me', lastAnnounceMs: now });
		s.stopHosting();
		expect(sent).toEqual([
			{ type: 'session', event: 'started' },
			{ type: 'session', event: 'ended' }
		]);
		expect(get(s.collabSession)).toMatchObject({ hosting: false, hostUserId: null });
		sendOk = false;
		s.startHosting();
		expect(get(s.collabSession)).toMatchObject({ hosting: false, hostUserId: null });
		expect(notices.map((n) => n.m)).toEqual(['Session impossible : connexion temps réel indisponible.']);
	});

	it('a new host is announced with a join action; the first live host keeps the session', () => {
		s.applySessionMessage(started('ann', 'Ann'));
		expect(notices.map((n) => n.m)).toEqual(['Ann a démarré une session.']);
		expect(notices[0].action?.label).toBe('Rejoindre la session');
		notices[0].action?.onClick();
		expect(get(s.collabSession).joined).toBe(true);
		now += 20_000;
		s.applySessionMessage(started('bob', 'Bob'));
		expect(get(s.collabSession).hostUserId).toBe('ann');
		// Ann's session is no longer live 30 s after her last announce: Bob's takes over.
		now += 10_000;
		s.applySessionMessage(started('bob', 'Bob'));
		expect(get(s.collabSession)).toMatchObject({ hostUserId: 'bob', joined: false });
	});

	it.each([
		{ name: 'an unknown event', m: { event: 'paused', host: { userId: 'ann' } } },
		{ name: 'no host', m: { event: 'started' } },
		{ name: 'a host id that is not text', m: { event: 'started', host: { userId: 7 } } },
		{ name: 'the own session', m: started('me') }
	])('ignores $name', ({ m }) => {
		s.applySessionMessage(m as Record<string, unknown>);
		expect(get(s.collabSession).hostUserId).toBeNull();
		expect(notices).toEqual([]);
	});

	it('a host without a name is "Un collaborateur"; its end is taken only from it', () => {
		s.applySessionMessage({ event: 'started', host: { userId: 'ann', name: '' } });
		expect(get(s.collabSession).hostName).toBe('Un collaborateur');
		s.joinSession();
		s.applySessionMessage({ event: 'ended', host: { userId: 'bob' } });
		expect(get(s.collabSession).hostUserId).toBe('ann');
		s.applySessionMessage({ event: 'ended', host: { userId: 'ann' } });
		expect(get(s.collabSession)).toMatchObject({ hostUserId: null, joined: false });
		expect(notices.at(-1)?.m).toBe('Session terminée.');
	});

	it('while hosting, other sessions are ignored', () => {
		s.startHosting();
		s.applySessionMessage(started('ann'));
		expect(get(s.collabSession).hostUserId).toBe('me');
	});

	it('following leaves a joined session and stops hosting; the target ends with its person', () => {
		s.applySessionMessage(started('ann'));
		s.joinSession();
		s.followUser('bob', 'Bob');
		expect(get(s.collabSession).joined).toBe(false);
		expect(s.followingId()).toBe('bob');
		s.rosterChecked(new Set(['ann']));
		expect(s.followingId()).toBeNull();
	});

	it.each([
		{ name: 'the host of a live session', setup: () => s.applySessionMessage(started('ann', 'Ann')), peer: 'ann', status: 'Anime une session' },
		{ name: 'a follower of the user', setup: () => presence.cursorReceived({ userId: 'ann', t: 1, following: 'me' }), peer: 'ann', status: 'Suit votre lecture' },
		{
			name: 'a participant of the user’s session',
			setup: () => (s.startHosting(), presence.cursorReceived({ userId: 'ann', t: 1, following: 'me' })),
			peer: 'ann',
			status: 'Participe à votre session'
		},
		{ name: 'a follower of another peer', setup: () => presence.cursorReceived({ userId: 'ann', t: 1, following: 'bob' }), peer: 'ann', status: 'Suit Bob' },
		{ name: 'the person the user follows', setup: () => (presence.cursorReceived({ userId: 'ann', t: 1 }), s.followUser('ann', 'Ann')), peer: 'ann', status: 'Vous suivez cette personne' },
		{ name: 'no cursor', setup: () => {}, peer: 'ann', status: 'Position inconnue' },
		{ name: 'free playback', setup: () => presence.cursorReceived({ userId: 'ann', t: 1 }), peer: 'ann', status: 'Lecture libre' }
	])('status of $name', ({ setup, peer, status }) => {
		setup();
		expect(s.peerStatus(peer)).toBe(status);
	});

	it.each([
		{ name: 'while hosting', setup: () => (presence.cursorReceived({ userId: 'ann', t: 1 }), s.startHosting()), refusal: 'Vous animez déjà une session' },
		{ name: 'without a cursor', setup: () => {}, refusal: 'Position inconnue' },
		{ name: 'with a cursor', setup: () => presence.cursorReceived({ userId: 'ann', t: 1 }), refusal: null }
	])('follow refusal $name', ({ setup, refusal }) => {
		setup();
		expect(s.followRefusal('ann')).toBe(refusal);
	});

	it('another live session forbids starting one, by name', () => {
		expect(s.sessionStartRefusal()).toBeNull();
		s.applySessionMessage({ event: 'started', host: { userId: 'ann' } });
		expect(s.sessionStartRefusal()).toBe('Un collaborateur anime déjà une session');
		now += 30_000;
		expect(s.sessionStartRefusal()).toBeNull();
	});

	it.each([
		{ name: 'following', setup: () => s.followUser('ann', 'Ann'), chips: [{ kind: 'following', text: 'Vous suivez Ann', button: 'Arrêter' }] },
		{ name: 'hosting alone', setup: () => s.startHosting(), chips: [{ kind: 'hosting', text: 'Vous animez', button: 'Terminer' }] },
		{
			name: 'hosting with two participants',
			setup: () => (s.startHosting(), presence.cursorReceived({ userId: 'ann', t: 0, following: 'me' }), presence.cursorReceived({ userId: 'bob', t: 0, following: 'me' })),
			chips: [{ kind: 'hosting', text: 'Vous animez · 2 participants' }]
		},
		{ name: 'another session', setup: () => s.applySessionMessage(started('ann', 'Ann')), chips: [{ kind: 'session', text: 'Ann anime une session', button: 'Rejoindre' }] },
		{ name: 'a joined session', setup: () => (s.applySessionMessage(started('ann', 'Ann')), s.joinSession()), chips: [{ kind: 'session', text: 'Ann pilote la lecture', button: 'Quitter' }] }
	])('chips: $name', ({ setup, chips }) => {
		setup();
		expect(s.sessionChips()).toMatchObject(chips);
	});

	it.each([
		{ name: 'outside a room', inRoom: false, peers: 2, following: false, expect: { target: null, notice: undefined } },
		{ name: 'while following', inRoom: true, peers: 2, following: true, expect: { target: null, notice: undefined } },
		{ name: 'alone', inRoom: true, peers: 0, following: false, expect: { target: null, notice: "Personne d'autre n'est connecté." } },
		{ name: 'with several peers', inRoom: true, peers: 2, following: false, expect: { target: null, notice: 'Choisissez qui suivre dans la barre de présence.' } },
		{ name: 'with one peer', inRoom: true, peers: 1, following: false, expect: { target: 'ann', notice: undefined } }
	])('follow shortcut $name', ({ inRoom, peers, following, expect: want }) => {
		presence.roster({ userId: 'me', name: 'Moi' }, [{ userId: 'ann', name: 'Ann' }, { userId: 'bob', name: 'Bob' }].slice(0, peers));
		if (following) s.followUser('ann', 'Ann');
		s.followShortcut(inRoom);
		expect(get(s.followTarget).targetUserId).toBe(want.target);
		expect(notices.at(-1)?.m).toBe(want.notice);
	});

	it('the session shortcut starts, then stops hosting, and refuses while another session is live', () => {
		s.sessionShortcut(true);
		expect(get(s.collabSession).hosting).toBe(true);
		s.sessionShortcut(true);
		expect(get(s.collabSession).hosting).toBe(false);
		s.applySessionMessage(started('ann'));
		s.sessionShortcut(true);
		expect(get(s.collabSession).hosting).toBe(false);
	});

	it.each([
		{ m: { event: 'seek', t: 3, fromUserId: 'ann' }, ok: true },
		{ m: { event: 'play', t: 0, fromUserId: 'ann' }, ok: true },
		{ m: { event: 'stop', t: 3, fromUserId: 'ann' }, ok: false },
		{ m: { event: 'seek', t: -1, fromUserId: 'ann' }, ok: false },
		{ m: { event: 'seek', t: NaN, fromUserId: 'ann' }, ok: false },
		{ m: { event: 'seek', t: 3 }, ok: false }
	])('playback message $m.event at $m.t parses: $ok', ({ m, ok }) => {
		expect(s.parsePlaybackMessage(m) !== null).toBe(ok);
	});
});
