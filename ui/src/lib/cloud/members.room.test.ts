// @vitest-environment node
// An owner and a second account, each with its own copy of the membership modules, sharing a
// project through the loopback service of tests/fakes/cloud_room.js: a join link, an
// invitation by e-mail told on the invitee's stream, and a mention reaching the inbox.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { WebSocket, WebSocketServer } from 'ws';
import { makeDoc } from '../document/fixtures/builders';

// Real sockets through the loopback room: each case waits on states (bounded at 20 s), so the
// case's own bound is sized for a busy machine, not the default 5 s.
vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

interface Fake {
	origin: string;
	addUser(token: string, user: { userId: string; name: string; email: string }): void;
	seedProject(id: string, doc: unknown, owner: { userId: string; name: string }): { members: Map<string, string> };
	members: { mention(userId: string, mention: unknown): void; dropStreams(userId?: string): void; streamCount(userId: string): number; faults: { notificationsUnavailable: boolean } };
	close(): Promise<void>;
}

const FAKE_URL = new URL('../../../../tests/fakes/cloud_room.js', import.meta.url).href;
const { startCloudRoom } = (await import(/* @vite-ignore */ FAKE_URL)) as { startCloudRoom(o: { WebSocketServer: typeof WebSocketServer }): Promise<Fake> };
const until = (probe: () => void) => vi.waitFor(probe, { timeout: 20_000, interval: 20 });

const owner = { userId: 'u-owner', name: 'Ana', email: 'ana@studio.fr' };
const guest = { userId: 'u-guest', name: 'Béa', email: 'bea@studio.fr' };

async function client(token: string, email: string) {
	vi.resetModules();
	const m = {
		client: await import('./cloudClient'),
		deps: await import('./membershipDeps'),
		members: await import('./membersClient'),
		caches: await import('./memberCaches'),
		join: await import('./joinLinks'),
		inbox: await import('./notificationInbox'),
		stream: await import('./userStream')
	};
	m.client.testing.setDeps({ tokenLenient: async () => token, tokenStrict: async () => token, baseUrl: () => fake.origin, fetch: (url, init) => fetch(url, init) });
	m.stream.setUserStreamSocketFactory((url, protocols) => new WebSocket(url, protocols) as unknown as globalThis.WebSocket);
	const rows = new Map<string, unknown>();
	const notices: string[] = [];
	m.deps.testing.setDeps({
		db: { getProjectById: async (id) => (rows.get(id) as never) ?? null, createProject: async (r) => void rows.set(r.id, r), markProjectCloud: async (id, c) => void rows.set(id, { ...(rows.get(id) as object), ...c }) },
		signedInEmail: () => email,
		confirm: async () => true,
		notify: (message) => void notices.push(message),
		windowHasFocus: () => true
	});
	return { m, rows, notices };
}

let fake: Fake;
beforeAll(async () => {
	fake = await startCloudRoom({ WebSocketServer });
	fake.addUser('t-owner', owner);
	fake.addUser('t-guest', guest);
	const doc = makeDoc({ id: 'proj-1' });
	doc.metadata.name = 'Épisode 1';
	fake.seedProject('proj-1', doc, owner);
});
afterAll(() => fake.close());

describe('sharing through the service', () => {
	it('a join link adds the guest as a member with the link role', async () => {
		const a = await client('t-owner', owner.email);
		const link = await a.m.members.createInviteLink('proj-1', 'viewer');
		expect(link).toMatchObject({ enabled: true, role: 'viewer' });
		const b = await client('t-guest', guest.email);
		await b.m.join.joinFromLink(link.url!);
		expect(b.rows.get('proj-1')).toMatchObject({ role: 'viewer', ownerId: owner.userId });
		expect(b.notices).toEqual(['Vous avez rejoint « Épisode 1 ».']);
		// Joining again is a 409 that still records the project.
		b.rows.clear();
		await b.m.join.joinFromLink(link.url!);
		expect(b.rows.has('proj-1')).toBe(true);
		await a.m.caches.loadSharing('proj-1');
		const sharing = get(a.m.caches.projectSharing).byProject['proj-1'];
		expect(sharing.members.map((x) => [x.userId, x.role])).toEqual([
			[owner.userId, 'owner'],
			[guest.userId, 'viewer']
		]);
		// A new link replaces the old one.
		await a.m.members.createInviteLink('proj-1');
		b.notices.length = 0;
		await b.m.join.joinFromLink(link.url!);
		expect(b.notices).toEqual(['Invitation invalide ou expirée.']);
		await a.m.members.changeMemberRole('proj-1', guest.userId, 'editor');
		await a.m.members.removeMember('proj-1', guest.userId);
		expect((await a.m.members.listMembers('proj-1')).map((x) => x.userId)).toEqual([owner.userId]);
	});

	it("an invitation reaches the invitee's stream, is accepted, and a mention reaches the inbox", async () => {
		const a = await client('t-owner', owner.email);
		const b = await client('t-guest', guest.email);
		b.m.stream.startUserStream();
		await until(() => expect(get(b.m.stream.userStream).connected).toBe(true));
		await a.m.members.inviteByEmail('proj-1', 'BEA@studio.fr', 'editor');
		await until(() => expect(get(b.m.inbox.receivedInvites).invites.length).toBe(1));
		expect(b.notices).toEqual(['Ana vous invite à collaborer sur « Épisode 1 ».']);
		await b.m.inbox.acceptInvite(get(b.m.inbox.receivedInvites).invites[0].inviteId);
		expect(b.rows.get('proj-1')).toMatchObject({ role: 'editor' });
		expect(get(b.m.inbox.receivedInvites).invites).toEqual([]);

		fake.members.mention(guest.userId, { commentId: 'c-1', projectId: 'proj-1', projectName: 'Épisode 1', phraseId: 'ph', authorId: owner.userId, authorName: 'Ana', bodyExcerpt: '@Béa ici' });
		await until(() => expect(get(b.m.inbox.mentionInbox).mentions.map((x) => x.commentId)).toEqual(['c-1']));
		// A dropped stream reconnects and its snapshot brings the unread mention again.
		fake.members.dropStreams(guest.userId);
		await until(() => expect(get(b.m.stream.userStream).connected).toBe(false));
		await until(() => expect(get(b.m.stream.userStream).connected).toBe(true));
		await b.m.inbox.markMentionRead('c-1');
		expect(get(b.m.inbox.mentionInbox).mentions).toEqual([]);
		b.m.stream.stopUserStream();
		await until(() => expect(fake.members.streamCount(guest.userId)).toBe(0));
	});
});
