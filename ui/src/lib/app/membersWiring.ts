// The members, invitations, join links and the user inbox plugged into the rest of the
// interface: the project settings' "Collaboration" and "Membres" sections, the editor's and the
// home page's notification bell, the home cards' members, leaving a shared project, the join
// links among the deep links, the user event stream with the signed-in user, and sign-out.
import { get } from 'svelte/store';
import { confirm } from '../desktop/dialogs';
import { isPermissionGranted, requestPermission, sendNotification } from '../desktop/notifications';
import { registerCommandBarItem } from '../editor/slots';
import { setEditorPorts } from '../editor/ports';
import { homePorts, setHomePorts } from '../home/ports';
import { panelPorts, setPanelPorts } from '../panels/ports';
import { cachedProjects, currentUser } from '../shell/session';
import { showNotice } from '../shell/notices';
import { setShellPorts, shellPorts } from '../shell/ports';
import { resolveAvatarUrl } from '../state/accountService';
import { currentProject } from '../state/projectStores';
import { projectsDatabase, type ProjectRecord } from '../state/projectsDatabase';
import { markCloud, refreshCloudList, resetCloudAccountState, updateCloudSyncDeps } from '../cloud/cloudSync';
import { joinFromLink } from '../cloud/joinLinks';
import { dropMembers, membersOf, resetMembersCache, resetRecentCollaborators, resetSharingPanels } from '../cloud/memberCaches';
import { leaveProject } from '../cloud/membersClient';
import { setMembershipDeps } from '../cloud/membershipDeps';
import { loadNotifications, resetMentionInbox, resetReceivedInvites } from '../cloud/notificationInbox';
import { resetUserDirectory } from '../cloud/userDirectory';
import { startUserStream, stopUserStream, userStreamConnected } from '../cloud/userStream';
import NotificationInboxButton from '../cloud/components/NotificationInboxButton.svelte';

function connectDeps(): void {
	const user = () => get(currentUser);
	setMembershipDeps({
		db: projectsDatabase,
		cachedProjects: {
			get: () => get(cachedProjects) as unknown as ProjectRecord[],
			set: (rows) => cachedProjects.set(rows as unknown as Parameters<typeof cachedProjects.set>[0])
		},
		signedInEmail: () => (user() ? (user()?.email ?? '') : null),
		markCloud,
		downloadMissingThumbnails: (ids) => homePorts.cloud.catchUpThumbnails(ids),
		refreshCloudList,
		confirm: (message, o) => confirm(message, { title: o.title, kind: 'info', okLabel: o.okLabel, cancelLabel: o.cancelLabel }),
		notify: (message, kind, durationMs, action, person) => void showNotice(message, kind, durationMs, action, person),
		windowHasFocus: () => (typeof document !== 'undefined' && typeof document.hasFocus === 'function' ? document.hasFocus() : true),
		desktop: {
			permissionGranted: isPermissionGranted,
			requestPermission: async () => (await requestPermission()) === 'granted',
			show: (n) => sendNotification(n)
		},
		openProject: (id) => shellPorts.projectFiles.requestOpenProject(id),
		openProjectId: () => get(currentProject)?.metadata.id ?? null,
		// The comment client plugs in later than this wiring: it is read at each call.
		comments: {
			loadedProjectId: () => {
				const index = panelPorts.commentClient ? get(panelPorts.commentClient.index) : null;
				return index?.ready ? index.projectId : null;
			},
			openThread: (phraseId) => panelPorts.commentClient?.openThread(phraseId),
			dropMentionsByComment: () => {},
			setFocus: () => {}
		}
	});
	updateCloudSyncDeps({ forgetMembers: dropMembers, clearMembers: resetMembersCache });
}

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
	setHomePorts({
		cloud: {
			members: async (projectId) =>
				(await membersOf(projectId)).map((m) => ({ userId: m.userId, name: m.name, email: m.email ?? null, image: resolveAvatarUrl(m.avatarUrl), role: m.role })),
			inboxButton: NotificationInboxButton
		}
	});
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
	connectDeps();
	connectShell();
	connectViews();
}
