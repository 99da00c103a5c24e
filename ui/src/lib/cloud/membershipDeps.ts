// What the membership, join-link and inbox modules need of the rest of the interface: the
// projects database and library, the signed-in account, dialogs and notices, the desktop's
// notifications, the project opener and the open project's comments, the room's peers. All sit
// on the floors below or in this folder; one object, so that the tests can hand it others.
import { derived, get, type Readable } from 'svelte/store';
import { confirm } from '../desktop/dialogs';
import { isPermissionGranted, requestPermission, sendNotification } from '../desktop/notifications';
import type { CloudRole } from './cloudClient';
import { showNotice, type NoticeAction, type NoticeKind, type NoticePerson } from '../shell/notices';
import { shellPorts } from '../shell/ports';
import { cachedProjects, currentUser } from '../shell/session';
import { currentProject } from '../state/projectStores';
import { projectsDatabase, type ProjectRecord, type SyncRole } from '../state/projectsDatabase';
import { markCloud, refreshCloudList } from './cloudSync';
import { downloadMissingThumbnails } from './cloudThumbnailsWaveforms';
import { commentFocus, dropMentionsByComment, openCommentThread, projectComments } from './collabComments';
import { collabPresence } from './presence';

export interface MembershipDeps {
	db: {
		getProjectById(id: string): Promise<ProjectRecord | null>;
		createProject(record: { id: string; name: string; path: string; lastOpened: Date }): Promise<unknown>;
		markProjectCloud(id: string, cloud: { ownerId: string; version: number; role: SyncRole; mirrorAccount: string | null }): Promise<void>;
	};
	cachedProjects: { get(): ProjectRecord[]; set(rows: ProjectRecord[]): void };
	/** The signed-in user's e-mail ("" when unknown), or null when nobody is signed in. */
	signedInEmail(): string | null;
	markCloud(projectId: string, role: CloudRole): void;
	downloadMissingThumbnails(projectIds: string[]): void | Promise<void>;
	refreshCloudList(): Promise<void>;
	confirm(message: string, options: { title: string; kind: 'info'; okLabel: string; cancelLabel: string }): Promise<boolean>;
	notify(message: string, kind: NoticeKind, durationMs?: number, action?: NoticeAction, person?: NoticePerson): void;
	windowHasFocus(): boolean;
	desktop: {
		permissionGranted(): Promise<boolean>;
		requestPermission(): Promise<boolean>;
		show(notification: { title: string; body: string }): Promise<void>;
	};
	/** Opens a project in the editor; answers once the opening has ended. */
	openProject(projectId: string): Promise<void>;
	/** The project open in the editor, or null. */
	openProjectId(): string | null;
	comments: InboxCommentsPort;
	/** The other users connected to the open project's room. */
	connectedPeers: Readable<{ userId: string; name: string; avatarUrl?: string }[]>;
}

/** The open project's comments, as the inbox meets them. */
export interface InboxCommentsPort {
	/** The project whose comments are loaded, or null. */
	loadedProjectId(): string | null;
	openThread(phraseId: string): void;
	/** The mentions read elsewhere leave the open project's unread ones too. */
	dropMentionsByComment(commentIds: readonly string[]): void;
	/** A thread to open once the project has been opened; null clears it. */
	setFocus(focus: { projectId: string; phraseId: string } | null): void;
}

// The project settings' "Connectés" row lists the room's peers; made on first use, since the
// presence module may load after this one.
let peers: Readable<{ userId: string; name: string; avatarUrl?: string }[]> | null = null;
const connectedPeers: MembershipDeps['connectedPeers'] = {
	subscribe: (run, invalidate) =>
		(peers ??= derived(collabPresence, (p) =>
			[...p.peers.values()].map(({ userId, name, avatarUrl }) => (avatarUrl ? { userId, name, avatarUrl } : { userId, name }))
		)).subscribe(run, invalidate)
};

function defaults(): MembershipDeps {
	const user = () => get(currentUser);
	return {
		db: {
			getProjectById: (id) => projectsDatabase.getProjectById(id),
			createProject: (record) => projectsDatabase.createProject(record),
			markProjectCloud: (id, cloud) => projectsDatabase.markProjectCloud(id, cloud)
		},
		cachedProjects: {
			get: () => get(cachedProjects) as unknown as ProjectRecord[],
			set: (rows) => cachedProjects.set(rows as unknown as Parameters<typeof cachedProjects.set>[0])
		},
		signedInEmail: () => (user() ? (user()?.email ?? '') : null),
		markCloud: (id, role) => markCloud(id, role),
		downloadMissingThumbnails: (ids) => downloadMissingThumbnails(ids),
		refreshCloudList: () => refreshCloudList(),
		confirm: (message, o) => confirm(message, { title: o.title, kind: 'info', okLabel: o.okLabel, cancelLabel: o.cancelLabel }),
		notify: (message, kind, durationMs, action, person) => void showNotice(message, kind, durationMs, action, person),
		windowHasFocus: () => (typeof document !== 'undefined' && typeof document.hasFocus === 'function' ? document.hasFocus() : true),
		desktop: {
			permissionGranted: () => isPermissionGranted(),
			requestPermission: async () => (await requestPermission()) === 'granted',
			show: (n) => sendNotification(n)
		},
		openProject: (id) => shellPorts.projectFiles.requestOpenProject(id),
		openProjectId: () => get(currentProject)?.metadata.id ?? null,
		// The inbox opens threads of the open project, or focuses one for when its project opens.
		comments: {
			loadedProjectId: () => get(projectComments).projectId,
			openThread: (phraseId) => openCommentThread(phraseId),
			dropMentionsByComment: (ids) => dropMentionsByComment(ids),
			setFocus: (focus) => commentFocus.set(focus)
		},
		connectedPeers
	};
}

export const membershipDeps: MembershipDeps = defaults();

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<MembershipDeps>): void {
		Object.assign(membershipDeps, next);
	},
	reset(): void {
		Object.assign(membershipDeps, defaults());
	}
};
