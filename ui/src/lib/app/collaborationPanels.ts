// The history tab into the editor's rail with the editor's restore of a backup, and what the
// collaboration module plugs in when it is part of the build: its comment client (the
// "Commentaires" tab, the counts and open-thread request of the phrase list, the inspector and the
// band) and its activity feed (the history tab's "Activité", whose own undo and redo are the
// editor's session undo). Without them the editor has no comments tab and a local history.
import { get } from 'svelte/store';
import { editorPorts } from '../editor/ports';
import { restoreFromSnapshot } from '../editor/saves';
import { hasUnreadMention, openCommentCount, resolvedCommentCount } from '../panels/comments/threads';
import { setPanelPorts, type ActivityFeedPort, type CommentClientPort, type MembershipPort, type PanelCommentsPort, type RoomStatusPort } from '../panels/ports';
import { registerSidePanelTab } from '../panels/sidePanelTabs';
import { setTimelinePorts } from '../timeline/ports';

export function connectHistoryPanel(): void {
	registerSidePanelTab('history', () => import('../panels/history/HistoryTab.svelte'));
	setPanelPorts({ backups: { restore: restoreFromSnapshot } });
}

/** The comment index as the phrase list and the inspector read it. */
function indexPort(client: CommentClientPort): PanelCommentsPort {
	const index = () => get(client.index);
	return {
		ready: (projectId) => index().projectId === projectId && index().ready,
		count(phraseId) {
			const thread = index().byPhrase[phraseId];
			return thread ? { count: thread.comments.length, resolved: thread.resolved } : null;
		},
		unreadMention: (phraseId) => hasUnreadMention(index().mentions, phraseId),
		openThread: (phraseId) => client.openThread(phraseId),
		threadView: () => import('../panels/comments/ThreadView.svelte'),
		watch: (fn) => client.index.subscribe(() => fn())
	};
}

export function plugCommentClient(client: CommentClientPort): void {
	setPanelPorts({ commentClient: client, comments: indexPort(client) });
	setTimelinePorts({
		comments: {
			counts(phraseId) {
				const byPhrase = get(client.index).byPhrase;
				return { open: openCommentCount(byPhrase, phraseId), resolved: resolvedCommentCount(byPhrase, phraseId) };
			},
			openThread: (phraseId) => client.openThread(phraseId)
		}
	});
	registerSidePanelTab('commentaires', () => import('../panels/comments/CommentsPanel.svelte'));
}

export function plugActivityFeed(feed: Omit<ActivityFeedPort, 'undo' | 'redo'>): void {
	setPanelPorts({ activity: { ...feed, undo: () => editorPorts.collab.undo(), redo: () => editorPorts.collab.redo() } });
}

export function plugCollaborationState(state: { membership: MembershipPort; room: RoomStatusPort }): void {
	setPanelPorts(state);
}
