// What the project life (opening, saving, recovering, the library operations) is written
// against: the file service, the projects database, the parsed-project cache, navigation,
// notices, analytics, the readiness gate and the back end's commands. The window uses the real
// services; tests hand in an in-memory file system, a table-backed database and fakes.
import { get } from 'svelte/store';
import { prefersReducedMotion, runOpeningTransition } from './openingTransition';
import { desktopFs, type FileSystem } from '../desktop/fs';
import { appDataDir } from '../desktop/paths';
import { invoke } from '../ipc';
import { fileService, type FileService } from '../state/fileService';
import { projectsDatabase, type NewProjectRecord, type ProjectChanges, type ProjectRecord } from '../state/projectsDatabase';
import { getCachedProject, invalidateCachedProject, putCachedProject } from '../state/projectCache';
import { appPreferences } from '../state/preferences';
import { recordEvent } from '../state/analyticsSink';
import { showNotice, type NoticeKind } from '../shell/notices';
import { appReady } from '../shell/readiness';
import type { ProjectDocument } from '../document/types';

export interface ProjectRows {
	getProjectById(id: string): Promise<ProjectRecord | null>;
	getProjectByPath(path: string): Promise<ProjectRecord | null>;
	createProject(record: NewProjectRecord): Promise<ProjectRecord>;
	updateProject(id: string, changes: ProjectChanges): Promise<ProjectRecord | null>;
	updateLastOpened(id: string): Promise<ProjectRecord | null>;
	deleteProject(id: string): Promise<boolean>;
}

export interface ParsedProjectCache {
	get(id: string, path: string): Promise<ProjectDocument | null>;
	put(id: string, path: string, doc: ProjectDocument): Promise<void>;
	invalidate(id: string): void;
}

/** The cached project list shown by the home page and the recents menu. */
export interface ProjectListCache {
	upsertFirst(record: Partial<ProjectRecord> & { id: string }): void;
	remove(id: string): void;
	patch(id: string, changes: Partial<ProjectRecord>): void;
}

export interface LifeDeps {
	fs: FileSystem;
	files: Pick<
		FileService,
		| 'loadProjectFromFile'
		| 'saveProjectToAbsolutePath'
		| 'snapshotProjectOrThrow'
		| 'snapshotProject'
		| 'deleteAllSnapshots'
		| 'chooseProjectFilePath'
		| 'deleteProjectFile'
		| 'createProjectFile'
		| 'createProjectFileFromData'
		| 'getProjectFileMtime'
	>;
	rows: ProjectRows;
	cache: ParsedProjectCache;
	list: ProjectListCache;
	appDataDir(): Promise<string>;
	goto(url: string): Promise<void>;
	notice(message: string, kind?: NoticeKind, durationMs?: number): void;
	track(name: string, props?: Record<string, unknown>): void;
	invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
	/** Opens once the root layout's initial loads have settled. */
	ready(): Promise<void>;
	now(): number;
	userAutoSaveEnabled(): boolean;
	/** Runs the navigation inside the opening view transition where there is one. */
	transition(projectId: string, navigate: () => Promise<void>): Promise<void>;
}

let listStore: import('svelte/store').Writable<ProjectRecord[]> | null = null;

async function projectList() {
	if (!listStore) listStore = (await import('../shell/session')).cachedProjects as never;
	return listStore!;
}

const windowList: ProjectListCache = {
	upsertFirst(record) {
		void projectList().then((s) =>
			s.update((list) => {
				const old = list.find((p) => p.id === record.id);
				return [{ ...(old ?? {}), ...record } as ProjectRecord, ...list.filter((p) => p.id !== record.id)];
			})
		);
	},
	remove(id) {
		void projectList().then((s) => s.update((list) => list.filter((p) => p.id !== id)));
	},
	patch(id, changes) {
		void projectList().then((s) => s.update((list) => list.map((p) => (p.id === id ? { ...p, ...changes } : p))));
	}
};

function windowDeps(): LifeDeps {
	return {
		fs: desktopFs,
		files: fileService,
		rows: projectsDatabase,
		cache: { get: getCachedProject, put: putCachedProject, invalidate: invalidateCachedProject },
		list: windowList,
		appDataDir,
		goto: async (url) => {
			const { goto } = await import('$app/navigation');
			await goto(url);
		},
		notice: (message, kind, durationMs) => void showNotice(message, kind, durationMs),
		track: (name, props) => recordEvent(name, props),
		invoke: (command, args) => invoke(command, args),
		ready: () => appReady,
		now: () => Date.now(),
		userAutoSaveEnabled: () => get(appPreferences).userAutoSaveEnabled === true,
		transition: (id, navigate) =>
			runOpeningTransition(id, navigate, prefersReducedMotion(get(appPreferences).reducedMotionOverride))
	};
}

export let lifeDeps: LifeDeps = windowDeps();

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Fakes in place of some of the window's services, until `reset`. */
	use(next: Partial<LifeDeps>): void {
		lifeDeps = { ...lifeDeps, ...next };
	},
	/** Back to the window's own calls. */
	reset(): void {
		lifeDeps = windowDeps();
	}
};
