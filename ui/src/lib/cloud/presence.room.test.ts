// @vitest-environment node
// Two clients, each with its own copy of the cloud modules, seeing each other through the
// loopback room of tests/fakes/cloud_room.js: presence, cursors, summons, sessions and playback.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { WebSocket, WebSocketServer } from 'ws';
import { makeDoc } from '../document/fixtures/builders';

// Real sockets through the loopback room: each case waits on states (bounded at 20 s), so the
// case's own bound is sized for a busy machine, not the default 5 s.
vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

interface Fake {
	origin: string;
	addUser(token: string, user: { userId: string; name: string }): void;
	seedProject(id: string, doc: unknown, owner: { userId: string; name: string }, members?: { user: { userId: string; name: string }; role: string }[]): unknown;
	userOf(token: string): { userId: string; name: string };
	close(): Promise<void>;
}

const until = (probe: () => void) => vi.waitFor(probe, { timeout: 20_000, interval: 20 });
const FAKE_URL = new URL('../../../../tests/fakes/cloud_room.js', import.meta.url).href;
const { startCloudRoom } = (await import(/* @vite-ignore */ FAKE_URL)) as { startCloudRoom(options: { WebSocketServer: typeof WebSocketServer }): Promise<Fake> };

interface Client {
	room: typeof import('./collabRoom');
	presence: typeof import('./presence');
	session: typeof import('./playbackSession');
	notices: { m: string; action?: { label: string; onClick(): void } }[];
	seeks: number[];
	playback: Record<string, unknown>[];
}

let fake: Fake;
let clients: Client[] = [];

async function client(token: string, user: { userId: string; name: string }): Promise<Client> {
	vi.resetModules();
	const c: Client = {
		room: await import('./collabRoom'),
		presence: await import('./presence'),
		session: await import('./playbackSession'),
		notices: [],
		seeks: [],
		playback: []
	};
	const { testing: cloudClientTesting } = await import('./cloudClient');
	const { presenceRoomHandlers } = await import('./presenceRoom');
	cloudClientTesting.setDeps({ tokenLenient: async () => token, tokenStrict: async () => token, baseUrl: () => fake.origin, fetch: (u, i) => fetch(u, i) });
	c.room.setRoomSocketFactory((url, protocols) => new WebSocket(url, protocols) as unknown as globalThis.WebSocket);
	c.room.setRoomHandlers({ ...presenceRoomHandlers(), selfUserId: () => user.userId });
	const notice = (m: string, _k: unknown, _ms: unknown, action?: { label: string; onClick(): void }) => void c.notices.push({ m, action });
	c.presence.testing.setDeps({ selfUserId: () => user.userId, notice, playhead: () => 3.5, videoPlaying: () => false, followingId: c.session.followingId, timecode: (t) => `t=${t}`, seek: (t) => void c.seeks.push(t) });
	c.session.testing.setDeps({ self: () => user, notice });
	clients.push(c);
	return c;
}

beforeEach(async () => {
	fake = await startCloudRoom({ WebSocketServer });
	fake.addUser('tok-a', { userId: 'ua', name: 'Ana' });
	fake.addUser('tok-b', { userId: 'ub', name: 'Bruno' });
	fake.seedProject('proj-1', makeDoc({ id: 'proj-1' }), fake.userOf('tok-a'), [{ user: fake.userOf('tok-b'), role: 'editor' }]);
	clients = [];
});

afterEach(async () => {
	for (const c of clients) c.room.leaveRoom();
	await fake.close();
});

async function pair(): Promise<[Client, Client]> {
	const a = await client('tok-a', fake.userOf('tok-a'));
	const b = await client('tok-b', fake.userOf('tok-b'));
	a.room.joinRoom('proj-1');
	await until(() => expect(get(a.room.roomState).status).toBe('connected'));
	b.room.joinRoom('proj-1');
	await until(() => {
		expect([...get(a.presence.collabPresence).peers.keys()]).toEqual(['ub']);
		expect([...get(b.presence.collabPresence).peers.keys()]).toEqual(['ua']);
	});
	return [a, b];
}

describe('two clients in one room', () => {
	it('each sees the other, announced once, in distinct colours', async () => {
		const [a, b] = await pair();
		expect(a.notices.map((n) => n.m)).toEqual(['Bruno est en ligne.']);
		expect(get(a.presence.collabPresence).peers.get('ub')?.color).not.toBe(get(b.presence.collabPresence).peers.get('ua')?.color);
		b.room.leaveRoom();
		await until(() => expect(get(a.presence.collabPresence).peers.size).toBe(0));
		expect(a.notices.at(-1)?.m).toBe('Bruno a quitté.');
	});

	it('a cursor reaches the peer with its sender, its playing state and whom it follows', async () => {
		const [a, b] = await pair();
		a.session.followUser('ub', 'Bruno');
		expect(a.presence.sendCursor(12.25, true)).toBe(true);
		await until(() => expect(get(b.presence.peerCursors).byUser.get('ua')).toBe(12.25));
		expect(get(b.presence.peerPlayback).playingByUser.get('ua')).toBe(true);
		expect(get(b.presence.peerPlayback).followingByUser.get('ua')).toBe('ub');
	});

	it('a summon shows at the peer and its "Y aller" seeks there', async () => {
		const [a, b] = await pair();
		a.presence.summonCollaborators();
		await until(() => expect(b.notices.map((n) => n.m)).toContain('Ana vous appelle à t=3.5'));
		b.notices.find((n) => n.action?.label === 'Y aller')?.action?.onClick();
		expect(b.seeks).toEqual([3.5]);
	});

	it('a hosted session is offered to the peer, joined, and its playback reaches the peer’s sink', async () => {
		const [a, b] = await pair();
		b.room.setPlaybackSink((m) => void b.playback.push(m));
		a.session.startHosting();
		await until(() => expect(get(b.session.collabSession).hostUserId).toBe('ua'));
		b.notices.find((n) => n.action?.label === 'Rejoindre la session')?.action?.onClick();
		expect(get(b.session.collabSession).joined).toBe(true);
		a.session.sendPlayback('seek', 42);
		await until(() => expect(b.playback).toEqual([{ type: 'playback', event: 'seek', t: 42, fromUserId: 'ua' }]));
		a.session.stopHosting();
		await until(() => expect(get(b.session.collabSession).hostUserId).toBeNull());
		expect(b.notices.at(-1)?.m).toBe('Session terminée.');
	});

	it('the followed person leaving ends the following', async () => {
		const [a, b] = await pair();
		a.session.followUser('ub', 'Bruno');
		b.room.leaveRoom();
		await until(() => expect(get(a.session.followTarget).targetUserId).toBeNull());
	});
});
