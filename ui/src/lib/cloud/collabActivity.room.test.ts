// @vitest-environment node
// Revert, restore, the activity pages and live comments between two clients, each with its own
// copy of the cloud modules, through the loopback room of tests/fakes/cloud_room.js.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { WebSocket, WebSocketServer } from 'ws';
import { makeDoc, phrase } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';

// Real sockets through the loopback room: each case waits on states (bounded at 20 s), so the
// case's own bound is sized for a busy machine, not the default 5 s.
vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

type User = { userId: string; name: string };
interface Fake {
	origin: string;
	faults: { revertReject: string | null };
	addUser(token: string, user: User): void;
	userOf(token: string): User;
	seedProject(id: string, doc: ProjectDocument, owner: User, members?: { user: User; role: string }[]): unknown;
	roomState(id: string): { phrases: { id: string; text: string }[] };
	history(id: string): { seq: number; opId: string; authorId: string }[];
	close(): Promise<void>;
}

const FAKE_URL = new URL('../../../../tests/fakes/cloud_room.js', import.meta.url).href;
const { startCloudRoom } = (await import(/* @vite-ignore */ FAKE_URL)) as { startCloudRoom(o: { WebSocketServer: typeof WebSocketServer }): Promise<Fake> };
// Real sockets on a shared machine: a generous bound, the verdict being the state reached.
const until = (probe: () => void) => vi.waitFor(probe, { timeout: 20_000, interval: 20 });

type Modules = {
	session: typeof import('./collabSession');
	room: typeof import('./collabRoom');
	sync: typeof import('./cloudSync');
	client: typeof import('./cloudClient');
	activity: typeof import('./collabActivity');
	comments: typeof import('./collabComments');
};
interface Client {
	m: Modules;
	store: ReturnType<typeof writable<ProjectDocument | null>>;
	notices: string[];
	stop: () => void;
	userId: string;
}

let fake: Fake;
let clients: Client[] = [];

const seedDoc = () => makeDoc({ id: 'proj-1', phrases: [phrase({ id: 'a', startTime: 1, endTime: 2, text: 'Bonjour' }), phrase({ id: 'b', startTime: 3, endTime: 4, text: 'Salut' })] });

async function client(token: string, userId: string, role: 'owner' | 'editor'): Promise<Client> {
	vi.resetModules();
	const m: Modules = {
		session: await import('./collabSession'),
		room: await import('./collabRoom'),
		sync: await import('./cloudSync'),
		client: await import('./cloudClient'),
		activity: await import('./collabActivity'),
		comments: await import('./collabComments')
	};
	const store = writable<ProjectDocument | null>(structuredClone(seedDoc()));
	const notices: string[] = [];
	m.client.testing.setDeps({ tokenLenient: async () => token, tokenStrict: async () => token, baseUrl: () => fake.origin, fetch: (url, init) => fetch(url, init) });
	m.room.setRoomSocketFactory((url, protocols) => new WebSocket(url, protocols) as unknown as globalThis.WebSocket);
	m.room.setRoomHandlers({ selfUserId: () => userId, comment: m.comments.applyCommentEvent });
	m.sync.testing.setDeps({ liveSessionFor: (id) => m.session.isLiveFor(id), now: () => Date.now() } as Parameters<typeof m.sync.testing.setDeps>[0]);
	m.sync.markCloud('proj-1', role);
	m.sync.setCollabRole(role, true);
	m.activity.testing.setDeps({
		sendRoomMessage: m.room.sendRoomMessage,
		restoreCollabState: m.session.restoreCollabState,
		normaliseState: m.session.normaliseSnapshot,
		selfUserId: () => userId,
		notify: (message) => void notices.push(message)
	});
	m.comments.testing.setDeps({ selfUserId: () => userId, notifyMention: (message) => void notices.push(message) });
	m.session.testing.setDeps({
		project: { subscribe: (run) => store.subscribe(run), get: () => get(store), set: (doc) => store.set(doc) },
		notify: (message) => void notices.push(message),
		selfUserId: () => userId,
		activity: {
			collect: (records) => m.activity.appendLiveActivity(m.activity.liveActivityRecords(records, () => null)),
			lastSeen: () => {},
			sinceLastVisit: () => {},
			clearRevert: m.activity.clearPendingRevert,
			revertRejected: m.activity.onRevertRejected,
			reset: m.activity.resetActivity
		},
		comments: { load: (id, force) => void m.comments.loadProjectComments(id, { force }), reset: m.comments.resetProjectComments }
	});
	m.room.joinRoom('proj-1');
	m.session.startCollabSync('proj-1');
	const stop = m.room.roomState.subscribe((r) => r.status === 'connected' && m.session.startCollabSync('proj-1'));
	const c: Client = { m, store, notices, stop, userId };
	clients.push(c);
	await until(() => expect(m.session.testing.live()).toBe(true));
	return c;
}

const textOf = (c: Client, id: string) => get(c.store)!.phrases.find((p) => p.id === id)?.text;
function edit(c: Client, id: string, text: string): void {
	const doc = get(c.store)!;
	c.store.set({ ...doc, phrases: doc.phrases.map((p) => (p.id === id ? { ...p, text, segments: [{ ...p.segments[0], text }] } : p)) });
	c.m.session.testing.capture();
}

beforeEach(async () => {
	// The private fields' push has no route in the fake; its warning is noise here.
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	fake = await startCloudRoom({ WebSocketServer });
	fake.addUser('tok-a', { userId: 'ua', name: 'Ana' });
	fake.addUser('tok-b', { userId: 'ub', name: 'Bruno' });
	fake.seedProject('proj-1', seedDoc(), fake.userOf('tok-a'), [{ user: fake.userOf('tok-b'), role: 'editor' }]);
	clients = [];
});

afterEach(async () => {
	for (const c of clients) {
		c.stop();
		c.m.session.stopCollabSync();
		c.m.room.leaveRoom();
	}
	await fake.close();
	vi.restoreAllMocks();
});

describe('revert and restore through the room', () => {
	it("the owner reverts a member's edit for everyone; the pending request clears", async () => {
		const a = await client('tok-a', 'ua', 'owner');
		const b = await client('tok-b', 'ub', 'editor');
		edit(b, 'a', 'Bonsoir');
		await until(() => expect(textOf(a, 'a')).toBe('Bonsoir'));
		await until(() => expect(get(a.m.activity.activityHistory).ops.map((r) => [r.authorId, r.entityKey])).toEqual([['ub', 'a']]));
		const opId = get(a.m.activity.activityHistory).ops[0].opId;
		a.m.activity.requestRevert(opId);
		expect(get(a.m.activity.revertState).pendingRevertOpId).toBe(opId);
		await until(() => expect([textOf(a, 'a'), textOf(b, 'a')]).toEqual(['Bonjour', 'Bonjour']));
		expect(get(a.m.activity.revertState).pendingRevertOpId).toBeNull();
		expect(a.notices).toEqual([]);
	});

	it.each([
		['a member', 'not_owner', "Seul le propriétaire peut annuler une modification de l'activité."],
		['an edit changed since', 'entity_changed_since', "Impossible d'annuler : cet élément a été modifié depuis par quelqu'un d'autre."]
	])('the room refuses the revert of %s, and says why', async (_name, reason, text) => {
		const a = await client('tok-a', 'ua', 'owner');
		const b = await client('tok-b', 'ub', 'editor');
		edit(a, 'a', 'Un');
		await until(() => expect(textOf(b, 'a')).toBe('Un'));
		const first = fake.history('proj-1')[0].opId;
		const asker = reason === 'not_owner' ? b : a;
		if (reason === 'entity_changed_since') {
			edit(b, 'a', 'Deux');
			await until(() => expect(textOf(a, 'a')).toBe('Deux'));
		}
		asker.m.activity.requestRevert(first);
		await until(() => expect(asker.notices).toEqual([text]));
		expect(get(asker.m.activity.revertState).pendingRevertOpId).toBeNull();
	});

	it('the owner restores the project to before a change; the activity pages name the authors', async () => {
		const a = await client('tok-a', 'ua', 'owner');
		const b = await client('tok-b', 'ub', 'editor');
		edit(b, 'a', 'Un');
		await until(() => expect(textOf(a, 'a')).toBe('Un'));
		edit(b, 'b', 'Deux');
		await until(() => expect(textOf(a, 'b')).toBe('Deux'));
		a.m.activity.resetActivity();
		await a.m.activity.loadActivity('proj-1');
		expect(get(a.m.activity.activityHistory).ops.map((r) => [r.authorName, r.entityKey])).toEqual([
			['Bruno', 'a'],
			['Bruno', 'b']
		]);
		const [first] = fake.history('proj-1');
		await a.m.activity.restoreToPoint('proj-1', first.seq - 1);
		await until(() => expect([textOf(b, 'a'), textOf(b, 'b')]).toEqual(['Bonjour', 'Salut']));
		expect(fake.roomState('proj-1').phrases.map((p) => p.text)).toEqual(['Bonjour', 'Salut']);
	});
});

describe('comments through the room', () => {
	it("a member's comment mentioning the owner reaches the owner's threads and mentions, once", async () => {
		const a = await client('tok-a', 'ua', 'owner');
		const b = await client('tok-b', 'ub', 'editor');
		await until(() => expect(get(a.m.comments.projectComments).ready).toBe(true));
		await b.m.comments.createComment('proj-1', { commentId: 'c1', phraseId: 'a', body: '@Ana regarde', phraseExcerpt: 'Bonjour', mentions: ['ua'] });
		await until(() => expect(get(a.m.comments.projectComments).byPhrase.a?.comments.map((c) => c.body)).toEqual(['@Ana regarde']));
		expect(a.notices).toEqual(['Bruno vous a mentionné.']);
		expect(a.m.comments.unreadMentionCount()).toBe(1);
		a.m.comments.markPhraseMentionsRead('a');
		await b.m.comments.setThreadResolved('proj-1', 'a', true);
		await until(() => expect(get(a.m.comments.projectComments).byPhrase.a.resolvedBy).toEqual({ userId: 'ub', name: 'Bruno' }));
		await a.m.comments.loadProjectComments('proj-1', { force: true });
		expect([a.m.comments.unreadMentionCount(), get(a.m.comments.projectComments).byPhrase.a.resolved]).toEqual([0, true]);
		await b.m.comments.deleteComment('proj-1', 'c1');
		await until(() => expect(get(a.m.comments.projectComments).byPhrase).toEqual({}));
	});
});
