// Saving the open project: one queue so that saves never overlap, the four saves (to the user's
// file, save as, automatic, working copy only), going back to the last saved state, and the
// recovery of a working copy newer than the user's file. A save writes the
// working copy first, then the user's file, then records the project's row and a backup.
import { get } from 'svelte/store';
import type { ProjectDocument } from '../document/types';
import { deepCopy } from '../document/clone';
import { prepareProjectForSave } from '../document/serialise';
import { readProjectDocument } from '../document/migrate';
import { resetHistory } from '../state/history';
import { ports } from '../state/ports';
import {
	appDataFilePath,
	currentProject,
	discardCoalescedHistory,
	flushCoalescedHistory,
	isDirty,
	loadProject,
	projectFilePath,
	selectedSegmentBoundaryState
} from '../state/project';
import { projectTemplate } from '../state/projectStore';
import { lifeDeps } from './lifeDeps';
import { editorPorts } from './ports';
import { projectSaved } from './savedListeners';
import { durationText, errorText } from '../text';

export interface RecoveryCandidate {
	userPath: string;
	backupPath: string;
	userMtime: number;
	backupMtime: number;
}

// --- bookkeeping ---------------------------------------------------------------------------

let changeCounter = 0;
let lastSaved: { id: string; doc: ProjectDocument } | null = null;
let queue: Promise<unknown> = Promise.resolve();

currentProject.subscribe((doc) => {
	changeCounter++;
	// The last saved state belongs to one project: taken again when another one is open.
	if (doc && lastSaved?.id !== doc.metadata.id) lastSaved = { id: doc.metadata.id, doc: deepCopy(doc) };
	if (!doc) lastSaved = null;
});

const openId = (): string | null => get(currentProject)?.metadata.id ?? null;

/** Runs saves one after another; a save queued for a project that is no longer open fails. */
function enqueue<T>(run: () => Promise<T>): Promise<T> {
	const queuedFor = openId();
	const next = queue.then(() => {
		if (openId() !== queuedFor) throw new Error('Le projet a changé pendant la sauvegarde.');
		return run();
	});
	queue = next.catch(() => {});
	return next;
}

function isCloud(id: string): boolean {
	try {
		return ports.collaboration.isCloudProject(id);
	} catch {
		return false;
	}
}

export function projectCounts(doc: ProjectDocument) {
	return {
		cuesCount: doc.phrases?.length ?? 0,
		rolesCount: doc.roles?.length ?? 0,
		tracksCount: doc.timeline?.tracks?.length ?? 0,
		bookmarksCount: doc.bookmarks?.length ?? 0,
		loopsCount: doc.loops?.length ?? 0,
		hasVideo: !!doc.video?.source?.path,
		durationSeconds: doc.timeline?.totalDuration ?? 0
	};
}

async function writeSave(doc: ProjectDocument, target: string, silent: boolean): Promise<void> {
	const d = lifeDeps;
	const id = doc.metadata.id;
	const counterBefore = changeCounter;
	const copy: ProjectDocument = {
		...doc,
		metadata: { ...doc.metadata, updatedAt: new Date(d.now()).toISOString(), lastSavePath: target }
	};
	const cloud = isCloud(id);
	const working = get(appDataFilePath);
	const recorded = cloud && working ? working : target;
	if (working && working !== target) await d.files.saveProjectToAbsolutePath(working, copy);
	await d.files.saveProjectToAbsolutePath(target, copy);
	projectSaved(copy);

	await d.cache.put(id, recorded, copy).catch(() => {});
	const total = copy.timeline?.totalDuration ?? 0;
	const fields = {
		path: recorded,
		name: copy.metadata.name,
		lastOpened: new Date(d.now()),
		...(total > 0 ? { duration: durationText(total) } : {}),
		tracksCount: copy.timeline?.tracks?.length ?? 0,
		videoPath: copy.video?.source?.path ?? null,
		status: copy.metadata.status ?? null
	};
	await d.rows.updateProject(id, fields);
	d.list.upsertFirst({ id, ...fields });

	if (openId() === id) {
		lastSaved = { id, doc: deepCopy(copy) };
		projectFilePath.set(recorded);
		if (changeCounter === counterBefore) {
			const open = get(currentProject);
			if (open) currentProject.set({ ...open, metadata: copy.metadata });
			isDirty.set(false);
		}
	}
	if (!silent) d.track('project.saved', projectCounts(copy));
	await d.files.snapshotProject(id, copy);
	if (cloud) await editorPorts.cloud.pushSavedProject(id, copy, { force: !silent }).catch((err) => console.error('[save] cloud push failed:', err));
}

function requireOpen(): { doc: ProjectDocument; working: string } {
	const doc = get(currentProject);
	const working = get(appDataFilePath);
	if (!doc || !working) throw new Error('Projet ou chemin de fichier manquant');
	return { doc, working };
}

// --- the four saves --------------------------------------------------------------------------

/** true when saved, false when the user cancelled the file dialog. */
export function saveProject(): Promise<boolean> {
	return enqueue(async () => {
		flushCoalescedHistory();
		const { doc, working } = requireOpen();
		const user = get(projectFilePath);
		if (isCloud(doc.metadata.id)) {
			await writeSave(doc, working, false);
			return true;
		}
		if (user && user !== working) {
			await writeSave(doc, user, false);
			return true;
		}
		return askAndWrite(doc, null);
	});
}

export function saveProjectAs(): Promise<boolean> {
	return enqueue(async () => {
		flushCoalescedHistory();
		const { doc } = requireOpen();
		return askAndWrite(doc, doc.metadata.lastSavePath ?? null);
	});
}

async function askAndWrite(doc: ProjectDocument, proposed: string | null): Promise<boolean> {
	const id = doc.metadata.id;
	const chosen = await lifeDeps.files.chooseProjectFilePath(doc.metadata.name, proposed);
	if (!chosen) return false;
	if (openId() !== id) throw new Error('Le projet a changé.');
	await writeSave(get(currentProject)!, chosen, false);
	return true;
}

export function saveProjectAutomatically(): Promise<void> {
	return enqueue(async () => {
		flushCoalescedHistory();
		const { doc, working } = requireOpen();
		const user = get(projectFilePath);
		const target = isCloud(doc.metadata.id) ? working : user && user !== working ? user : working;
		await writeSave(doc, target, true);
	});
}

/** Writes the open document to the working copy only (the periodic backup). */
export function saveProjectInternal(): Promise<void> {
	return enqueue(async () => {
		flushCoalescedHistory();
		const { doc, working } = requireOpen();
		await lifeDeps.files.saveProjectToAbsolutePath(working, doc);
	});
}

/** Back to the last saved state, written over the working copy. */
export function discardProjectChanges(): Promise<void> {
	return enqueue(async () => {
		const user = get(projectFilePath);
		const working = get(appDataFilePath);
		const open = get(currentProject);
		if (!user || !working || !open) throw new Error('Chemin de projet manquant');
		const id = open.metadata.id;
		const saved = user === working && lastSaved?.id === id ? deepCopy(lastSaved.doc) : await lifeDeps.files.loadProjectFromFile(user);
		await lifeDeps.files.saveProjectToAbsolutePath(working, saved);
		if (openId() !== id) throw new Error('Le projet a été modifié. Réessayez de fermer.');
		discardCoalescedHistory();
		currentProject.set(saved);
		resetHistory('Modifications abandonnées');
		isDirty.set(false);
	});
}

// --- backups and recovery -----------------------------------------------------------------------

/**
 * Opens a backup of the open project as its current state (marked as modified, the undo history
 * started afresh). The state in memory, unsaved edits included, is archived as a backup first.
 */
export async function restoreFromSnapshot(backupPath: string): Promise<void> {
	flushCoalescedHistory();
	const open = get(currentProject);
	if (!open) throw new Error('Aucun projet ouvert');
	const id = open.metadata.id;
	let backup: ProjectDocument;
	try {
		backup = await lifeDeps.files.loadProjectFromFile(backupPath);
	} catch {
		throw new Error('Cette version est illisible. Choisissez une autre version.');
	}
	if (backup.metadata?.id !== id) throw new Error('Cette sauvegarde appartient à un autre projet.');
	if (openId() !== id) throw new Error('Le projet a changé pendant la restauration.');
	try {
		await lifeDeps.files.snapshotProjectOrThrow(id, get(currentProject)!);
	} catch {
		throw new Error("Impossible d'archiver l'état actuel. Annulez ou sauvegardez manuellement avant de réessayer.");
	}
	if (openId() !== id) throw new Error('Le projet a changé pendant la restauration.');
	loadProject(backup, { presentLabel: 'Version restaurée', userPath: get(projectFilePath), workingCopyPath: get(appDataFilePath) });
	isDirty.set(true);
}

/** Bookkeeping fields every save or registration rewrites; they say nothing about the content. */
const BOOKKEEPING = ['updatedAt', 'lastSavePath', 'appDataPath'] as const;

function comparable(value: unknown): string | null {
	if (!value || typeof value !== 'object') return null;
	const doc = value as ProjectDocument;
	let written: ProjectDocument;
	try {
		written = prepareProjectForSave(doc);
	} catch {
		written = doc;
	}
	const metadata = { ...(written.metadata ?? {}) } as Record<string, unknown>;
	for (const key of BOOKKEEPING) delete metadata[key];
	return JSON.stringify({ ...written, metadata });
}

async function readJson(path: string): Promise<unknown> {
	return JSON.parse(await lifeDeps.fs.readText(path));
}

/**
 * Whether two files hold the same project as the file service writes it. A registered file may be
 * in an older format than its working copy (written after the read's migration), so the user's
 * document is also compared after the same read pipeline.
 */
async function sameProject(userPath: string, workingPath: string): Promise<boolean> {
	const [user, working] = await Promise.all([readJson(userPath), readJson(workingPath)]);
	const w = comparable(working);
	if (comparable(user) === w) return true;
	try {
		const migrated = await readProjectDocument(deepCopy(user), { yieldFrame: async () => {} });
		return comparable(migrated) === w;
	} catch {
		return false;
	}
}

/** A working copy more than 2 s newer than the user's file and with other content, or null. */
export async function detectRecoveryCandidate(userPath: string, workingPath: string): Promise<RecoveryCandidate | null> {
	const [userMtime, backupMtime] = await Promise.all([
		lifeDeps.files.getProjectFileMtime(userPath),
		lifeDeps.files.getProjectFileMtime(workingPath)
	]);
	if (userMtime === null || backupMtime === null || backupMtime - userMtime <= 2000) return null;
	try {
		if (await sameProject(userPath, workingPath)) return null;
	} catch {
		// An unreadable file does not hide the newer copy.
	}
	return { userPath, backupPath: workingPath, userMtime, backupMtime };
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		queue = Promise.resolve();
		lastSaved = null;
	}
};

/** Writes a modified project's working copy, so a restart by the installer loses nothing. */
export async function saveBeforeUpdateInstall(): Promise<void> {
	if (!get(currentProject) || !get(isDirty)) return;
	try {
		await saveProjectInternal();
	} catch (err) {
		console.error('[editor] save before update install failed:', err);
	}
}
