// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import {
	applyCommentEvent,
	commentFocus,
	createComment,
	deleteComment,
	dropMentionsByComment,
	editComment,
	hasUnreadMention,
	listComments,
	listUnreadMentions,
	loadProjectComments,
	markMentionsRead,
	markPhraseMentionsRead,
	parseThread,
	projectComments,
	requestedThread,
	setThreadResolved,
	testing,
	unreadMentionCount
} from './collabComments';
import { fakeService } from './testing/fakeCollabService';

const BASE = '/api/v1/projects/p1';
let service: ReturnType<typeof fakeService>;
let told: { message: string; person: { userId: string; name: string }; action: { label: string; onClick: () => void } }[];
let calls: string[];

beforeEach(() => {
	service = fakeService();
	told = [];
	calls = [];
	testing.setDeps({
		selfUserId: () => 'me',
		notifyMention: (message, person, action) => void told.push({ message, person, action }),
		selectPhrase: (id) => void calls.push(`select ${id}`),
		showTab: (tab) => void calls.push(`tab ${tab}`),
		removeInboxMentionsForPhrase: (projectId, phraseId) => void calls.push(`inbox ${projectId} ${phraseId}`)
	});
});
afterEach(() => testing.reset());

const comment = (commentId: string, o: Record<string, unknown> = {}) => ({ commentId, authorId: 'ana', authorName: 'Ana', body: 'Oui', mentions: [], createdAt: '2026-12-17T10:00:00Z', ...o });
const thread = (phraseId: string, comments: unknown[] = [], o: Record<string, unknown> = {}) => ({ phraseId, phraseExcerpt: 'Bonjour', resolved: false, createdAt: '2026-12-17T09:00:00Z', comments, ...o });

describe('the REST client', () => {
	it.each([
		['list', () => listComments('p1'), 'GET', `${BASE}/comments`, undefined],
		['create', () => createComment('p1', { commentId: 'c1', phraseId: 'a', body: 'x', phraseExcerpt: 'B', mentions: ['u2'] }), 'POST', `${BASE}/comments`, { commentId: 'c1', phraseId: 'a', body: 'x', phraseExcerpt: 'B', mentions: ['u2'] }],
		['edit', () => editComment('p1', 'c/1', 'y'), 'PATCH', `${BASE}/comments/c%2F1`, { body: 'y' }],
		['delete', () => deleteComment('p1', 'c1'), 'DELETE', `${BASE}/comments/c1`, undefined],
		['resolve', () => setThreadResolved('p1', 'a', true), 'POST', `${BASE}/comments/threads/a/resolve`, undefined],
		['reopen', () => setThreadResolved('p1', 'a', false), 'POST', `${BASE}/comments/threads/a/unresolve`, undefined],
		['unread mentions', () => listUnreadMentions('p1'), 'GET', `${BASE}/mentions`, undefined],
		['mentions read', () => markMentionsRead('p1', ['a']), 'POST', `${BASE}/mentions/read`, { phraseIds: ['a'] }]
	])('%s', async (_name, call, method, path, body) => {
		service.on(method, path, { status: 200, body: {} });
		await call();
		expect(service.sent.map((r) => [r.method, r.url.pathname, r.body, r.authorization])).toEqual([[method, path, body, 'Bearer tok']]);
	});

	it('reads lists leniently and a delete of a gone comment as done', async () => {
		service.on('GET', `${BASE}/comments`, { status: 200, body: { threads: 'no', truncated: 'yes' } });
		expect(await listComments('p1')).toEqual({ threads: [], truncated: false });
		service.on('GET', `${BASE}/mentions`, { status: 200, body: { mentions: [1] } });
		expect(await listUnreadMentions('p1')).toEqual([1]);
		expect(service.sent[1].url.search).toBe('?unread=1');
		service.on('DELETE', `${BASE}/comments/c1`, { status: 404 });
		await expect(deleteComment('p1', 'c1')).resolves.toBeUndefined();
		service.on('DELETE', `${BASE}/comments/c1`, { status: 403 });
		await expect(deleteComment('p1', 'c1')).rejects.toThrow('http-403');
	});

	it('marking no phrase read sends nothing; the count is the answer\'s', async () => {
		expect(await markMentionsRead('p1', [])).toBe(0);
		expect(service.sent).toEqual([]);
		service.on('POST', `${BASE}/mentions/read`, { status: 200, body: { marked: 2 } });
		expect(await markMentionsRead('p1', ['a'])).toBe(2);
	});
});

describe('reading threads', () => {
	it('keeps valid comments, sorted by time then id, with their defaults', () => {
		const t = parseThread(
			thread('a', [comment('c3', { createdAt: '2026-12-17T11:00:00Z' }), comment('b2', { authorName: '' }), { commentId: 'x' }, comment('a1', { mentions: ['u', 3], editedAt: 5 })], { resolved: 'true', resolvedBy: { userId: 'u' } })
		)!;
		expect(t.comments.map((c) => [c.commentId, c.authorName, c.mentions, c.editedAt])).toEqual([
			['a1', 'Ana', ['u'], null],
			['b2', 'Ancien membre', [], null],
			['c3', 'Ana', [], null]
		]);
		expect([t.resolved, t.resolvedBy, t.resolvedAt]).toEqual([false, { userId: 'u', name: 'Ancien membre' }, null]);
		expect(parseThread({ phraseId: 'a' })).toBeNull();
	});
});

async function loaded(threads: unknown[], mentions: unknown[] = []) {
	service.on('GET', `${BASE}/comments`, { status: 200, body: { threads } });
	service.on('GET', `${BASE}/mentions`, { status: 200, body: { mentions } });
	await loadProjectComments('p1');
}

describe('loading', () => {
	it('keeps threads with a phrase and a comment list, then the unread mentions; a second load waits for force', async () => {
		await loaded([thread('a', [comment('c1')]), { phraseId: 'b' }, thread('c', [])], [{ commentId: 'c1', phraseId: 'a' }, { phraseId: 'z' }]);
		const c = get(projectComments);
		expect([c.projectId, c.ready, c.loading, Object.keys(c.byPhrase), c.mentions.map((m) => m.commentId)]).toEqual(['p1', true, false, ['a', 'c'], ['c1']]);
		await loadProjectComments('p1');
		expect(service.sent).toHaveLength(2);
		await loadProjectComments('p1', { force: true });
		expect(service.sent).toHaveLength(4);
	});

	it('a failed mention list gives none; a failed thread list leaves it not ready and drops its focus', async () => {
		service.on('GET', `${BASE}/mentions`, { status: 500 });
		await loaded([thread('a', [])]);
		expect(get(projectComments).ready).toBe(true);
		commentFocus.set({ projectId: 'p1', phraseId: 'a' });
		service.on('GET', `${BASE}/comments`, 'offline');
		await loadProjectComments('p1', { force: true });
		expect([get(projectComments).ready, get(commentFocus)]).toEqual([false, null]);
	});

	it('a focus on this project opens its thread once loaded', async () => {
		commentFocus.set({ projectId: 'p1', phraseId: 'a' });
		await loaded([thread('a', [])]);
		expect([get(commentFocus), get(requestedThread), calls]).toEqual([null, { phraseId: 'a' }, ['select a', 'tab commentaires']]);
	});

	it('answers for a project left meanwhile are dropped', async () => {
		let release: () => void = () => {};
		const gate = new Promise<void>((r) => (release = r));
		service.on('GET', `${BASE}/comments`, async () => (await gate, { status: 200, body: { threads: [thread('a', [])] } }));
		const pending = loadProjectComments('p1');
		testing.reset();
		release();
		await pending;
		expect(get(projectComments)).toEqual({ projectId: null, loading: false, ready: false, byPhrase: {}, mentions: [] });
	});
});

describe('room events', () => {
	beforeEach(() => loaded([thread('a', [comment('c1')])]));
	const byPhrase = () => get(projectComments).byPhrase;

	it('a "created" event received twice adds the comment once and notifies once', () => {
		const event = { event: 'created', thread: thread('a', [], { phraseExcerpt: 'Salut' }), comment: comment('c2', { authorId: 'bob', authorName: 'Bob', mentions: ['me'], createdAt: '2026-12-17T09:30:00Z' }) };
		applyCommentEvent(event);
		applyCommentEvent(event);
		expect(byPhrase().a.comments.map((c) => c.commentId)).toEqual(['c2', 'c1']);
		expect(byPhrase().a.phraseExcerpt).toBe('Salut');
		expect(told.map((t) => [t.message, t.person, t.action.label])).toEqual([['Bob vous a mentionné.', { userId: 'bob', name: 'Bob' }, 'Voir']]);
		expect([unreadMentionCount(), hasUnreadMention('a')]).toEqual([1, true]);
		told[0].action.onClick();
		expect(get(requestedThread)).toEqual({ phraseId: 'a' });
	});

	it.each([
		['one\'s own comment', { authorId: 'me' }],
		['a comment mentioning others', { mentions: ['bob'] }]
	])('%s mentions nobody here', (_name, o) => {
		applyCommentEvent({ event: 'created', thread: thread('b'), comment: comment('c9', o) });
		expect([byPhrase().b.comments.length, told.length, unreadMentionCount()]).toEqual([1, 0, 0]);
	});

	it.each([
		['edited', { event: 'edited', phraseId: 'a', comment: { commentId: 'c1', body: 'Non', editedAt: 'T' } }, (t: ReturnType<typeof byPhrase>) => [t.a.comments[0].body, t.a.comments[0].editedAt], ['Non', 'T']],
		['edited, unknown comment', { event: 'edited', phraseId: 'a', comment: { commentId: 'zz', body: 'Non' } }, (t: ReturnType<typeof byPhrase>) => t.a.comments[0].body, 'Oui'],
		['edited with a body that is not text', { event: 'edited', phraseId: 'a', comment: { commentId: 'c1', body: 3 } }, (t: ReturnType<typeof byPhrase>) => t.a.comments[0].body, 'Oui'],
		['resolved', { event: 'resolved', phraseId: 'a', at: 'T', by: { userId: 'bob', name: 'Bob' } }, (t: ReturnType<typeof byPhrase>) => [t.a.resolved, t.a.resolvedAt, t.a.resolvedBy], [true, 'T', { userId: 'bob', name: 'Bob' }]],
		['resolved, unknown thread', { event: 'resolved', phraseId: 'zz', at: 'T' }, (t: ReturnType<typeof byPhrase>) => Object.keys(t), ['a']],
		['deleted comment', { event: 'deleted', phraseId: 'a', commentId: 'c1', threadDeleted: false }, (t: ReturnType<typeof byPhrase>) => t.a.comments.length, 0],
		['deleted thread', { event: 'deleted', phraseId: 'a', commentId: 'c1', threadDeleted: true }, (t: ReturnType<typeof byPhrase>) => Object.keys(t), []],
		['created without a valid comment', { event: 'created', thread: thread('b'), comment: { commentId: 'x' } }, (t: ReturnType<typeof byPhrase>) => Object.keys(t), ['a']]
	])('%s', (_name, event, read, expected) => {
		applyCommentEvent(event);
		expect(read(byPhrase())).toEqual(expected);
	});

	it('unresolved clears who resolved it and when', () => {
		applyCommentEvent({ event: 'resolved', phraseId: 'a', at: 'T', by: { userId: 'bob' } });
		applyCommentEvent({ event: 'unresolved', phraseId: 'a' });
		expect([byPhrase().a.resolved, byPhrase().a.resolvedAt, byPhrase().a.resolvedBy]).toEqual([false, null, null]);
	});
});

describe('marking mentions read', () => {
	it('drops the phrase\'s mentions here and in the inbox, and tells the service; a failure is ignored', async () => {
		await loaded([thread('a', [])], [{ commentId: 'c1', phraseId: 'a' }, { commentId: 'c2', phraseId: 'a' }, { commentId: 'c3', phraseId: 'b' }]);
		service.on('POST', `${BASE}/mentions/read`, { status: 500 });
		markPhraseMentionsRead('a');
		markPhraseMentionsRead('zz');
		expect([get(projectComments).mentions.map((m) => m.commentId), calls]).toEqual([['c3'], ['inbox p1 a']]);
		await new Promise((r) => setTimeout(r, 0));
		expect(service.sent.filter((r) => r.method === 'POST').map((r) => r.body)).toEqual([{ phraseIds: ['a'] }]);
		dropMentionsByComment(['c3']);
		expect(unreadMentionCount()).toBe(0);
	});
});
