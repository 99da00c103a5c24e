import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import * as caches from './memberCaches';
import { userDirectory, resetUserDirectory } from './userDirectory';
import { deferred, installFakeService, settle, type Answer, type FakeService } from './testing/fakeService';
import type { RecentCollaborator } from './membersClient';

let fake: FakeService;

beforeEach(() => {
	fake = installFakeService();
	caches.resetMembersCache();
	caches.resetSharingPanels();
	caches.resetRecentCollaborators();
	resetUserDirectory();
});
afterEach(() => vi.useRealTimers());

const membersPath = (id: string) => `/api/v1/projects/${id}/members`;

describe('members per project', () => {
	it('loads three projects at once and queues the fourth until one ends', async () => {
		const answers = new Map<string, ReturnType<typeof deferred<Answer>>>();
		fake.route = (_m, path) => {
			const d = deferred<Answer>();
			answers.set(path, d);
			return d.promise;
		};
		for (const id of ['p1', 'p2', 'p3', 'p4']) caches.requestMembers(id);
		await settle();
		expect([...answers.keys()]).toEqual(['p1', 'p2', 'p3'].map(membersPath));
		expect(get(caches.projectMembers).byProject.p4).toBeUndefined();

		answers.get(membersPath('p2'))!.resolve({ status: 200, body: { members: [{ userId: 'u1', name: 'Léa', role: 'owner' }] } });
		await settle();
		expect([...answers.keys()]).toContain(membersPath('p4'));
		const p2 = get(caches.projectMembers).byProject.p2;
		expect(p2.status).toBe('ready');
		expect(p2.members[0]).toMatchObject({ userId: 'u1', name: 'Léa', role: 'owner' });
		// Members met are named in the directory.
		expect(get(userDirectory).byUser.u1).toEqual({ name: 'Léa' });
	});

	it('asks again for a failed list only after five minutes, and never twice while known', async () => {
		vi.useFakeTimers({ toFake: ['Date'] });
		vi.setSystemTime(1_000_000);
		fake.route = () => ({ status: 500 });
		caches.requestMembers('p1');
		await settle();
		expect(get(caches.projectMembers).byProject.p1.status).toBe('error');
		const cases: [number, number][] = [
			[299_000, 1],
			[300_500, 2]
		];
		for (const [later, calls] of cases) {
			vi.setSystemTime(1_000_000 + later);
			caches.requestMembers('p1');
			await settle();
			expect(fake.requests.length, `after ${later} ms`).toBe(calls);
		}
		fake.route = () => ({ status: 200, body: { members: [] } });
		caches.dropMembers('p1');
		caches.requestMembers('p1');
		await settle();
		caches.requestMembers('p1');
		await settle();
		expect(fake.requests.length).toBe(3);
		expect(get(caches.projectMembers).byProject.p1.status).toBe('ready');
	});

	it('drops an answer that arrives after a reset', async () => {
		const d = deferred<Answer>();
		fake.route = () => d.promise;
		caches.requestMembers('p1');
		await settle();
		caches.resetMembersCache();
		d.resolve({ status: 200, body: { members: [{ userId: 'u1' }] } });
		await settle();
		expect(get(caches.projectMembers).byProject).toEqual({});
	});
});

describe('sharing data of an owned project', () => {
	it('keeps pending and declined invitations, and survives a failed link or invitation list', async () => {
		const routes: Record<string, Answer> = {
			'/api/v1/projects/p1/members': { status: 200, body: { members: [{ userId: 'u1', name: 'Léa', role: 'owner' }, { userId: 'u2' }] } },
			'/api/v1/projects/p1/invites': {
				status: 200,
				body: { invites: [{ inviteId: 'i1', email: 'a@b.fr', status: 'pending' }, { inviteId: 'i2', email: 'c@d.fr', status: 'accepted' }, { inviteId: 'i3', email: 'e@f.fr', status: 'declined' }, { inviteId: 'i4', email: 'g@h.fr' }] }
			},
			'/api/v1/projects/p1/invite-link': { status: 500 }
		};
		fake.route = (_m, path) => routes[path] ?? { status: 404 };
		const first = caches.loadSharing('p1');
		expect(caches.loadSharing('p1')).toBe(first);
		expect(get(caches.projectSharing).byProject.p1.status).toBe('loading');
		await first;
		const entry = get(caches.projectSharing).byProject.p1;
		expect(entry.status).toBe('ready');
		expect(entry.invites.map((i) => i.inviteId)).toEqual(['i1', 'i3', 'i4']);
		expect(entry.link).toBeNull();
		// A member without a role is an editor; the members list is shared with the members cache.
		expect(entry.members[1].role).toBe('editor');
		expect(get(caches.projectMembers).byProject.p1.status).toBe('ready');
	});

	it('a failed reload keeps what was shown, a failed first load shows the error', async () => {
		fake.route = () => ({ status: 503 });
		await caches.loadSharing('p1');
		expect(get(caches.projectSharing).byProject.p1.status).toBe('error');
		fake.route = (_m, path) => (path.endsWith('/members') ? { status: 200, body: { members: [{ userId: 'u1' }] } } : { status: 200, body: {} });
		await caches.loadSharing('p1');
		expect(get(caches.projectSharing).byProject.p1.status).toBe('ready');
		fake.route = () => 'offline';
		await caches.loadSharing('p1');
		expect(get(caches.projectSharing).byProject.p1).toMatchObject({ status: 'ready', members: [{ userId: 'u1' }] });
	});
});

describe('recent collaborators', () => {
	it('drops entries without a user id and reads a numeric project count', async () => {
		fake.route = () => ({
			status: 200,
			body: { collaborators: [{ userId: 'u1', name: 'Léa', projectCount: '3' }, { name: 'no id' }, { userId: 'u2', projectCount: 'many' }] }
		});
		await caches.loadRecentCollaborators();
		const state = get(caches.recentCollaborators);
		expect(state.status).toBe('ready');
		expect(state.all.map((c) => [c.userId, c.projectCount])).toEqual([
			['u1', 3],
			['u2', 0]
		]);
	});

	const recent = (userId: string, name: string, email: string): RecentCollaborator => ({ userId, name, email, lastCollaboratedAt: '', projectCount: 1 });
	const people = [
		recent('u1', 'Hélène Dupré', 'helene@studio.fr'),
		recent('u2', 'Zoé Martin', 'ZOE@Studio.fr'),
		recent('u3', 'Noël Petit', 'noel@studio.fr'),
		recent('u4', 'Chloé Durand', 'chloe@studio.fr')
	];
	it.each([
		['no filter, up to the limit', { query: '', limit: 2 }, ['u1', 'u2']],
		['a member by id is left out', { query: '', limit: 9, members: [{ userId: 'u1' }] }, ['u2', 'u3', 'u4']],
		["a member's address in another case is left out", { query: '', limit: 9, members: [{ userId: 'x', email: ' zoe@studio.FR ' }] }, ['u1', 'u3', 'u4']],
		['an address already invited, with accents, is left out', { query: '', limit: 9, invitedEmails: ['NOËL@studio.fr'] }, ['u1', 'u2', 'u4']],
		['the query ignores accents and case in names', { query: ' helene ', limit: 9 }, ['u1']],
		['an accented query finds an unaccented address', { query: 'chlöe', limit: 9 }, ['u4']],
		['the query matches addresses', { query: 'zoe@', limit: 9 }, ['u2']]
	] as const)('%s', (_name, o, ids) => {
		const options = { members: [], invitedEmails: [], ...o } as Parameters<typeof caches.suggestInvitees>[1];
		expect(caches.suggestInvitees(people, options).map((c) => c.userId)).toEqual(ids);
	});
});
