// Up to five parsed projects kept in memory, each checked against its file's modification time
// so that reopening a recent project skips the parse, and the background prefetch that fills it.
import { desktopFs, type FileSystem } from '../desktop/fs';
import { readProjectDocument, ProjectStructureError } from '../document/migrate';
import type { ProjectDocument } from '../document/types';

const PROJECT_CACHE_CAPACITY = 5;

interface Entry {
	project: ProjectDocument;
	path: string;
	mtimeMs: number;
}

let fs: FileSystem = desktopFs;
/** Insertion order is the recency order: the first key is the least recently used. */
const entries = new Map<string, Entry>();
const prefetches = new Map<string, Promise<void>>();

export function setProjectCacheFs(next: FileSystem): void {
	fs = next;
}

async function mtimeOf(path: string): Promise<number | null> {
	try {
		const info = await fs.stat(path);
		return typeof info.mtime === 'number' ? info.mtime : null;
	} catch {
		return null;
	}
}

function evict(): void {
	while (entries.size >= PROJECT_CACHE_CAPACITY) {
		const oldest = entries.keys().next().value as string;
		entries.delete(oldest);
	}
}

function store(id: string, entry: Entry): void {
	entries.delete(id);
	evict();
	entries.set(id, entry);
}

export async function getCachedProject(id: string, path: string): Promise<ProjectDocument | null> {
	const entry = entries.get(id);
	if (!entry) return null;
	const mtime = await mtimeOf(path);
	if (mtime === null || mtime !== entry.mtimeMs) {
		if (entries.get(id) === entry) entries.delete(id);
		return null;
	}
	entries.delete(id);
	entries.set(id, entry);
	return entry.project;
}

export async function putCachedProject(id: string, path: string, project: ProjectDocument): Promise<void> {
	const mtime = await mtimeOf(path);
	if (mtime === null) return;
	store(id, { project, path, mtimeMs: mtime });
}

export function invalidateCachedProject(id: string): void {
	entries.delete(id);
}

export function prefetchProject(id: string, path: string): Promise<void> {
	const running = prefetches.get(id);
	if (running) return running;
	const task = (async () => {
		const existing = entries.get(id);
		if (existing) {
			if ((await mtimeOf(path)) === existing.mtimeMs) return;
			entries.delete(id);
		}
		const mtime = await mtimeOf(path);
		if (mtime === null) return;
		const parsed: unknown = JSON.parse(await fs.readText(path));
		let project: ProjectDocument;
		try {
			project = await readProjectDocument(parsed);
		} catch (err) {
			if (err instanceof ProjectStructureError) return;
			throw err;
		}
		store(id, { project, path, mtimeMs: mtime });
	})()
		.catch((err) => console.warn('[project-cache] prefetch failed for', id, err))
		.finally(() => prefetches.delete(id));
	prefetches.set(id, task);
	return task;
}

/** The ids in recency order, least recent first (for tests and diagnostics). */
export function cachedProjectIds(): string[] {
	return [...entries.keys()];
}

export function clearProjectCache(): void {
	entries.clear();
	prefetches.clear();
}
