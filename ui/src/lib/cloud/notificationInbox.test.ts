import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import * as inbox from './notificationInbox';
import { userDirectory, resetUserDirectory } from './userDirectory';
import { deferred, installFakeService, settle, type Answer, type FakeService } from './testing/fakeService';
import { installScene, type Scene } from './testing/fakeMembershipDeps';

let fake: FakeService;
let scene: Scene;

beforeEach(() => {
	fake = installFakeService();
	scene = installScene();
	inbox.testing.reset();
	resetUserDirectory();
});

const mention = (n: number, extra: Record<string, unknown> = {}) => ({
	commentId: `c${n}`,
	projectId: 'p1',
	projectName: 'Épisode 1',
	phraseId: `ph${n}`,
	authorId: 'u2',
	authorName: 'Léa',
	bodyExcerpt: `<b>${n}</b>`,
	createdAt: '2026-01-01T00:00:00Z',
	...extra
});
const invite = (id: string, extra: Record<string, unknown> = {}) => ({ inviteId: id, projectId: 'p9', projectName: 'Film', role: 'viewer', invitedById: 'u3', invitedByName: 'Max', ...extra });
const ids = () => get(inbox.mentionInbox).mentions.map((m) => m.commentId);

describe('stream messages', () => {
	it('puts live mentions first, once each, and notifies those of another project', async () => {
		inbox.applyStreamSnapshot([], [mention(1)]);
		inbox.mentionArrived(mention(2));
		inbox.mentionArrived(mention(3, { projectId: 'open' }));
		inbox.mentionArrived(mention(2));
		inbox.mentionArrived({ projectId: 'p1' });
		scene.loadedComments = 'open';
		await settle();
		expect(ids()).toEqual(['c3', 'c2', 'c1']);
		// The mention of the project being edited was notified when it arrived, before its comments
		// were loaded; one of the loaded project is not.
		inbox.mentionArrived(mention(4, { projectId: 'open' }));
		expect(scene.notices.map((n) => [n.message, n.durationMs, n.action?.label])).toEqual([
			['Léa vous a mentionné dans « Épisode 1 ».', 10_000, 'Voir'],
			['Léa vous a mentionné dans « Épisode 1 ».', 10_000, 'Voir']
		]);
		expect(get(userDirectory).byUser.u2).toEqual({ name: 'Léa' });
	});

	it('a mention read elsewhere leaves the inbox and the open project', () => {
		inbox.applyStreamSnapshot([], [mention(1), mention(2), mention(3)]);
		inbox.mentionsReadElsewhere(['c1', 'c3']);
		expect(ids()).toEqual(['c2']);
		expect(scene.dropped).toEqual([['c1', 'c3']]);
	});

	it('invitations: new ones first and notified, known ones ignored, revoked ones removed', () => {
		inbox.applyStreamSnapshot([invite('i1')], []);
		inbox.inviteArrived(invite('i2', { invitedByName: '' }));
		inbox.inviteArrived(invite('i1'));
		inbox.inviteArrived({ projectId: 'x' });
		inbox.inviteRevoked('i1');
		expect(get(inbox.receivedInvites)).toMatchObject({ status: 'ready', invites: [{ inviteId: 'i2', role: 'viewer' }] });
		expect(scene.notices.map((n) => [n.message, n.durationMs])).toEqual([['Vous êtes invité à collaborer sur « Film ».', 6000]]);
	});

	it('notifies on the desktop while the window is in the background', async () => {
		scene.focused = false;
		inbox.inviteArrived(invite('i1'));
		inbox.mentionArrived(mention(1, { authorName: '', projectName: '' }));
		await settle();
		expect(scene.desktop).toEqual([
			{ title: 'Nouvelle invitation', body: 'Max vous invite à collaborer sur « Film ».' },
			{ title: 'Nouvelle mention', body: "Quelqu'un vous a mentionné." }
		]);
		expect(scene.notices).toEqual([]);
	});

	it.each([
		{ focused: true, notices: [['Léa vous a mentionné.', 10_000, 'Voir']], desktop: [] },
		{ focused: false, notices: [], desktop: [{ title: 'Nouvelle mention', body: 'Léa vous a mentionné dans « Épisode 1 ».' }] }
	])("a mention told by the open project's room, window focused: $focused", async ({ focused, notices, desktop }) => {
		scene.focused = focused;
		const onView = vi.fn();
		inbox.notifyOpenProjectMention('Léa vous a mentionné.', 'Épisode 1', { userId: 'u2', name: 'Léa' }, onView);
		await settle();
		expect(scene.notices.map((n) => [n.message, n.durationMs, n.action?.label])).toEqual(notices);
		expect(scene.desktop).toEqual(desktop);
		scene.notices[0]?.action?.onClick();
		expect(onView).toHaveBeenCalledTimes(notices.length);
	});
});

describe('REST loads against the stream', () => {
	it('a snapshot arriving while the invitation list is on its way wins', async () => {
		const d = deferred<Answer>();
		fake.route = () => d.promise;
		const load = inbox.loadReceivedInvites();
		expect(get(inbox.receivedInvites).status).toBe('loading');
		inbox.applyStreamSnapshot([invite('from-stream')], []);
		d.resolve({ status: 200, body: { invites: [invite('from-rest')] } });
		await load;
		expect(get(inbox.receivedInvites).invites.map((i) => i.inviteId)).toEqual(['from-stream']);
	});

	it('a live mention arriving while the inbox loads keeps the REST answer out', async () => {
		const d = deferred<Answer>();
		fake.route = () => d.promise;
		const load = inbox.loadNotifications();
		inbox.mentionArrived(mention(1));
		d.resolve({ status: 200, body: { invites: [invite('i1')], mentions: [mention(7)] } });
		await load;
		expect(ids()).toEqual(['c1']);
		// The invitations had no message meanwhile: they come from the answer.
		expect(get(inbox.receivedInvites).invites.map((i) => i.inviteId)).toEqual(['i1']);
	});

	it('a service without a notifications inbox still loads the invitations, mentions empty', async () => {
		fake.route = (_m, path) => (path === '/api/v1/me/notifications' ? { status: 404 } : { status: 200, body: { invites: [invite('i1')] } });
		await inbox.loadNotifications();
		expect(get(inbox.mentionInbox)).toMatchObject({ mentions: [], status: 'ready' });
		expect(get(inbox.receivedInvites)).toMatchObject({ status: 'ready', invites: [{ inviteId: 'i1' }] });
	});

	it('another failure marks the mentions failed and still tries the invitations', async () => {
		fake.route = (_m, path) => (path === '/api/v1/me/notifications' ? { status: 500 } : { status: 200, body: { invites: [] } });
		await inbox.loadNotifications();
		await settle();
		expect(get(inbox.mentionInbox).status).toBe('error');
		expect(get(inbox.receivedInvites).status).toBe('ready');
		expect(fake.requests.map((r) => r.path)).toEqual(['/api/v1/me/notifications', '/api/v1/invites/received']);
	});
});

describe('marking mentions read', () => {
	it('one mention offline goes back where it was, with an error', async () => {
		inbox.applyStreamSnapshot([], [mention(1), mention(2), mention(3)]);
		fake.route = () => 'offline';
		const run = inbox.markMentionRead('c2');
		expect(ids()).toEqual(['c1', 'c3']);
		await run;
		expect(ids()).toEqual(['c1', 'c2', 'c3']);
		expect(scene.notices.map((n) => [n.message, n.kind, n.durationMs])).toEqual([['Impossible de marquer cette mention comme lue.', 'error', 5000]]);
		expect(get(inbox.mentionInbox).busyCommentId).toBeNull();
	});

	it('sends 450 as 200, 200 and 50; a failure of the second batch restores the last 250', async () => {
		const all = Array.from({ length: 450 }, (_, i) => mention(i));
		const cases: [string, (batch: number) => Answer, number, number][] = [
			['all confirmed', () => ({ status: 200, body: { marked: 1 } }), 3, 0],
			['second batch refused', (batch) => (batch === 1 ? { status: 503 } : { status: 200 }), 2, 250]
		];
		for (const [name, answer, sent, restored] of cases) {
			inbox.applyStreamSnapshot([], all);
			fake.requests.length = 0;
			let batch = 0;
			fake.route = () => answer(batch++);
			const run = inbox.markAllMentionsRead();
			expect(ids(), name).toEqual([]);
			inbox.mentionArrived(mention(999));
			await run;
			expect(fake.requests.map((r) => (r.body as { commentIds: string[] }).commentIds.length), name).toEqual([200, 200, 50].slice(0, sent));
			expect(fake.requests[0].body, name).toEqual({ commentIds: all.slice(0, 200).map((m) => m.commentId) });
			// What arrived meanwhile stays first; what was not confirmed comes back after it.
			expect(ids(), name).toEqual(['c999', ...all.slice(450 - restored).map((m) => m.commentId)]);
		}
	});

	it('a reset while marking keeps the old mentions out', async () => {
		inbox.applyStreamSnapshot([], [mention(1)]);
		fake.route = () => 'offline';
		const run = inbox.markMentionRead('c1');
		inbox.resetMentionInbox();
		await run;
		expect(ids()).toEqual([]);
		expect(scene.notices).toEqual([]);
	});

	it("a thread read in the open project removes that phrase's mentions", () => {
		inbox.applyStreamSnapshot([], [mention(1), mention(2), mention(1, { commentId: 'c1b' }), mention(1, { commentId: 'other', projectId: 'p2' })]);
		inbox.removeInboxMentionsForPhrase('p1', 'ph1');
		expect(ids()).toEqual(['c2', 'other']);
	});
});

describe('invitations', () => {
	const summary = { id: 'p9', name: 'Film', version: 1, ownerId: 'u3', role: 'viewer' };
	it.each([
		['accepted', { status: 200, body: summary }, [], ['Vous avez rejoint « Film ».', 'info'], true],
		['no longer valid', { status: 410, body: { code: 'InviteInvalid' } }, [], ["Cette invitation n'est plus valide.", 'warn'], false],
		['the service failing', { status: 500 }, ['i1'], ['Service temporairement indisponible. Réessayez.', 'error'], false]
	] as const)('accept, %s', async (_name, answer, left, notice, joined) => {
		inbox.applyStreamSnapshot([invite('i1')], []);
		fake.route = () => answer;
		await inbox.acceptInvite('i1');
		expect(get(inbox.receivedInvites).invites.map((i) => i.inviteId)).toEqual(left);
		expect(get(inbox.receivedInvites).busyId).toBeNull();
		expect(scene.notices.map((n) => [n.message, n.kind])).toEqual([notice]);
		expect(scene.rows.has('p9')).toBe(joined);
		expect(fake.requests[0].path).toBe('/api/v1/invites/received/i1/accept');
	});

	it.each([
		['declined', { status: 204 }, [], ['Invitation refusée.']],
		['no longer valid', { status: 404, body: { code: 'InviteInvalid' } }, [], []],
		['offline', 'offline' as const, ['i1'], ['Reconnexion requise pour accéder à ce projet cloud.']]
	])('decline, %s', async (_name, answer, left, notices) => {
		inbox.applyStreamSnapshot([invite('i1')], []);
		fake.route = () => answer;
		await inbox.declineInvite('i1');
		expect(get(inbox.receivedInvites).invites.map((i) => i.inviteId)).toEqual(left);
		expect(scene.notices.map((n) => n.message)).toEqual(notices);
	});

	it('one invitation at a time', async () => {
		inbox.applyStreamSnapshot([invite('i1'), invite('i2')], []);
		const d = deferred<Answer>();
		fake.route = () => d.promise;
		const first = inbox.acceptInvite('i1');
		await inbox.declineInvite('i2');
		d.resolve({ status: 200, body: summary });
		await first;
		expect(fake.requests.map((r) => r.path)).toEqual(['/api/v1/invites/received/i1/accept']);
	});
});

describe('opening a mention', () => {
	const m = () => ({ ...mention(1), avatarUrl: undefined }) as Parameters<typeof inbox.openMention>[0];
	it('in the project whose comments are loaded: opens the thread and marks it read', async () => {
		inbox.applyStreamSnapshot([], [mention(1)]);
		scene.loadedComments = 'p1';
		await inbox.openMention(m());
		expect(scene.threads).toEqual(['ph1']);
		expect(ids()).toEqual([]);
		expect(scene.opened).toEqual([]);
	});

	it('in another project: focuses the thread and opens the project', async () => {
		scene.rows.set('p1', { id: 'p1' } as never);
		await inbox.openMention(m());
		expect(scene.focus).toEqual([{ projectId: 'p1', phraseId: 'ph1' }]);
		expect(scene.opened).toEqual(['p1']);
	});

	it('a project no longer there warns and marks the mention read', async () => {
		inbox.applyStreamSnapshot([], [mention(1)]);
		await inbox.openMention(m());
		expect(scene.notices.map((n) => n.message)).toEqual(["Ce projet n'est plus accessible."]);
		expect(ids()).toEqual([]);
		// The mark-read is sent in the background: wait for it rather than for a number of ticks.
		await vi.waitFor(() => expect(fake.requests.map((r) => r.path)).toEqual(['/api/v1/me/mentions/read']));
	});
});

describe('bells', () => {
	it('an open request needs a bell, and the last bell going drops it', () => {
		inbox.requestInboxOpen();
		expect(get(inbox.inboxOpenRequest).requestOpen).toBe(false);
		const a = inbox.registerInboxView();
		const b = inbox.registerInboxView();
		inbox.requestInboxOpen();
		a();
		a();
		expect(get(inbox.inboxOpenRequest).requestOpen).toBe(true);
		b();
		expect(get(inbox.inboxOpenRequest).requestOpen).toBe(false);
	});
});
