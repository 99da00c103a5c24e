// @vitest-environment node
// Two clients, each with its own copy of the cloud modules, editing one project through the
// loopback room of tests/fakes/cloud_room.js.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { WebSocket, WebSocketServer } from 'ws';
import { makeDoc, phrase } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';

// Real sockets through the loopback room: each case waits on states (bounded at 20 s), so the
// case's own bound is sized for a busy machine, not the default 5 s.
vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

interface Fake {
	origin: string;
	projects: Map<string, { room: { sockets: Set<{ user: { userId: string }; terminate(): void }> } }>;
	faults: { loseAcks: number; delayAcksMs: number; skipSeq: number; dedupe: boolean; capabilities: string[] };
	addUser(token: string, user: { userId: string; name: string }): void;
	seedProject(id: string, doc: ProjectDocument, owner: { userId: string; name: string }, members?: { user: { userId: string; name: string }; role: string }[]): unknown;
	userOf(token: string): { userId: string; name: string };
	roomState(id: string): { phrases: { id: string; text: string; startTime: number }[] };
	dropSockets(id: string): void;
	revokeToken(token: string): void;
	close(): Promise<void>;
}

type Modules = {
	session: typeof import('./collabSession');
	room: typeof import('./collabRoom');
	sync: typeof import('./cloudSync');
	client: typeof import('./cloudClient');
	directory: typeof import('./userDirectory');
};

interface Client {
	m: Modules;
	store: ReturnType<typeof writable<ProjectDocument | null>>;
	notices: string[];
	pushes: ProjectDocument[];
	/** While offline, the client's connection attempts fail. */
	net: { offline: boolean };
}

let fake: Fake;
// Real sockets and reconnections on a shared machine: a generous bound, the verdict being the state reached.
const until = (probe: () => void, _options?: { timeout?: number }) => vi.waitFor(probe, { timeout: 20_000, interval: 20 });
// The fake is plain JavaScript shared with the end-to-end tests: loaded by address, not type-checked.
const FAKE_URL = new URL('../../../../tests/fakes/cloud_room.js', import.meta.url).href;
const { startCloudRoom } = (await import(/* @vite-ignore */ FAKE_URL)) as {
	startCloudRoom(options: { WebSocketServer: typeof WebSocketServer }): Promise<Fake>;
};

function seedDoc(): ProjectDocument {
	return makeDoc({
		id: 'proj-1',
		phrases: [phrase({ id: 'a', startTime: 1, endTime: 2, text: 'Bonjour' }), phrase({ id: 'b', startTime: 3, endTime: 4, text: 'Salut' })]
	});
}

async function client(token: string, userId: string, role: 'owner' | 'editor' | 'viewer' = 'editor'): Promise<Client> {
	vi.resetModules();
	const m: Modules = {
		session: await import('./collabSession'),
		room: await import('./collabRoom'),
		sync: await import('./cloudSync'),
		client: await import('./cloudClient'),
		directory: await import('./userDirectory')
	};
	m.directory.rememberUsers([
		{ userId: 'ua', name: 'Ana' },
		{ userId: 'ub', name: 'Bruno' }
	]);
	const store = writable<ProjectDocument | null>(structuredClone(seedDoc()));
	const notices: string[] = [];
	const pushes: ProjectDocument[] = [];
	m.client.testing.setDeps({ tokenLenient: async () => token, tokenStrict: async () => token, baseUrl: () => fake.origin, fetch: (url, init) => fetch(url, init) });
	const net = { offline: false };
	m.room.setRoomSocketFactory((url, protocols) => {
		if (net.offline) throw new Error('hors ligne');
		return new WebSocket(url, protocols) as unknown as globalThis.WebSocket;
	});
	m.room.setRoomHandlers({ selfUserId: () => userId });
	m.sync.testing.setDeps({
		liveSessionFor: (id) => m.session.isLiveFor(id),
		now: () => Date.now()
	} as Parameters<typeof m.sync.testing.setDeps>[0]);
	m.sync.markCloud('proj-1', role);
	m.sync.setCollabRole(role, true);
	m.session.testing.setDeps({
		project: { subscribe: (run) => store.subscribe(run), get: () => get(store), set: (doc) => store.set(doc) },
		notify: (message) => notices.push(message),
		notifyPhrase: (message, phraseId) => notices.push(`${message} [${phraseId}]`),
		selfUserId: () => userId,
		writeWorkingCopy: async (doc) => void pushes.push(doc)
	});
	return { m, store, notices, pushes, net };
}

function open(c: Client): void {
	c.m.room.joinRoom('proj-1');
	c.m.session.startCollabSync('proj-1');
	const unsubscribe = c.m.room.roomState.subscribe((r) => {
		if (r.status === 'connected') c.m.session.startCollabSync('proj-1');
	});
	closers.push(unsubscribe);
}

function edit(c: Client, id: string, text: string): void {
	const doc = get(c.store)!;
	c.store.set({ ...doc, phrases: doc.phrases.map((p) => (p.id === id ? { ...p, text, segments: [{ ...p.segments[0], text }] } : p)) });
}

const textOf = (c: Client, id: string) => get(c.store)!.phrases.find((p) => p.id === id)?.text;
let closers: (() => void)[] = [];
let clients: Client[] = [];

beforeEach(async () => {
	fake = await startCloudRoom({ WebSocketServer });
	fake.addUser('tok-a', { userId: 'ua', name: 'Ana' });
	fake.addUser('tok-b', { userId: 'ub', name: 'Bruno' });
	fake.addUser('tok-v', { userId: 'uv', name: 'Véra' });
	fake.seedProject('proj-1', seedDoc(), fake.userOf('tok-a'), [
		{ user: fake.userOf('tok-b'), role: 'editor' },
		{ user: fake.userOf('tok-v'), role: 'viewer' }
	]);
	closers = [];
	clients = [];
});

afterEach(async () => {
	for (const close of closers) close();
	for (const c of clients) {
		c.m.session.stopCollabSync();
		c.m.room.leaveRoom();
	}
	await fake.close();
});

async function pair(): Promise<[Client, Client]> {
	const a = await client('tok-a', 'ua', 'owner');
	const b = await client('tok-b', 'ub');
	clients.push(a, b);
	open(a);
	open(b);
	await until(() => expect(a.m.session.testing.live() && b.m.session.testing.live()).toBe(true));
	return [a, b];
}

describe('two clients in one room', () => {
	it('converge: a phrase typed in one shows in the other', async () => {
		const [a, b] = await pair();
		edit(a, 'a', 'Bonjour à tous');
		edit(b, 'b', 'Salut toi');
		await until(() => {
			expect(textOf(b, 'a')).toBe('Bonjour à tous');
			expect(textOf(a, 'b')).toBe('Salut toi');
		});
		expect(fake.roomState('proj-1').phrases.map((p) => p.text)).toEqual(['Bonjour à tous', 'Salut toi']);
		await until(() => expect(a.m.session.testing.pending()).toEqual([]));
	});

	it('sends an edit made while disconnected after the snapshot, on top of the new state', async () => {
		const [a, b] = await pair();
		fake.dropSockets('proj-1');
		await until(() => expect(get(a.m.room.roomState).status).toBe('reconnecting'));
		edit(a, 'a', 'Écrit hors ligne');
		await until(() => expect(textOf(b, 'a')).toBe('Écrit hors ligne'), { timeout: 8000 });
		expect(get(a.m.room.roomState).status).toBe('connected');
	});

	it('shifts once when an acknowledgement is lost and the room reconnects', async () => {
		const [a, b] = await pair();
		// Without the room's dedupe, a replayed relative shift would move the band twice.
		fake.faults.dedupe = false;
		fake.faults.loseAcks = 1;
		const handler = a.m.session.shiftProvider('proj-1', 25, () => {});
		expect(handler).toBeTruthy();
		(handler as { preview(o: number): void; finish(k: boolean): void }).preview(2);
		(handler as { preview(o: number): void; finish(k: boolean): void }).finish(true);
		await until(() => expect(fake.roomState('proj-1').phrases[0].startTime).toBe(3));
		fake.dropSockets('proj-1');
		await until(() => expect(a.m.session.testing.pending()).toEqual([]), { timeout: 8000 });
		await until(() => expect(get(b.store)!.phrases[0].startTime).toBe(3));
		expect(fake.roomState('proj-1').phrases[0].startTime).toBe(3);
		expect(get(a.store)!.phrases[0].startTime).toBe(3);
	});

	it('makes a viewer read-only when the room answers "NotEditor"', async () => {
		const a = await client('tok-a', 'ua', 'owner');
		const v = await client('tok-v', 'uv', 'editor');
		clients.push(a, v);
		open(a);
		open(v);
		await until(() => expect(v.m.session.testing.live()).toBe(true));
		edit(v, 'a', 'Pas le droit');
		await until(() => expect(get(v.m.sync.readOnlyState).reason).toBe('viewer'));
		expect(v.notices).toContain(v.m.session.RIGHTS_MESSAGE);
		expect(textOf(v, 'a')).toBe('Bonjour');
		expect(fake.roomState('proj-1').phrases[0].text).toBe('Bonjour');
	});

	it('resynchronises after a skipped sequence number', async () => {
		const [a, b] = await pair();
		fake.faults.skipSeq = 1;
		edit(a, 'a', 'Un');
		await until(() => expect(textOf(b, 'a')).toBe('Un'), { timeout: 8000 });
		edit(a, 'b', 'Deux');
		await until(() => expect(textOf(b, 'b')).toBe('Deux'));
		expect(b.m.session.testing.lastSeq()).toBe(a.m.session.testing.lastSeq());
	});

	it('pushes pending operations as a whole document when the session stops', async () => {
		const [a] = await pair();
		fake.faults.loseAcks = 100;
		edit(a, 'a', 'Jamais confirmé');
		await until(() => expect(a.m.session.testing.pending()).toHaveLength(1));
		a.m.sync.testing.setDeps({
			liveSessionFor: () => false,
			now: () => Date.now(),
			db: { getProjectById: async () => ({ cloudVersion: 1 }), updateCloudVersion: async () => {} }
		} as unknown as Parameters<typeof a.m.sync.testing.setDeps>[0]);
		a.m.session.stopCollabSync();
		await until(() => expect(a.pushes.map((d) => d.phrases[0].text)).toEqual(['Jamais confirmé']));
		await until(() => expect(a.m.sync.getStatus('proj-1')).toBe('synced'));
	});
});

describe('a refusal for rights mid-session', () => {
	it.each([
		{ name: 'a removal from the project', reason: 'removed', refuse: () => fetch(`${fake.origin}/api/v1/projects/proj-1/members/ub`, { method: 'DELETE', headers: { Authorization: 'Bearer tok-a' } }) },
		{
			name: 'a revoked token',
			reason: 'signed-out',
			refuse: async () => {
				fake.revokeToken('tok-b');
				fake.dropSockets('proj-1');
			}
		}
	] as const)('$name stops the retries, says why and keeps the pending edits in the local copy', async ({ reason, refuse }) => {
		const [, b] = await pair();
		fake.faults.loseAcks = 100;
		edit(b, 'a', 'Gardé en local');
		await until(() => expect(b.m.session.testing.pending()).toHaveLength(1));
		await refuse();
		await until(() => expect(get(b.m.sync.readOnlyState).reason).toBe(reason));
		expect(get(b.m.room.roomState).status).toBe('offline');
		await until(() => expect(b.pushes.map((d) => d.phrases[0].text)).toContain('Gardé en local'));
		const attempts = b.m.room.testing.attempts();
		await new Promise((r) => setTimeout(r, 2500));
		expect(b.m.room.testing.attempts()).toBe(attempts);
		expect(get(b.m.sync.readOnlyState).reason).toBe(reason);
	});
});

describe('a phrase deleted by one member and edited offline by the other', () => {
	it('comes back (the upsert wins) and both are told, the phrase selectable from the notice', async () => {
		const [a, b] = await pair();
		b.net.offline = true;
		for (const socket of fake.projects.get('proj-1')!.room.sockets) if (socket.user.userId === 'ub') socket.terminate();
		await until(() => expect(get(b.m.room.roomState).status).toBe('reconnecting'));
		edit(b, 'b', 'Salut, modifié hors ligne');
		const doc = get(a.store)!;
		a.store.set({ ...doc, phrases: doc.phrases.filter((p) => p.id !== 'b') });
		await until(() => expect(fake.roomState('proj-1').phrases.map((p) => p.id)).toEqual(['a']));
		b.net.offline = false;
		await until(() => expect(textOf(a, 'b')).toBe('Salut, modifié hors ligne'));
		expect(fake.roomState('proj-1').phrases.map((p) => p.id)).toEqual(['a', 'b']);
		await until(() => expect(a.notices).toContain('Une réplique que vous aviez supprimée a été rétablie par la modification hors ligne de Bruno. [b]'));
		expect(b.notices).toContain('Une réplique supprimée par un collaborateur a été rétablie par votre modification hors ligne. [b]');
	});
});
