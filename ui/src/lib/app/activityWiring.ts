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
import { activityFeedEntries, type ActivityPeople } from '../cloud/activityFeed';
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
let roster: ActivityNameSource = { name: () => null, avatar: () => null };

export function setActivityNameSource(source: ActivityNameSource): void {
	roster = source;
}

/** A name met in the project's own records: the signed-in user, loaded activity, comment authors. */
function knownName(userId: string): string | null {
	const self = get(currentUser);
	if (self && self.id === userId) return self.name || null;
	const fromRoster = roster.name(userId);
	if (fromRoster) return fromRoster;
	const ops = get(activityHistory).ops;
	for (let i = ops.length - 1; i >= 0; i--) if (ops[i].authorId === userId && ops[i].authorName) return ops[i].authorName!;
	for (const thread of Object.values(get(projectComments).byPhrase))
		for (const c of thread.comments) if (c.authorId === userId) return c.authorName;
	return null;
}

const people: ActivityPeople = { name: knownName, color: avatarColor, avatar: (id) => roster.avatar(id) };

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
			collect: (records) => appendLiveActivity(liveActivityRecords(records, knownName)),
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
	const state = derived([activityHistory, revertState, collabHistory, currentProject, historyView], ([h, r, undo, doc, view]) => ({
		realtime: undo.realtime,
		entries: activityFeedEntries(h.ops, doc, people),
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
