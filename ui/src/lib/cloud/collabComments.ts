// Comment threads of the open cloud project: one thread per phrase, the REST client of the
// comments and of the project's mentions, the live events of the room, the unread mentions of
// the signed-in user and the open-thread requests. Threads change only through the service's
// answers and the room's events, never through a local guess.
import { get, writable, type Readable } from 'svelte/store';
import type { Comment, CommentThread, ProjectMention } from '../panels/comments/threads';
import { collabCall, isObject, projectApi } from './collabRest';
import { pathSegment } from './cloudClient';
import { COMMENT_BODY_LIMIT } from './roomBounds';
import { notifyOpenProjectMention, removeInboxMentionsForPhrase } from './notificationInbox';
import { currentUser } from '../shell/session';
import { currentProject, selectPhrase, setSidePanelTab } from '../state/projectStore';

export interface CloudCommentThread extends CommentThread {
	resolvedAt: string | null;
	resolvedBy: { userId: string; name: string } | null;
}

export interface CloudProjectMention extends ProjectMention {
	authorId: string;
	authorName: string;
	createdAt: string;
}

export interface ProjectComments {
	projectId: string | null;
	loading: boolean;
	ready: boolean;
	byPhrase: Record<string, CloudCommentThread>;
	mentions: CloudProjectMention[];
}

export interface NewComment {
	commentId: string;
	phraseId: string;
	body: string;
	phraseExcerpt: string;
	mentions: string[];
}

export interface CollabCommentsDeps {
	selfUserId(): string | null;
	/** An information notice of 10 s with the author's avatar and one action. */
	notifyMention(message: string, person: { userId: string; name: string }, action: { label: string; onClick: () => void }): void;
	selectPhrase(phraseId: string): void;
	/** Shows one side panel tab of the editor ("commentaires", "history"). */
	showTab(tab: string): void;
	/** Drops the user inbox's mentions of that project and phrase. */
	removeInboxMentionsForPhrase(projectId: string, phraseId: string): void;
}

let deps: CollabCommentsDeps = {
	selfUserId: () => get(currentUser)?.id ?? null,
	notifyMention: (message, person, action) => notifyOpenProjectMention(message, get(currentProject)?.metadata.name ?? '', person, action.onClick),
	selectPhrase: (phraseId) => selectPhrase(phraseId),
	showTab: (tab) => void setSidePanelTab(tab),
	removeInboxMentionsForPhrase: (projectId, phraseId) => removeInboxMentionsForPhrase(projectId, phraseId)
};

const FORMER_MEMBER = 'Ancien membre';

// ---------------------------------------------------------------- reading what the service sends

const text = (v: unknown): v is string => typeof v === 'string';

function parseComment(raw: unknown): Comment | null {
	if (!isObject(raw) || !text(raw.commentId) || !text(raw.authorId) || !text(raw.createdAt) || !text(raw.body)) return null;
	if (raw.body.length > COMMENT_BODY_LIMIT) {
		console.warn('[collab-comments]', `commentaire trop long ignoré (${raw.body.length} caractères)`);
		return null;
	}
	return {
		commentId: raw.commentId,
		authorId: raw.authorId,
		authorName: text(raw.authorName) && raw.authorName !== '' ? raw.authorName : FORMER_MEMBER,
		body: raw.body,
		mentions: Array.isArray(raw.mentions) ? raw.mentions.filter(text) : [],
		createdAt: raw.createdAt,
		editedAt: text(raw.editedAt) ? raw.editedAt : null
	};
}

function parsePerson(raw: unknown): { userId: string; name: string } | null {
	if (!isObject(raw) || !text(raw.userId)) return null;
	return { userId: raw.userId, name: text(raw.name) && raw.name !== '' ? raw.name : FORMER_MEMBER };
}

const timeOf = (iso: string) => Date.parse(iso);

/** Oldest first; equal times by comment id in locale order. */
function byCommentOrder(a: Comment, b: Comment): number {
	const ta = timeOf(a.createdAt);
	const tb = timeOf(b.createdAt);
	const byTime = Number.isFinite(ta) && Number.isFinite(tb) ? ta - tb : a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0;
	return byTime || a.commentId.localeCompare(b.commentId);
}

/** A thread's own fields; its comments, when given, read one by one (bad ones dropped) and sorted. */
export function parseThread(raw: unknown): CloudCommentThread | null {
	if (!isObject(raw) || !text(raw.phraseId) || !text(raw.createdAt)) return null;
	const comments = Array.isArray(raw.comments) ? raw.comments.map(parseComment).filter((c): c is Comment => c !== null) : [];
	return {
		phraseId: raw.phraseId,
		phraseExcerpt: text(raw.phraseExcerpt) ? raw.phraseExcerpt : '',
		resolved: raw.resolved === true,
		resolvedAt: text(raw.resolvedAt) ? raw.resolvedAt : null,
		resolvedBy: parsePerson(raw.resolvedBy),
		createdAt: raw.createdAt,
		comments: comments.sort(byCommentOrder)
	};
}

function parseMention(raw: unknown): CloudProjectMention | null {
	if (!isObject(raw) || !text(raw.commentId) || !text(raw.phraseId)) return null;
	return {
		commentId: raw.commentId,
		phraseId: raw.phraseId,
		authorId: text(raw.authorId) ? raw.authorId : '',
		authorName: text(raw.authorName) ? raw.authorName : '',
		createdAt: text(raw.createdAt) ? raw.createdAt : '',
		readAt: text(raw.readAt) ? raw.readAt : null
	};
}

// ---------------------------------------------------------------- REST

const commentsPath = (projectId: string, rest = '') => projectApi(projectId, `/comments${rest}`);

export async function listComments(projectId: string): Promise<{ threads: unknown[]; truncated: boolean }> {
	const body = await collabCall('GET', commentsPath(projectId));
	const threads = isObject(body) && Array.isArray(body.threads) ? body.threads : [];
	return { threads, truncated: isObject(body) && body.truncated === true };
}

export async function createComment(projectId: string, comment: NewComment): Promise<{ comment: unknown; thread: unknown }> {
	const { commentId, phraseId, body, phraseExcerpt, mentions } = comment;
	const answer = await collabCall('POST', commentsPath(projectId), { json: { commentId, phraseId, body, phraseExcerpt, mentions } });
	return { comment: isObject(answer) ? answer.comment : undefined, thread: isObject(answer) ? answer.thread : undefined };
}

export function editComment(projectId: string, commentId: string, body: string): Promise<unknown> {
	return collabCall('PATCH', commentsPath(projectId, `/${pathSegment(commentId)}`), { json: { body } });
}

/** A comment already gone (404) counts as deleted. */
export async function deleteComment(projectId: string, commentId: string): Promise<void> {
	try {
		await collabCall('DELETE', commentsPath(projectId, `/${pathSegment(commentId)}`));
	} catch (e) {
		if (!(e instanceof Error && e.message === 'http-404')) throw e;
	}
}

export function setThreadResolved(projectId: string, phraseId: string, resolved: boolean): Promise<unknown> {
	return collabCall('POST', commentsPath(projectId, `/threads/${pathSegment(phraseId)}/${resolved ? 'resolve' : 'unresolve'}`));
}

export async function listUnreadMentions(projectId: string): Promise<unknown[]> {
	const body = await collabCall('GET', projectApi(projectId, '/mentions?unread=1'));
	return isObject(body) && Array.isArray(body.mentions) ? body.mentions : [];
}

/** Nothing is sent for no phrase. */
export async function markMentionsRead(projectId: string, phraseIds: string[]): Promise<number> {
	if (phraseIds.length === 0) return 0;
	const body = await collabCall('POST', projectApi(projectId, '/mentions/read'), { json: { phraseIds } });
	return isObject(body) && typeof body.marked === 'number' ? body.marked : 0;
}

// ---------------------------------------------------------------- stores

const empty = (): ProjectComments => ({ projectId: null, loading: false, ready: false, byPhrase: {}, mentions: [] });

const comments = writable<ProjectComments>(empty());
export const projectComments: Readable<ProjectComments> = { subscribe: comments.subscribe };
let generation = 0;

/** A thread to open once its project is open (an inbox mention of another project). */
export const commentFocus = writable<{ projectId: string; phraseId: string } | null>(null);
/** The thread the comments panel should show. */
export const requestedThread = writable<{ phraseId: string } | null>(null);

export function openCommentThread(phraseId: string): void {
	deps.selectPhrase(phraseId);
	deps.showTab('commentaires');
	requestedThread.set({ phraseId });
}

export function resetProjectComments(): void {
	generation++;
	comments.set(empty());
	requestedThread.set(null);
}

function keyedThreads(raw: unknown[]): Record<string, CloudCommentThread> {
	const byPhrase: Record<string, CloudCommentThread> = {};
	for (const item of raw) {
		if (!isObject(item) || !text(item.phraseId) || !Array.isArray(item.comments)) continue;
		const thread = parseThread(item);
		if (thread) byPhrase[thread.phraseId] = thread;
	}
	return byPhrase;
}

/** Loads the threads and the unread mentions; without `force`, nothing while this project is ready or loading. */
export async function loadProjectComments(projectId: string, options: { force?: boolean } = {}): Promise<void> {
	const now = get(comments);
	if (!options.force && now.projectId === projectId && (now.ready || now.loading)) return;
	const gen = ++generation;
	comments.set({ ...(now.projectId === projectId ? now : empty()), projectId, loading: true });
	const stale = () => gen !== generation || get(comments).projectId !== projectId;
	try {
		const { threads } = await listComments(projectId);
		if (stale()) return;
		const byPhrase = keyedThreads(threads);
		let mentions: CloudProjectMention[] = [];
		try {
			mentions = (await listUnreadMentions(projectId)).map(parseMention).filter((m): m is CloudProjectMention => m !== null);
		} catch {
			mentions = [];
		}
		if (stale()) return;
		comments.update((c) => ({ ...c, byPhrase, mentions, ready: true }));
		const focus = get(commentFocus);
		if (focus && focus.projectId === projectId && focus.phraseId) {
			commentFocus.set(null);
			openCommentThread(focus.phraseId);
		}
	} catch {
		if (stale()) return;
		comments.update((c) => ({ ...c, ready: false }));
		if (get(commentFocus)?.projectId === projectId) commentFocus.set(null);
	} finally {
		if (gen === generation) comments.update((c) => ({ ...c, loading: false }));
	}
}

// ---------------------------------------------------------------- mentions

export const unreadMentionCount = (): number => get(comments).mentions.filter((m) => m.readAt === null).length;

export const hasUnreadMention = (phraseId: string): boolean => get(comments).mentions.some((m) => m.phraseId === phraseId && m.readAt === null);

/** Drops the phrase's unread mentions here and in the user inbox, then tells the service (a failure is ignored). */
export function markPhraseMentionsRead(phraseId: string): void {
	const { projectId, mentions } = get(comments);
	if (!projectId || !mentions.some((m) => m.phraseId === phraseId && m.readAt === null)) return;
	comments.update((c) => ({ ...c, mentions: c.mentions.filter((m) => !(m.phraseId === phraseId && m.readAt === null)) }));
	deps.removeInboxMentionsForPhrase(projectId, phraseId);
	markMentionsRead(projectId, [phraseId]).catch(() => {});
}

/** Mentions read elsewhere (the user stream) leave the open project's list. */
export function dropMentionsByComment(commentIds: readonly string[]): void {
	const gone = new Set(commentIds);
	if (!get(comments).mentions.some((m) => gone.has(m.commentId))) return;
	comments.update((c) => ({ ...c, mentions: c.mentions.filter((m) => !gone.has(m.commentId)) }));
}

// ---------------------------------------------------------------- room events

function withThread(phraseId: string, change: (t: CloudCommentThread) => CloudCommentThread | null): void {
	const c = get(comments);
	const thread = c.byPhrase[phraseId];
	if (!thread) return;
	const next = change(thread);
	const byPhrase = { ...c.byPhrase };
	if (next) byPhrase[phraseId] = next;
	else delete byPhrase[phraseId];
	comments.set({ ...c, byPhrase });
}

function onCreated(message: Record<string, unknown>): void {
	const thread = parseThread(message.thread);
	const comment = parseComment(message.comment);
	if (!thread || !comment) return;
	const c = get(comments);
	const known = c.byPhrase[thread.phraseId]?.comments ?? [];
	const already = known.some((x) => x.commentId === comment.commentId);
	const list = already ? known : [...known, comment].sort(byCommentOrder);
	let mentions = c.mentions;
	const self = deps.selfUserId();
	const mentionsSelf = !already && !!self && comment.authorId !== self && comment.mentions.includes(self);
	if (mentionsSelf) {
		const mention: CloudProjectMention = {
			commentId: comment.commentId,
			phraseId: thread.phraseId,
			authorId: comment.authorId,
			authorName: comment.authorName,
			createdAt: comment.createdAt,
			readAt: null
		};
		mentions = [mention, ...mentions.filter((m) => m.commentId !== comment.commentId)];
	}
	comments.set({ ...c, byPhrase: { ...c.byPhrase, [thread.phraseId]: { ...thread, comments: list } }, mentions });
	if (mentionsSelf)
		deps.notifyMention(`${comment.authorName} vous a mentionné.`, { userId: comment.authorId, name: comment.authorName }, {
			label: 'Voir',
			onClick: () => openCommentThread(thread.phraseId)
		});
}

/** One "comment" message of the room; a message without the fields its event needs changes nothing. */
export function applyCommentEvent(message: Record<string, unknown>): void {
	const phraseId = message.phraseId;
	switch (message.event) {
		case 'created':
			onCreated(message);
			return;
		case 'edited': {
			const edit = message.comment;
			if (!text(phraseId) || !isObject(edit) || !text(edit.commentId) || !text(edit.body) || edit.body.length > COMMENT_BODY_LIMIT) return;
			const editedAt = text(edit.editedAt) ? edit.editedAt : null;
			withThread(phraseId, (t) =>
				t.comments.some((x) => x.commentId === edit.commentId)
					? { ...t, comments: t.comments.map((x) => (x.commentId === edit.commentId ? { ...x, body: edit.body as string, editedAt } : x)) }
					: t
			);
			return;
		}
		case 'deleted': {
			if (!text(phraseId)) return;
			if (message.threadDeleted === true) withThread(phraseId, () => null);
			else if (text(message.commentId)) withThread(phraseId, (t) => ({ ...t, comments: t.comments.filter((x) => x.commentId !== message.commentId) }));
			return;
		}
		case 'resolved':
			if (text(phraseId))
				withThread(phraseId, (t) => ({ ...t, resolved: true, resolvedAt: text(message.at) ? message.at : null, resolvedBy: parsePerson(message.by) }));
			return;
		case 'unresolved':
			if (text(phraseId)) withThread(phraseId, (t) => ({ ...t, resolved: false, resolvedAt: null, resolvedBy: null }));
			return;
	}
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<CollabCommentsDeps>): void {
		deps = { ...deps, ...next };
	},
	reset(): void {
		resetProjectComments();
		commentFocus.set(null);
	}
};
