// Shared set-up of the editor's tests: an in-memory file system under /data, the real file service
// on it, a table-backed projects database, a parsed-project cache, and recorders for navigation,
// notices, analytics and back-end commands.
import { FileService } from '../state/fileService';
import type { NewProjectRecord, ProjectChanges, ProjectRecord } from '../state/projectsDatabase';
import { MemoryFs } from '../testing/memoryFs';
import { serialiseProject } from '../document/serialise';
import { makeDoc } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import { testing as storePortsTesting } from '../state/ports';
import { unloadProject } from '../state/project';
import { type LifeDeps, testing as lifeDepsTesting } from './lifeDeps';
import { testing as editorPortsTesting } from './ports';
import { testing as projectLoadingTesting } from './projectLoading';
import { testing as savesTesting } from './saves';

export const DATA = '/data';

export interface Harness {
	fs: MemoryFs;
	rows: Map<string, ProjectRecord>;
	cache: Map<string, { path: string; doc: ProjectDocument }>;
	gotos: string[];
	notices: { message: string; kind?: string }[];
	events: { name: string; props?: Record<string, unknown> }[];
	commands: { command: string; args?: Record<string, unknown> }[];
	dialogPaths: (string | null)[];
	now: { ms: number };
	autoSave: { on: boolean };
	deps: LifeDeps;
}

export function setUpHarness(): Harness {
	storePortsTesting.reset();
	editorPortsTesting.reset();
	projectLoadingTesting.reset();
	savesTesting.reset();
	unloadProject();
	const fs = new MemoryFs([`${DATA}/projects`, `${DATA}/backups`, '/user']);
	const now = { ms: Date.UTC(2026, 2, 1, 10, 0, 0) };
	const dialogPaths: (string | null)[] = [];
	const files = new FileService({
		fs,
		appDataDir: async () => DATA,
		documentDir: async () => '/user',
		desktopDir: async () => '/user',
		saveDialog: async () => (dialogPaths.length ? dialogPaths.shift()! : null),
		storedUserName: async () => null,
		now: () => new Date(now.ms),
		backupRotationCount: () => 20,
		defaultProjectsDir: () => null
	});
	const rows = new Map<string, ProjectRecord>();
	const cache = new Map<string, { path: string; doc: ProjectDocument }>();
	const h: Harness = {
		fs,
		rows,
		cache,
		gotos: [],
		notices: [],
		events: [],
		commands: [],
		dialogPaths,
		now,
		autoSave: { on: false },
		deps: null as never
	};
	const deps: Partial<LifeDeps> = {
		fs,
		files,
		rows: {
			getProjectById: async (id) => rows.get(id) ?? null,
			getProjectByPath: async (path) => [...rows.values()].find((r) => r.path === path) ?? null,
			createProject: async (record: NewProjectRecord) => {
				const full = { kind: 'full', isCloud: false, createdAt: new Date(), updatedAt: new Date(), ...record } as ProjectRecord;
				rows.set(record.id, full);
				return full;
			},
			updateProject: async (id: string, changes: ProjectChanges) => {
				const old = rows.get(id);
				if (!old) return null;
				const next = { ...old, ...changes };
				rows.set(id, next);
				return next;
			},
			updateLastOpened: async (id) => rows.get(id) ?? null,
			deleteProject: async (id) => rows.delete(id)
		},
		cache: {
			get: async (id, path) => (cache.get(id)?.path === path ? cache.get(id)!.doc : null),
			put: async (id, path, doc) => void cache.set(id, { path, doc }),
			invalidate: (id) => void cache.delete(id)
		},
		list: { upsertFirst: () => {}, remove: () => {}, patch: () => {} },
		appDataDir: async () => DATA,
		goto: async (url) => void h.gotos.push(url),
		notice: (message, kind) => void h.notices.push({ message, kind }),
		track: (name, props) => void h.events.push({ name, props }),
		invoke: async (command, args) => void h.commands.push({ command, args }),
		ready: async () => {},
		now: () => now.ms,
		userAutoSaveEnabled: () => h.autoSave.on,
		transition: async (_id, navigate) => navigate()
	};
	lifeDepsTesting.use(deps);
	h.deps = deps as LifeDeps;
	return h;
}

export function tearDownHarness(): void {
	lifeDepsTesting.reset();
	editorPortsTesting.reset();
	storePortsTesting.reset();
}

/** A registered project: its user file, its working copy (same text) and its row. */
export function registerProject(
	h: Harness,
	options: { id?: string; name?: string; doc?: ProjectDocument; userMtime?: number; workingMtime?: number; withWorkingCopy?: boolean } = {}
): { doc: ProjectDocument; userPath: string; workingPath: string; row: ProjectRecord } {
	const id = options.id ?? 'p1';
	const name = options.name ?? 'Épisode';
	const doc = options.doc ?? makeDoc({ id });
	doc.metadata.id = id;
	doc.metadata.name = name;
	const userPath = `/user/${id}.rezeru`;
	const workingPath = `${DATA}/projects/${id}_working.rezeru`;
	h.fs.put(userPath, serialiseProject(doc), options.userMtime);
	if (options.withWorkingCopy !== false) h.fs.put(workingPath, serialiseProject(doc), options.workingMtime);
	const row = {
		id,
		name,
		path: userPath,
		appDataPath: workingPath,
		lastOpened: new Date(0),
		kind: 'full',
		isCloud: false,
		createdAt: new Date(0),
		updatedAt: new Date(0)
	} as ProjectRecord;
	h.rows.set(id, row);
	return { doc, userPath, workingPath, row };
}

/** Lets the pending promise chains run (file calls of the in-memory system are all asynchronous). */
export async function settle(rounds = 20): Promise<void> {
	for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}
