// Client services the shell calls but does not own (preferences file, projects database, token
// vault and sign-in, analytics, session lock, export settings). Each port has a "not present"
// default, or none (`unwired`) where the app must fill it; the owning module plugs its
// implementation in with `setShellPorts` when it loads.
import { readable, writable, type Readable, type Writable } from 'svelte/store';
import type { ProjectDocument } from '../document/types';
import { unwired } from '../unwired';

export type ThemePreference = 'dark' | 'light' | 'system' | 'lumira';
export type ReducedMotionOverride = 'auto' | 'on' | 'off';

export interface ShellUser {
	id: string;
	name: string;
	email?: string;
	image?: string | null;
}

/** The interface's record of one `projects` row (dates as Date objects). */
export interface ProjectRecord {
	id: string;
	name: string;
	path: string;
	lastOpened: Date;
	createdAt: Date;
	updatedAt: Date;
	[key: string]: unknown;
}

/** The preference values the shell reads. */
export interface ShellPreferences {
	theme: ThemePreference;
	uiScale: number;
	reducedMotionOverride: ReducedMotionOverride;
	analyticsLocalGranted: boolean | null;
	discordRichPresence: {
		enabled: boolean;
		detailLevel: 'full' | 'minimal';
		showElapsed: boolean;
		hideProjectName: boolean;
		showIdle: boolean;
	};
}

export const DEFAULT_SHELL_PREFERENCES: ShellPreferences = {
	theme: 'dark',
	uiScale: 1,
	reducedMotionOverride: 'auto',
	analyticsLocalGranted: null,
	discordRichPresence: { enabled: true, detailLevel: 'full', showElapsed: true, hideProjectName: true, showIdle: true }
};

export interface PreferencesShellPort {
	/** Reads the preferences file once. */
	load(): Promise<void>;
	loaded: Readable<boolean>;
	values: Readable<ShellPreferences>;
}

export interface SessionLockPort {
	/** Writes `rezeru-session.lock` (main window only). */
	begin(): Promise<void>;
	/** Removes it when the main window really closes. */
	end(): Promise<void>;
}

export type SignInOutcome =
	| { kind: 'ignored' }
	| { kind: 'authenticated'; user: ShellUser }
	| { kind: 'refused'; network: boolean; message?: string };

export interface VaultPort {
	initOwner(): Promise<void>;
	deviceId(): Promise<string>;
	storedUserName(): Promise<string | null>;
	storedToken(): Promise<string | null>;
	/** The user of a token, or null when the server no longer accepts it. */
	fetchUser(token: string): Promise<ShellUser | null>;
	deleteToken(): Promise<void>;
	storeUserName(name: string): Promise<void>;
	startBrowserSignIn(): Promise<void>;
	/** Handles a deep link of the sign-in return; `onExchange` is called when a token exchange starts. */
	handleSignInReturn(url: string, deviceId: string, onExchange: () => void): Promise<SignInOutcome>;
	avatarUrl(user: ShellUser): Promise<string | null>;
}

export interface ProjectsPort {
	getAllProjects(): Promise<ProjectRecord[]>;
}

export interface AnalyticsShellPort {
	/** Starts (or resumes) the queue once the local consent is granted. */
	start(): Promise<void>;
	drain(): Promise<void>;
	track(name: string, properties?: Record<string, unknown>): void;
	/** Window errors and unhandled rejections, cleaned of secrets and file names. */
	recordError(event: ErrorEvent): void;
	recordRejection(reason: unknown): void;
}

export interface StartupPort {
	loadExportPresets(): Promise<void>;
	loadExportSettings(): Promise<void>;
	detectVideoEncoders(): void;
}

export type SignInFlowStatus = 'idle' | 'waiting' | 'verifying' | 'success' | 'error';
export interface SignInFlowState {
	status: SignInFlowStatus;
	user: ShellUser | null;
	error: string | null;
}

export interface SignInFlowPort {
	state: Readable<SignInFlowState>;
	reopen(): void;
	cancel(): void;
	retry(): void;
	dismissSuccess(): void;
	signOut(): Promise<void>;
}

/** What the opened-files flow needs of the projects database and the file service. */
export interface ProjectFilesPort {
	projectByPath(path: string): Promise<ProjectRecord | null>;
	projectById(id: string): Promise<ProjectRecord | null>;
	createProject(row: Record<string, unknown>): Promise<ProjectRecord>;
	loadProjectFromFile(path: string): Promise<ProjectDocument>;
	/** Writes the application-data copy; answers its path. */
	createProjectFileFromData(name: string, id: string, doc: ProjectDocument): Promise<string>;
	saveProjectToAbsolutePath(path: string, doc: ProjectDocument): Promise<void>;
	requestOpenProject(id: string): Promise<void>;
	/** The preference, else the user's documents folder. */
	projectsRoot(): Promise<string>;
	pathExists(path: string): Promise<boolean>;
	createDir(path: string): Promise<void>;
}

export type ProjectLoadingPhase =
	| 'idle'
	| 'confirming-discard'
	| 'recovery'
	| 'missing-file'
	| 'resolving'
	| 'loading'
	| 'swapping'
	| 'error';

export interface ProjectLoadingState {
	phase: ProjectLoadingPhase;
	projectId?: string;
	projectName?: string;
	recordedPath?: string;
	hasBackup?: boolean;
	candidate?: { userMtime: number; backupMtime: number };
	message?: string;
}

/** The opening state machine of the project store, which the loading overlay displays and answers. */
export interface ProjectLoadingPort {
	state: Readable<ProjectLoadingState>;
	lastSessionCrashed: Readable<boolean>;
	/** A voice-separation job is still running (warned about before discarding). */
	separationRunning: Readable<boolean>;
	resolveDiscardConfirmation(answer: 'save' | 'discard' | 'cancel'): Promise<void> | void;
	resolveRecovery(answer: 'recover' | 'keep-user'): void;
	resolveMissingFile(answer: 'relocate' | 'restore' | 'delete' | 'cancel', detail?: { newPath: string }): void;
	cancel(): void;
	chooseProjectFile(title: string): Promise<string | null>;
}

export interface DeepLinkPort {
	join(url: string): void;
	signInReturn(url: string): void;
}

/** The signed-in user: one store shared by the splash hand-off, sign-in and sign-out. */
export interface AccountPort {
	currentUser: Writable<ShellUser | null>;
}

/** The cloud and collaboration client, as the root layout and the status bar see it. */
export interface CloudShellPort {
	/** A user became signed in: refresh the cloud project list and start the user event stream. */
	userSignedIn(user: ShellUser): void;
	/** The window got the focus: reload invitations and mentions when the event stream is down. */
	windowFocused(): void;
	/** The layout goes away: close the user event stream. */
	stop(): void;
	/** Sign-out: forget the account-bound state and stop the user event stream. */
	clearAccountState(): void;
	/** The open project is edited in realtime collaboration. */
	realtimeCollaboration: Readable<boolean>;
}

/** The background grammar analysis of the open project (the status bar shows its progress). */
export interface GrammarAnalysisPort {
	progress: Readable<{ phase: string; done: number; total: number } | null>;
	cancel(): void;
}

export interface ShellPorts {
	preferences: PreferencesShellPort;
	sessionLock: SessionLockPort;
	vault: VaultPort;
	projects: ProjectsPort;
	analytics: AnalyticsShellPort;
	startup: StartupPort;
	signInFlow: SignInFlowPort;
	projectFiles: ProjectFilesPort;
	deepLinks: DeepLinkPort;
	projectLoading: ProjectLoadingPort;
	account: AccountPort;
	cloud: CloudShellPort;
	grammar: GrammarAnalysisPort;
}


function defaults(): ShellPorts {
	const loaded = writable(false);
	return {
		preferences: {
			// Without the preferences service the defaults are in force at once.
			load: async () => loaded.set(true),
			loaded,
			values: readable(DEFAULT_SHELL_PREFERENCES)
		},
		sessionLock: { begin: async () => {}, end: async () => {} },
		vault: {
			initOwner: async () => {},
			deviceId: async () => '',
			storedUserName: async () => null,
			storedToken: async () => null,
			fetchUser: async () => null,
			deleteToken: async () => {},
			storeUserName: async () => {},
			startBrowserSignIn: unwired('shellPorts.vault.startBrowserSignIn'),
			handleSignInReturn: async () => ({ kind: 'ignored' }),
			avatarUrl: async () => null
		},
		projects: { getAllProjects: async () => [] },
		analytics: { start: async () => {}, drain: async () => {}, track: () => {}, recordError: () => {}, recordRejection: () => {} },
		startup: { loadExportPresets: async () => {}, loadExportSettings: async () => {}, detectVideoEncoders: () => {} },
		signInFlow: {
			state: readable({ status: 'idle', user: null, error: null }),
			reopen: () => {},
			cancel: () => {},
			retry: () => {},
			dismissSuccess: () => {},
			signOut: async () => {}
		},
		projectFiles: {
			projectByPath: async () => null,
			projectById: async () => null,
			createProject: unwired('shellPorts.projectFiles.createProject'),
			loadProjectFromFile: unwired('shellPorts.projectFiles.loadProjectFromFile'),
			createProjectFileFromData: unwired('shellPorts.projectFiles.createProjectFileFromData'),
			saveProjectToAbsolutePath: unwired('shellPorts.projectFiles.saveProjectToAbsolutePath'),
			requestOpenProject: unwired('shellPorts.projectFiles.requestOpenProject'),
			projectsRoot: unwired('shellPorts.projectFiles.projectsRoot'),
			pathExists: async () => false,
			createDir: unwired('shellPorts.projectFiles.createDir')
		},
		deepLinks: { join: () => {}, signInReturn: () => {} },
		account: { currentUser: writable<ShellUser | null>(null) },
		grammar: { progress: readable(null), cancel: () => {} },
		// No collaboration client: nothing to refresh, never a realtime session.
		cloud: {
			userSignedIn: () => {},
			windowFocused: () => {},
			stop: () => {},
			clearAccountState: () => {},
			realtimeCollaboration: readable(false)
		},
		projectLoading: {
			state: readable<ProjectLoadingState>({ phase: 'idle' }),
			lastSessionCrashed: readable(false),
			separationRunning: readable(false),
			resolveDiscardConfirmation: () => {},
			resolveRecovery: () => {},
			resolveMissingFile: () => {},
			cancel: () => {},
			chooseProjectFile: async () => null
		}
	};
}

export const shellPorts: ShellPorts = defaults();

/** Plugs in one or more services; unnamed ones keep what they had. */
export function setShellPorts(next: { [K in keyof ShellPorts]?: Partial<ShellPorts[K]> }): void {
	for (const key of Object.keys(next) as Array<keyof ShellPorts>) {
		Object.assign(shellPorts[key], next[key]);
	}
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Back to the unfilled ports. */
	reset(): void {
		const d = defaults();
		for (const key of Object.keys(d) as Array<keyof ShellPorts>) shellPorts[key] = d[key] as never;
	}
};
