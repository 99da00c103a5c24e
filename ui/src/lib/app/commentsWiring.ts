// The comment threads of the open cloud project plugged into the editor: the room's comment
// events, the comments tab and the phrase list, inspector and band through the panels' comment
// client, and the room state the panels read (offline, owner).
import { derived, get } from 'svelte/store';
import { currentUser } from '../shell/session';
import { currentProject } from '../state/projectStore';
import { cloudSync } from '../cloud/cloudSync';
import { roomState, setRoomHandlers } from '../cloud/collabRoom';
import { collabActionError } from '../cloud/collabActionError';
import { collabCall, isObject, projectApi } from '../cloud/collabRest';
import {
	applyCommentEvent,
	createComment,
	deleteComment,
	editComment,
	loadProjectComments,
	markPhraseMentionsRead,
	openCommentThread,
	projectComments,
	requestedThread,
	setThreadResolved
} from '../cloud/collabComments';
import type { Member } from '../panels/comments/mentions';
import { plugCollaborationState, plugCommentClient } from './collaborationPanels';

/** The project's members for mentions: id and name of each. */
async function listMembers(projectId: string): Promise<Member[]> {
	const body = await collabCall('GET', projectApi(projectId, '/members'));
	const members = isObject(body) && Array.isArray(body.members) ? body.members : [];
	return members.filter((m): m is Member => isObject(m) && typeof m.userId === 'string' && typeof m.name === 'string').map((m) => ({ userId: m.userId, name: m.name }));
}

const selfId = () => get(currentUser)?.id ?? null;

function connectCommentClient(): void {
	setRoomHandlers({ comment: applyCommentEvent });
	plugCommentClient({
		index: projectComments,
		requestedThread: derived(requestedThread, (r) => r?.phraseId ?? null),
		clearRequestedThread: () => requestedThread.set(null),
		openThread: openCommentThread,
		load: (projectId, options) => loadProjectComments(projectId, options),
		listMembers,
		currentUserId: selfId,
		send: createComment,
		edit: editComment,
		remove: deleteComment,
		setResolved: setThreadResolved,
		markMentionsRead: markPhraseMentionsRead,
		actionError: collabActionError
	});
}

/** The open project's role (owner or not, null while unknown or local) and whether its room is cut off. */
function connectRoomState(): void {
	plugCollaborationState({
		membership: {
			role: derived([cloudSync, currentProject], ([sync, doc]) => {
				const role = doc ? sync.roleById[doc.metadata.id] : undefined;
				return role === undefined ? null : role === 'owner' ? 'owner' : 'member';
			})
		},
		room: { offline: derived(roomState, (r) => r.projectId !== null && r.status !== 'connected') }
	});
}

let connected = false;

export function connectComments(): void {
	if (connected) return;
	connected = true;
	connectCommentClient();
	connectRoomState();
}
