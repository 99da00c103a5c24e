// The activity history of a live session plugged into the editor: the session's operations,
// last-seen marks, summaries, revert answers and resets; the history tab's "Activité" through
// the panels' activity feed.
import { derived, get } from 'svelte/store';
import { avatarColor } from '../shell/theme';
import { currentUser } from '../shell/session';
import { showNotice } from '../shell/notices';
import { currentProject, setSidePanelTab } from '../state/projectStore';
import { sendRoomMessage } from '../cloud/collabRoom';
import { collabHistory } from '../cloud/collabOps';
import { normaliseSnapshot, restoreCollabState, setCollabSessionDeps } from '../cloud/collabSession';
import { projectComments } from '../cloud/collabComments';
import { userDirectory } from '../cloud/userDirectory';
import { activityFeedEntries, type ActivityPeople } from '../cloud/activityFeed';
import type { ActivityRecord } from '../cloud/activityGroups';
import {
	activityHistory,
	appendLiveActivity,
	clearPendingRevert,
	historyView,
	liveActivityRecords,
	loadActivity,
	loadMoreActivity,
	noteLastSeen,
	onRevertRejected,
	requestRevert,
	resetActivity,
	resetRevertState,
	restoreToPoint,
	revertState,
	setCollabActivityDeps,
	showSinceLastVisit
} from '../cloud/collabActivity';
import { plugActivityFeed } from './collaborationPanels';

/** Names and avatars of the room's members, when the presence roster is part of the build. */
export interface ActivityNameSource {
	name(userId: string): string | null;
	avatar(userId: string): string | null;
}
// By default the user directory, which the room's roster and the members lists fill.
let roster: ActivityNameSource = {
	name: (userId) => get(userDirectory).byUser[userId]?.name || null,
	avatar: (userId) => get(userDirectory).byUser[userId]?.avatarUrl ?? null
};

export function setActivityNameSource(source: ActivityNameSource): void {
	roster = source;
}

/** Names met in the project's own records: loaded activity (newest first) and comment authors. */
function recordedNames(ops: readonly ActivityRecord[], threads: Iterable<{ comments: { authorId: string; authorName: string }[] }>): Map<string, string> {
	const names = new Map<string, string>();
	for (let i = ops.length - 1; i >= 0; i--) {
		const { authorId, authorName } = ops[i];
		if (authorName && !names.has(authorId)) names.set(authorId, authorName);
	}
	for (const thread of threads) for (const c of thread.comments) if (!names.has(c.authorId)) names.set(c.authorId, c.authorName);
	return names;
}

/** The people of the feed: the signed-in user, then the roster, then the names of the records. */
function peopleOf(recorded: () => Map<string, string>): ActivityPeople {
	let names: Map<string, string> | null = null;
	return {
		name(userId) {
			const self = get(currentUser);
			if (self && self.id === userId && self.name) return self.name;
			return roster.name(userId) ?? (names ??= recorded()).get(userId) ?? null;
		},
		color: avatarColor,
		avatar: (id) => roster.avatar(id)
	};
}

const currentPeople = () => peopleOf(() => recordedNames(get(activityHistory).ops, Object.values(get(projectComments).byPhrase)));

function localStore(): { get(key: string): string | null; set(key: string, value: string): void } | null {
	try {
		return typeof localStorage === 'undefined' ? null : { get: (k) => localStorage.getItem(k), set: (k, v) => localStorage.setItem(k, v) };
	} catch {
		return null;
	}
}

function connectSession(): void {
	setCollabActivityDeps({
		now: () => Date.now(),
		sendRoomMessage,
		restoreCollabState,
		normaliseState: (doc, base) => normaliseSnapshot(doc, base),
		selfUserId: () => get(currentUser)?.id ?? null,
		notify: (message, kind, ms, action) => void showNotice(message, kind, ms, action),
		showTab: (tab) => void setSidePanelTab(tab),
		storage: localStore()
	});
	setCollabSessionDeps({
		activity: {
			collect: (records) => appendLiveActivity(liveActivityRecords(records, currentPeople().name)),
			lastSeen: noteLastSeen,
			sinceLastVisit: (projectId, seq) => void showSinceLastVisit(projectId, seq),
			clearRevert: clearPendingRevert,
			revertRejected: onRevertRejected,
			reset: () => {
				resetActivity();
				resetRevertState();
			}
		}
	});
}

function connectFeed(): void {
	const state = derived([activityHistory, revertState, collabHistory, currentProject, historyView, projectComments], ([h, r, undo, doc, view, comments]) => ({
		realtime: undo.realtime,
		entries: activityFeedEntries(h.ops, doc, peopleOf(() => recordedNames(h.ops, Object.values(comments.byPhrase)))),
		loading: h.loading,
		error: h.error,
		hasMore: h.hasMore,
		pendingRevertOpId: r.pendingRevertOpId,
		restoring: r.restoring,
		ownUndo: undo.undo.length,
		ownRedo: undo.redo.length,
		showRequest: view.n
	}));
	plugActivityFeed({
		state,
		load: (projectId) => void loadActivity(projectId),
		loadMore: () => void loadMoreActivity(),
		revert: requestRevert,
		restoreTo: restoreToPoint
	});
}

let connected = false;

export function connectActivity(): void {
	if (connected) return;
	connected = true;
	connectSession();
	connectFeed();
}
