// Stand-ins for the services the panels reach through their ports, driven by the tests.
import { readable, writable } from 'svelte/store';
import { vi } from 'vitest';
import type {
	ActivityEntry,
	ActivityFeedPort,
	ActivityFeedState,
	CommentClientPort,
	MembershipPort,
	RoomStatusPort,
	CommentIndex,
	GrammarActivationPort,
	PanelCommentsPort,
	PhraseCommentCount,
	ProofIssue,
	ProofreadingPort
} from '../ports';
import type { Member } from '../comments/mentions';

function watchers() {
	const fns = new Set<() => void>();
	return {
		watch(fn: () => void) {
			fns.add(fn);
			return () => void fns.delete(fn);
		},
		tell() {
			for (const fn of fns) fn();
		}
	};
}

/** A comment index: counts and unread mentions per phrase, `tell()` after changing them. */
export function fakeComments(init: { ready?: boolean; counts?: Record<string, PhraseCommentCount>; mentions?: string[] } = {}) {
	const w = watchers();
	const state = { ready: init.ready ?? true, counts: { ...(init.counts ?? {}) }, mentions: new Set(init.mentions ?? []) };
	const port: PanelCommentsPort = {
		ready: () => state.ready,
		count: (id) => state.counts[id] ?? null,
		unreadMention: (id) => state.mentions.has(id),
		openThread: vi.fn(),
		threadView: () => import('./ThreadProbe.svelte'),
		watch: w.watch
	};
	return { port, state, tell: w.tell };
}

/** Grammar checking off or on, its runtime installed or not. */
export function fakeGrammar(init: { enabled?: boolean; installed?: boolean; activate?: () => void | Promise<void> } = {}) {
	const w = watchers();
	const state = { enabled: init.enabled ?? false, installed: init.installed ?? false };
	const port: GrammarActivationPort = {
		enabled: () => state.enabled,
		installed: () => state.installed,
		activate: vi.fn(init.activate ?? (() => {})),
		watch: w.watch
	};
	return { port, state, tell: w.tell };
}

/** A proofreading client that answers every text with the same issues at once. */
export function fakeProofreading(issues: ProofIssue[]): ProofreadingPort {
	return {
		start: () => {},
		enabled: () => true,
		ready: () => true,
		check: async (_text, onSpelling) => {
			onSpelling(issues.filter((i) => i.type === 'spelling'));
			return issues;
		},
		recordIssues: () => {},
		ignoreWord: () => {},
		addToDictionary: () => {},
		ignoreRule: () => {},
		watch: () => () => {}
	};
}

// ---- the collaboration module's clients behind the history and comments tabs

/** A comment client whose index the test sets; each request is a mock (succeeding unless told). */
export function fakeCommentClient(init: { index?: Partial<CommentIndex>; members?: Member[]; selfId?: string | null } = {}) {
	const index = writable<CommentIndex>({ projectId: null, loading: false, ready: false, byPhrase: {}, mentions: [], ...init.index });
	const requestedThread = writable<string | null>(null);
	const client: CommentClientPort = {
		index,
		requestedThread,
		clearRequestedThread: vi.fn(() => requestedThread.set(null)),
		openThread: vi.fn((phraseId: string) => requestedThread.set(phraseId)),
		load: vi.fn(),
		listMembers: vi.fn(async () => init.members ?? []),
		currentUserId: () => (init.selfId === undefined ? 'me' : init.selfId),
		send: vi.fn(async () => ({})),
		edit: vi.fn(async () => ({})),
		remove: vi.fn(async () => ({})),
		setResolved: vi.fn(async () => ({})),
		markMentionsRead: vi.fn((phraseId: string) =>
			index.update((i) => ({ ...i, mentions: i.mentions.filter((m) => m.phraseId !== phraseId) }))
		),
		actionError: (action, error) => `${action}: ${error instanceof Error ? error.message : String(error)}`
	};
	return { client, index, requestedThread };
}

/** An activity feed of a live session; the test sets its state. */
export function fakeActivityFeed(init: Partial<ActivityFeedState> = {}) {
	const state = writable<ActivityFeedState>({
		realtime: true,
		entries: [],
		loading: false,
		error: null,
		hasMore: false,
		pendingRevertOpId: null,
		restoring: false,
		ownUndo: 0,
		ownRedo: 0,
		showRequest: 0,
		...init
	});
	const feed: ActivityFeedPort = {
		state,
		load: vi.fn(),
		loadMore: vi.fn(),
		revert: vi.fn(),
		restoreTo: vi.fn(),
		undo: vi.fn(),
		redo: vi.fn()
	};
	return { feed, state };
}

/** A feed entry of one author's edit of a phrase. */
export function activityEntry(over: Partial<ActivityEntry> = {}): ActivityEntry {
	return {
		key: '1',
		opId: 'op-1',
		authorName: 'Zoé',
		authorColor: '#8b5cf6',
		authorAvatar: null,
		kind: 'edit',
		text: 'a modifié la réplique',
		subject: null,
		subjectInText: false,
		phraseId: null,
		phraseExists: false,
		at: null,
		count: 1,
		restoreSeq: 0,
		eligible: true,
		gesture: false,
		...over
	};
}

/** The current user's role in the open cloud project, settable by the test. */
export function fakeMembership(role: 'owner' | 'member' | null = null) {
	const store = writable(role);
	const port: MembershipPort = { role: { subscribe: store.subscribe } };
	return { port, set: store.set };
}

/** The collaboration room, online unless told. */
export function fakeRoom(offline = false): RoomStatusPort {
	return { offline: readable(offline) };
}

/** The cloud video's stream for an analysis: answers `stream`, or fails with `error`. */
export function fakeAnalysisStream(answer: { stream?: { url: string; bearerToken: string } | null; error?: string } = {}) {
	return vi.fn(async (_project: unknown) => {
		if (answer.error) throw new Error(answer.error);
		return answer.stream ?? null;
	});
}
