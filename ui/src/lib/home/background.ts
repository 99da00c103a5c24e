// The home page's background work: the check that project files still exist, the orphan
// clean-ups of stem and recording folders, and the once-per-run start steps.
import { invoke } from '../ipc';
import { heldProjectIds, withCleanupLock } from '../archive/assetGuard';
import { orphanCleanupsAllowed, readStartupReport } from '../shell/startupReport';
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
 * makes imports and duplications wait before they make a new id's folders. Nothing is deleted
 * when the start has a report (the migration did not complete, or the projects database was
 * made afresh, at this start or an earlier one whose set-aside database is kept, and knows none
 * of the older projects), nor when no project would be kept.
 */
export async function runOrphanCleanups(deps: CleanupDeps): Promise<void> {
	await deps.pendingOpen().catch(() => {});
	if (!orphanCleanupsAllowed(await readStartupReport())) {
		console.warn('[separation] rapport de démarrage présent : ramassage des orphelins suspendu, cleanup_stem_orphans ignoré');
		return;
	}
	// Answers false, deleting nothing, when the list to keep is empty: every folder would go.
	const cleanUp = (command: string) =>
		withCleanupLock(async () => {
			const keepProjectIds = [...new Set([...(await deps.projectIds()), ...heldProjectIds()])];
			if (keepProjectIds.length === 0) return false;
			await invoke(command, { keepProjectIds });
			return true;
		});
	try {
		if (!(await cleanUp('cleanup_stem_orphans'))) return;
	} catch (err) {
		console.warn('[separation] cleanup_stem_orphans failed:', err);
		return;
	}
	try {
		await cleanUp('cleanup_recordings_orphans');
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

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		firstShowDone = false;
	}
};
