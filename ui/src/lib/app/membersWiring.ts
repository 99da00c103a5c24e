// The members, invitations, join links and the user inbox plugged into the rest of the
// interface: the project settings' "Collaboration" and "Membres" sections, the editor's
// notification bell, leaving a shared project, the join links among the deep links, the user
// event stream with the signed-in user, and sign-out.
import { registerCommandBarItem } from '../editor/slots';
import { setEditorPorts } from '../editor/ports';
import { setPanelPorts } from '../panels/ports';
import { setShellPorts } from '../shell/ports';
import { refreshCloudList, resetCloudAccountState } from '../cloud/cloudSync';
import { joinFromLink } from '../cloud/joinLinks';
import { dropMembers, resetMembersCache, resetRecentCollaborators, resetSharingPanels } from '../cloud/memberCaches';
import { leaveProject } from '../cloud/membersClient';
import { loadNotifications, resetMentionInbox, resetReceivedInvites } from '../cloud/notificationInbox';
import { resetUserDirectory } from '../cloud/userDirectory';
import { startUserStream, stopUserStream, userStreamConnected } from '../cloud/userStream';
import NotificationInboxButton from '../cloud/components/NotificationInboxButton.svelte';

/** Everything the signed-in account had: caches, inbox, stream and directory. */
function clearAccountState(): void {
	resetCloudAccountState();
	resetMembersCache();
	resetSharingPanels();
	resetRecentCollaborators();
	stopUserStream();
	resetReceivedInvites();
	resetMentionInbox();
	resetUserDirectory();
}

function connectShell(): void {
	setShellPorts({
		cloud: {
			userSignedIn: () => {
				void refreshCloudList();
				startUserStream();
			},
			windowFocused: () => {
				if (!userStreamConnected()) void loadNotifications();
			},
			stop: stopUserStream,
			clearAccountState
		},
		deepLinks: { join: (url) => void joinFromLink(url) }
	});
}

function connectViews(): void {
	setPanelPorts({
		projectSettings: {
			collaborationSection: () => import('../cloud/components/CollaborationSection.svelte'),
			membersSection: () => import('../cloud/components/MembersSection.svelte')
		}
	});
	registerCommandBarItem('cb-right', 'inbox', () => import('../cloud/components/NotificationInboxButton.svelte'));
	setEditorPorts({
		cloud: {
			leaveShared: async (projectId) => {
				await leaveProject(projectId);
				dropMembers(projectId);
			}
		}
	});
}

let connected = false;

export function connectMembers(): void {
	if (connected) return;
	connected = true;
	connectShell();
	connectViews();
}
