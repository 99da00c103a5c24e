// The home page's background work: the check that project files still exist, the orphan
// clean-ups of stem and recording folders, and the once-per-run start steps.
import { invoke } from '../ipc';
import { heldProjectIds, withCleanupLock } from '../archive/assetGuard';
import { isProtectedPath } from './thumbnails';
import type { BrokenReason } from './stores';

export interface ExistenceDeps {
	exists(path: string): Promise<boolean>;
	homeDir(): Promise<string>;
	platform: string;
	isCloud(row: { id: string; isCloud?: boolean }): boolean;
	marks(): Record<string, BrokenReason>;
	mark(id: string, reason: BrokenReason | null): void;
}

export async function verifyProjectsExistence(rows: { id: string; path?: string | null; isCloud?: boolean }[], deps: ExistenceDeps): Promise<void> {
	const home = await deps.homeDir().catch(() => '');
	await Promise.all(
		rows.map(async (row) => {
			if (!row.path || deps.isCloud(row) || isProtectedPath(row.path, home, deps.platform)) return;
			try {
				if (await deps.exists(row.path)) {
					if (deps.marks()[row.id] === 'missing') deps.mark(row.id, null);
				} else deps.mark(row.id, 'missing');
			} catch (err) {
				console.warn('[home] verifyProjectsExistence failed for', row.id, err);
			}
		})
	);
}

export interface CleanupDeps {
	/** Settles once the files given at launch were handled. */
	pendingOpen(): Promise<unknown>;
	/** The rows of the projects database, read right before each command. */
	projectIds(): Promise<string[]>;
}

/**
 * Deletes stem and recording folders that no project owns. The rows are read again right before
 * each command, the ids of projects being created are kept, and each command holds the lock that
 * makes imports and duplications wait before they make a new id's folders.
 */
export async function runOrphanCleanups(deps: CleanupDeps): Promise<void> {
	await deps.pendingOpen().catch(() => {});
	let report: unknown = null;
	try {
		report = await invoke<string | null>('get_migration_report');
	} catch {
		report = null;
	}
	if (typeof report === 'string') {
		console.warn('[separation] migration incomplète : cleanup_stem_orphans ignoré');
		return;
	}
	const keep = async () => [...new Set([...(await deps.projectIds()), ...heldProjectIds()])];
	try {
		await withCleanupLock(async () => invoke('cleanup_stem_orphans', { keepProjectIds: await keep() }));
	} catch (err) {
		console.warn('[separation] cleanup_stem_orphans failed:', err);
		return;
	}
	try {
		await withCleanupLock(async () => invoke('cleanup_recordings_orphans', { keepProjectIds: await keep() }));
	} catch (err) {
		console.warn('[dubbing] cleanup_recordings_orphans failed:', err);
	}
}

let firstShowDone = false;

export interface FirstShowDeps {
	startExternalOpen(): Promise<boolean>;
	waitForPreferences(): Promise<void>;
	reopenLast(): boolean;
	allProjects(): Promise<{ id: string; path?: string | null; lastOpened: Date }[]>;
	exists(path: string): Promise<boolean>;
	open(id: string): Promise<void>;
}

/**
 * The steps of the first display in an application run: files given at launch, else the most
 * recent project when the preference asks for it. Answers true when a project is being opened.
 */
export async function firstShowSteps(deps: FirstShowDeps): Promise<boolean> {
	if (firstShowDone) return false;
	firstShowDone = true;
	if (await deps.startExternalOpen().catch(() => false)) return true;
	await deps.waitForPreferences();
	if (!deps.reopenLast()) return false;
	const rows = await deps.allProjects().catch(() => []);
	const last = [...rows].sort((a, b) => b.lastOpened.getTime() - a.lastOpened.getTime())[0];
	if (!last?.path || !(await deps.exists(last.path).catch(() => false))) return false;
	await deps.open(last.id);
	return true;
}

/** Tests only. */
export function resetFirstShowForTests(): void {
	firstShowDone = false;
}
