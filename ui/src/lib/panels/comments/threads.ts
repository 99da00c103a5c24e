// The comment threads of a project as the panels list and count them. One thread per phrase.

export interface Comment {
	commentId: string;
	authorId: string;
	authorName: string;
	body: string;
	/** Ids of the members the comment mentions. */
	mentions: string[];
	createdAt: string;
	editedAt: string | null;
}

export interface CommentThread {
	phraseId: string;
	phraseExcerpt: string;
	resolved: boolean;
	resolvedBy?: { userId?: string; name: string } | null;
	createdAt: string;
	comments: Comment[];
}

/** A mention of the current user; `readAt` is null while unread. */
export interface ProjectMention {
	commentId: string;
	phraseId: string;
	readAt: string | null;
}

const time = (iso: string) => {
	const t = Date.parse(iso);
	return Number.isNaN(t) ? 0 : t;
};

/** Newest thread first; equal times by phrase id. */
function byThreadOrder(a: CommentThread, b: CommentThread): number {
	return time(b.createdAt) - time(a.createdAt) || (a.phraseId < b.phraseId ? -1 : a.phraseId > b.phraseId ? 1 : 0);
}

/** The unresolved threads ("open") or the resolved ones, in thread order. */
export function threadsByState(threads: Iterable<CommentThread>, state: 'open' | 'resolved'): CommentThread[] {
	return [...threads].filter((t) => t.resolved === (state === 'resolved')).sort(byThreadOrder);
}

/** The threads with an unread mention of the current user, plus those of `extraPhraseIds`. */
export function threadsWithUnreadMentions(threads: Iterable<CommentThread>, mentions: readonly ProjectMention[], extraPhraseIds: readonly string[] = []): CommentThread[] {
	const wanted = new Set(extraPhraseIds);
	for (const m of mentions) if (m.readAt === null) wanted.add(m.phraseId);
	return [...threads].filter((t) => wanted.has(t.phraseId)).sort(byThreadOrder);
}

export const hasUnreadMention = (mentions: readonly ProjectMention[], phraseId: string) => mentions.some((m) => m.phraseId === phraseId && m.readAt === null);

export const unreadMentionCount = (mentions: readonly ProjectMention[]) => mentions.filter((m) => m.readAt === null).length;

/** The comments of the phrase's thread when it is open, else 0. */
export function openCommentCount(byPhrase: Readonly<Record<string, CommentThread>>, phraseId: string): number {
	const t = byPhrase[phraseId];
	return t && !t.resolved ? t.comments.length : 0;
}

/** The comments of the phrase's thread when it is resolved, else 0. */
export function resolvedCommentCount(byPhrase: Readonly<Record<string, CommentThread>>, phraseId: string): number {
	const t = byPhrase[phraseId];
	return t && t.resolved ? t.comments.length : 0;
}
