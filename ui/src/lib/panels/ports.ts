// Services of other parts of the interface that the editor panels call. Each has a "not present"
// default; the owning module plugs its implementation in with `setPanelPorts` when it loads.
import { projectSettingsPorts, type ProjectSettingsPorts } from './projectSettings/ports';
import { readable, type Readable } from 'svelte/store';
import type { Phrase } from '../document/types';
import type { CommentThread, ProjectMention } from './comments/threads';
import type { Member } from './comments/mentions';
import { showNotice } from '../shell/notices';
import type { LazyLoader } from '../shell/lazySlots';

/** Phrases other collaborators edit, and the lock of the phrase typed in. */
export interface PanelLocksPort {
	/** Name of another collaborator who holds the phrase, or null. */
	heldBy(phraseId: string): string | null;
	/** Whether the current user holds the phrase. */
	holds(phraseId: string): boolean;
	acquire(phraseId: string, steal: boolean): void;
	release(phraseId: string): void;
	/** Called with every change of the room's locks; answers the function that stops it. */
	watch(fn: () => void): () => void;
}

export interface ProofIssue {
	id: string;
	start: number;
	end: number;
	word: string;
	type: 'spelling' | 'grammar';
	suggestions: string[];
	message?: string;
	ruleId?: string;
}

/** The proofreading client; `null` while the local-engines module is not part of the build. */
export interface ProofreadingPort {
	/** Starts the checker (showing the inspector does). */
	start(): void;
	enabled(): boolean;
	ready(): boolean;
	/** Spelling issues first (`onSpelling`), then the full sorted list. */
	check(text: string, onSpelling: (issues: ProofIssue[]) => void): Promise<ProofIssue[]>;
	recordIssues(phraseId: string, issues: ProofIssue[]): void;
	ignoreWord(word: string): void;
	addToDictionary(word: string): void;
	ignoreRule(ruleId: string, label: string): void;
	/** Called when the checker's readiness, the dictionary or the ignored rules change. */
	watch(fn: () => void): () => void;
}

/** The role change dialog of the band, opened for some phrases. */
export interface RoleDialogPort {
	open(phraseIds: readonly string[]): void;
}

/** Messages shown to the user. */
export interface PanelNoticePort {
	info(message: string): void;
	warning(message: string): void;
}

/** A language version edited in the adaptation workspace. */
export interface EditingPort {
	read(): { phrases: Phrase[] };
	/** The version's phrases, told on every change. */
	phrases: Readable<Phrase[]>;
	selection: Readable<ReadonlySet<string>>;
	select(ids: readonly string[]): void;
	readOnly(): boolean;
	scope(): { kind: string; versionId?: string };
	commit(change: { kind: 'replace-cues'; deleteIds: string[]; upserts: Phrase[] }, label: string): void;
}

/** Grammar checking's activation (the local-engines module); null while it is not part of the build. */
export interface GrammarActivationPort {
	/** Grammar checking is on. */
	enabled(): boolean;
	/** The grammar runtime is installed on this machine. */
	installed(): boolean;
	/** Starts the activation of grammar checking. */
	activate(): void | Promise<void>;
	/** Called when either of the two states changes; answers the function that stops it. */
	watch(fn: () => void): () => void;
}

/** Comments of one phrase's thread: those of its open thread, else of its resolved one. */
export interface PhraseCommentCount {
	count: number;
	resolved: boolean;
}

/** The comment index of a cloud project (the collaboration module); null while it is not part of the build. */
export interface PanelCommentsPort {
	/** The index of this project is loaded. */
	ready(projectId: string): boolean;
	/** Null when the phrase has no thread. */
	count(phraseId: string): PhraseCommentCount | null;
	/** The current user has an unread mention on the phrase. */
	unreadMention(phraseId: string): boolean;
	/** Asks the "commentaires" tab to open the phrase's thread. */
	openThread(phraseId: string): void;
	/** The thread view with its composer; mounted with `{ phraseId, excerpt }`. */
	threadView: LazyLoader;
	/** Called on every change of the index or the mentions; answers the function that stops it. */
	watch(fn: () => void): () => void;
}

/** The series a project's roles come from (the series module owns it). */
export interface SeriesRolesPort {
	state: Readable<{ seriesId: string | null; seriesName: string | null; missing: boolean; retainedRoleIds: string[] }>;
	/** Forgets the series: the projects database and the document's series id. */
	detach(): void | Promise<void>;
}

// ---- the collaboration module's clients behind the history and comments tabs

/** The comment index of the open cloud project, as the collaboration client keeps it. */
export interface CommentIndex {
	projectId: string | null;
	loading: boolean;
	ready: boolean;
	byPhrase: Record<string, CommentThread>;
	mentions: ProjectMention[];
}

export type CommentAction = 'send-comment' | 'resolve' | 'delete-comment' | 'edit-comment';

/** The collaboration client's comments; null while that module is not part of the build. */
export interface CommentClientPort {
	index: Readable<CommentIndex>;
	/** The thread the comments tab should show (set by the open-thread request), or null. */
	requestedThread: Readable<string | null>;
	clearRequestedThread(): void;
	/** Selects the phrase, shows the "commentaires" tab and asks it for the phrase's thread. */
	openThread(phraseId: string): void;
	load(projectId: string, options?: { force?: boolean }): void | Promise<void>;
	listMembers(projectId: string): Promise<Member[]>;
	currentUserId(): string | null;
	send(projectId: string, comment: { commentId: string; phraseId: string; body: string; phraseExcerpt: string; mentions: string[] }): Promise<unknown>;
	edit(projectId: string, commentId: string, body: string): Promise<unknown>;
	remove(projectId: string, commentId: string): Promise<unknown>;
	setResolved(projectId: string, phraseId: string, resolved: boolean): Promise<unknown>;
	/** Drops the phrase's unread mentions at once and marks them read on the service. */
	markMentionsRead(phraseId: string): void;
	/** The French sentence of a failed action. */
	actionError(action: CommentAction, error: unknown): string;
}

export type ActivityKind = 'add' | 'delete' | 'rewrite' | 'move' | 'shift' | 'resize' | 'role' | 'rename' | 'set' | 'edit';

/** One entry of a live session's activity, grouped and worded by the feed. */
export interface ActivityEntry {
	key: string;
	opId: string;
	authorName: string;
	authorColor: string;
	authorAvatar: string | null;
	kind: ActivityKind;
	text: string;
	/** The name or text of the thing changed (cut by the feed), or null. */
	subject: string | null;
	/** The text already names the subject, which is then not shown again. */
	subjectInText: boolean;
	phraseId: string | null;
	phraseExists: boolean;
	at: Date | null;
	count: number;
	restoreSeq: number;
	/** Can still be reverted alone. */
	eligible: boolean;
	/** A grouped gesture of at least two operations. */
	gesture: boolean;
}

export interface ActivityFeedState {
	/** A live collaborative session is on. */
	realtime: boolean;
	/** Newest first. */
	entries: ActivityEntry[];
	loading: boolean;
	error: string | null;
	hasMore: boolean;
	pendingRevertOpId: string | null;
	restoring: boolean;
	/** Sizes of the current user's own undo and redo stacks in the session. */
	ownUndo: number;
	ownRedo: number;
	/** Counts up each time another part asks the history tab to show the activity. */
	showRequest: number;
}

/** The shared activity of a live session; null while the collaboration module is not part of the build. */
export interface ActivityFeedPort {
	state: Readable<ActivityFeedState>;
	load(projectId: string): void;
	loadMore(): void;
	revert(opId: string): void;
	restoreTo(projectId: string, seq: number): void | Promise<void>;
	/** The session's undo and redo of one's own operations. */
	undo(): void;
	redo(): void;
}

/** The current user's role in the open cloud project: null while it is unknown (or local). */
export interface MembershipPort {
	role: Readable<'owner' | 'member' | null>;
}

/** The collaboration room of the open cloud project. */
export interface RoomStatusPort {
	offline: Readable<boolean>;
}

/** The open project's backups (`restore` archives the current state first; it throws the refusal). */
export interface BackupRestorePort {
	restore(path: string): Promise<void>;
}

export interface PanelPorts {
	locks: PanelLocksPort;
	proofreading: ProofreadingPort | null;
	grammar: GrammarActivationPort | null;
	comments: PanelCommentsPort | null;
	roleDialog: RoleDialogPort | null;
	notices: PanelNoticePort;
	series: SeriesRolesPort | null;
	commentClient: CommentClientPort | null;
	activity: ActivityFeedPort | null;
	membership: MembershipPort;
	room: RoomStatusPort;
	backups: BackupRestorePort | null;
	/** What the project settings dialog shows of other modules; filled member by member. */
	projectSettings: ProjectSettingsPorts;
}

function defaults(): PanelPorts {
	return {
		locks: { heldBy: () => null, holds: () => false, acquire: () => {}, release: () => {}, watch: () => () => {} },
		proofreading: null,
		grammar: null,
		comments: null,
		roleDialog: null,
		notices: { info: (m) => void showNotice(m, 'info'), warning: (m) => void showNotice(m, 'warn', 5000) },
		series: null,
		commentClient: null,
		activity: null,
		membership: { role: readable(null) },
		room: { offline: readable(false) },
		backups: null,
		projectSettings: projectSettingsPorts
	};
}

export const panelPorts: PanelPorts = defaults();

export function setPanelPorts(next: Partial<Omit<PanelPorts, 'projectSettings'>> & { projectSettings?: Partial<ProjectSettingsPorts> }): void {
	const { projectSettings, ...rest } = next;
	Object.assign(panelPorts, rest);
	if (projectSettings) Object.assign(panelPorts.projectSettings, projectSettings);
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Back to the unfilled ports. */
	reset(): void {
		Object.assign(panelPorts, defaults());
	}
};
