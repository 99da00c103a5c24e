// The activity history of a live session plugged into the editor: the history tab's "Activité"
// through the panels' activity feed (the session reaches the history through the cloud modules).
import { derived } from 'svelte/store';
import { currentProject } from '../state/projectStore';
import { collabHistory } from '../cloud/collabOps';
import { projectComments } from '../cloud/collabComments';
import { activityFeedEntries } from '../cloud/activityFeed';
import { peopleOf, recordedNames } from '../cloud/activityPeople';
import { activityHistory, historyView, loadActivity, loadMoreActivity, requestRevert, restoreToPoint, revertState } from '../cloud/collabActivity';
import { plugActivityFeed } from './collaborationPanels';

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
	connectFeed();
}
