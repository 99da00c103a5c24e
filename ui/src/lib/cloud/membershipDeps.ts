// What the membership, join-link and inbox modules need of the rest of the interface: the
// projects database and library, the signed-in account, dialogs and notices, the desktop's
// notifications, the project opener and the open project's comments. The app plugs the real
// ones in; until then each does nothing.
import { readable, type Readable } from 'svelte/store';
import type { CloudRole } from './cloudClient';
import type { NoticeAction, NoticeKind, NoticePerson } from '../shell/notices';
import type { ProjectRecord, SyncRole } from '../state/projectsDatabase';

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

function defaults(): MembershipDeps {
	return {
		db: { getProjectById: async () => null, createProject: async () => {}, markProjectCloud: async () => {} },
		cachedProjects: { get: () => [], set: () => {} },
		signedInEmail: () => null,
		markCloud: () => {},
		downloadMissingThumbnails: () => {},
		refreshCloudList: async () => {},
		confirm: async () => false,
		notify: () => {},
		windowHasFocus: () => true,
		desktop: { permissionGranted: async () => false, requestPermission: async () => false, show: async () => {} },
		openProject: async () => {},
		openProjectId: () => null,
		comments: { loadedProjectId: () => null, openThread: () => {}, dropMentionsByComment: () => {}, setFocus: () => {} },
		connectedPeers: readable([])
	};
}

export const membershipDeps: MembershipDeps = defaults();

export function setMembershipDeps(next: Partial<MembershipDeps>): void {
	Object.assign(membershipDeps, next);
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		Object.assign(membershipDeps, defaults());
	}
};
