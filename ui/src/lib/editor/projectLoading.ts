// The opening of a project (`project-loading-state`): one request at a time, each new request or
// the cancel aborting the previous one, every step after a wait checking it is still current.
// The open project is only replaced in the "swapping" phase, so a failure before it leaves the
// open project as it was.
import { get, writable, type Readable } from 'svelte/store';
import type { ProjectDocument } from '../document/types';
import { ProjectVersionTooNewError, isAbortError } from '../document/errors';
import { assertNotNewerFormat, isValidProjectStructure, migrateProjectChunked, projectIdRefusal } from '../document/migrate';
import { workspaceToRoute, isAvailableWorkspace, type WorkspaceKey } from '../state/statuses';
import type { ProjectRecord } from '../state/projectsDatabase';
import {
	currentProject,
	editorMode,
	isDirty,
	loadProject,
	projectAutoPersist,
	releaseDisplayedProject
} from '../state/project';
import { initVideoEmbeddedSource } from '../state/projectSettingsOps';
import { setTimelineBgColor, updateProjectExport } from '../state/exportChoiceOps';
import { lifeDeps } from './lifeDeps';
import { editorPorts } from './ports';
import { deleteProjectCompletely } from './library';
import { projectSwitchAllowed } from './projectSwitchGuards';
import {
	detectRecoveryCandidate,
	discardProjectChanges,
	projectCounts,
	saveProject,
	saveProjectAutomatically,
	type RecoveryCandidate
} from './saves';
import { errorText } from '../text';

const TAG = '[project-loading-state]';

export type LoadingState =
	| { phase: 'idle' }
	| { phase: 'confirming-discard'; projectId: string; projectName: string }
	| { phase: 'resolving'; projectId: string; projectName: string }
	| { phase: 'missing-file'; projectId: string; projectName: string; recordedPath: string; backupPath: string; hasBackup: boolean }
	| { phase: 'recovery'; projectId: string; projectName: string; candidate: RecoveryCandidate }
	| { phase: 'loading'; projectId: string; projectName: string; progress: 0 }
	| { phase: 'swapping'; projectId: string; projectName: string }
	| { phase: 'error'; projectId: string; message: string; source: 'project-file' | 'other' };

export interface OpenOptions {
	markDirty?: boolean;
	isNewProject?: boolean;
}

const state = writable<LoadingState>({ phase: 'idle' });
export const projectLoadingState: Readable<LoadingState> = { subscribe: state.subscribe };

export const AUTO_SAVE_FAILED =
	'Enregistrement impossible. Votre projet reste ouvert : vérifiez son dossier ou enregistrez-le sous un autre nom.';
const SWITCH_SAVE_FAILED =
	'Impossible de terminer la sauvegarde ou de conserver la version enregistrée. Votre projet reste ouvert.';

/** Raised inside a request whose file is unusable; its text is shown as it stands. */
class ProjectFileError extends Error {}

interface Request {
	controller: AbortController;
	options: OpenOptions;
	wasSwitch: boolean;
	startedAt: number;
	marks: Record<string, number>;
}

interface MissingContext {
	request: Request;
	row: ProjectRecord;
	userPath: string;
	workingPath: string;
}

interface RecoveryContext {
	request: Request;
	row: ProjectRecord;
	candidate: RecoveryCandidate;
	userDoc: ProjectDocument;
	workingDoc: ProjectDocument;
}

let current: Request | null = null;
let discardAnswer: ((answer: 'save' | 'discard' | 'cancel') => void) | null = null;
let missing: MissingContext | null = null;
let recovery: RecoveryContext | null = null;

function begin(options: OpenOptions): Request {
	current?.controller.abort();
	dropQuestions();
	const open = get(currentProject);
	current = { controller: new AbortController(), options, wasSwitch: !!open, startedAt: lifeDeps.now(), marks: {} };
	return current;
}

function dropQuestions(): void {
	discardAnswer?.('cancel');
	discardAnswer = null;
	missing = null;
	recovery = null;
}

const live = (r: Request) => current === r && !r.controller.signal.aborted;

function fail(r: Request, projectId: string, message: string, source: 'project-file' | 'other' = 'other'): void {
	if (current !== r) return;
	state.set({ phase: 'error', projectId, message, source });
}

function toIdle(r: Request): void {
	if (current === r) state.set({ phase: 'idle' });
}

function mark(r: Request, name: string): void {
	r.marks[name] = lifeDeps.now();
}

// --- the open flow ----------------------------------------------------------------------------

export async function requestOpenProject(projectId: string, options: OpenOptions = {}): Promise<void> {
	return openRequested(projectId, options, false);
}

/** `settled`: the open project's modules and unsaved changes were already asked for this opening. */
async function openRequested(projectId: string, options: OpenOptions, settled: boolean): Promise<void> {
	const r = begin(options);
	const d = lifeDeps;
	try {
		if (!settled && !(await settleOpenProject(r, projectId))) return;

		state.set({ phase: 'resolving', projectId, projectName: '…' });
		mark(r, 'resolving');
		let row = await d.rows.getProjectById(projectId);
		if (!live(r)) return;
		if (!row) return fail(r, projectId, 'Projet introuvable');
		if (row.isCloud) {
			try {
				await editorPorts.cloud.pullProject(projectId);
			} catch (err) {
				if (!editorPorts.cloud.isNetworkError(err)) throw err;
				editorPorts.cloud.markUnreachable();
				return fail(r, projectId, 'Reconnexion requise pour ouvrir ce projet cloud.');
			}
			if (!live(r)) return;
			row = (await d.rows.getProjectById(projectId)) ?? row;
			if (!live(r)) return;
		}
		state.set({ phase: 'resolving', projectId, projectName: row.name });
		const userPath = row.path || row.appDataPath || '';
		const workingPath = row.appDataPath || userPath;
		if (userPath && !(await d.fs.exists(userPath))) {
			const hasBackup = workingPath !== userPath && (await d.fs.exists(workingPath).catch(() => false));
			if (!live(r)) return;
			missing = { request: r, row, userPath, workingPath };
			state.set({ phase: 'missing-file', projectId, projectName: row.name, recordedPath: userPath, backupPath: workingPath, hasBackup });
			return;
		}
		if (!live(r)) return;

		const [cached, candidate] = await Promise.all([
			d.cache.get(projectId, userPath).catch(() => null),
			workingPath !== userPath ? detectRecoveryCandidate(userPath, workingPath) : Promise.resolve(null)
		]);
		if (!live(r)) return;
		if (candidate) {
			let userDoc = cached;
			if (!userDoc) {
				userDoc = await d.files.loadProjectFromFile(userPath);
				await d.cache.put(projectId, userPath, userDoc).catch(() => {});
			}
			const workingDoc = await d.files.loadProjectFromFile(workingPath);
			if (!live(r)) return;
			recovery = { request: r, row, candidate, userDoc, workingDoc };
			state.set({ phase: 'recovery', projectId, projectName: row.name, candidate });
			return;
		}

		let doc = cached;
		const timing = { read: 0, parse: 0, migrate: 0 };
		if (!doc) {
			state.set({ phase: 'loading', projectId, projectName: row.name, progress: 0 });
			mark(r, 'loading');
			doc = await readAndMigrate(r, projectId, userPath, timing);
			if (!doc) return;
		}
		await install(r, doc, row, { userPath, workingPath, cacheHit: !!cached, timing });
	} catch (err) {
		if (!live(r) || isAbortError(err)) return;
		if (err instanceof ProjectFileError) return fail(r, projectId, err.message, 'project-file');
		console.error(`${TAG} requestOpenProject failed:`, err);
		fail(r, projectId, errorText(err));
		d.notice(`Erreur lors du chargement : ${errorText(err)}`, 'error', 6000);
	}
}

/** The modules holding the open project, then its unsaved changes, before another opening; false stops the request. */
async function settleOpenProject(r: Request, projectId: string): Promise<boolean> {
	const d = lifeDeps;
	const open = get(currentProject);
	if (open && open.metadata.id !== projectId) {
		const allowed = await projectSwitchAllowed({ to: projectId });
		if (!live(r)) return false;
		if (!allowed) {
			toIdle(r);
			return false;
		}
	}
	if (!get(currentProject) || !get(isDirty)) return true;
	if (get(projectAutoPersist) || d.userAutoSaveEnabled()) {
		try {
			await saveProjectAutomatically();
		} catch (err) {
			console.error(`${TAG} auto-save before switch failed:`, err);
			fail(r, projectId, AUTO_SAVE_FAILED);
			return false;
		}
		if (!live(r)) return false;
		if (get(isDirty)) {
			toIdle(r);
			return false;
		}
		return true;
	}
	const row = await d.rows.getProjectById(projectId).catch(() => null);
	if (!live(r)) return false;
	state.set({ phase: 'confirming-discard', projectId, projectName: row?.name ?? '…' });
	const answer = await new Promise<'save' | 'discard' | 'cancel'>((resolve) => {
		discardAnswer = resolve;
		r.controller.signal.addEventListener('abort', () => resolve('cancel'), { once: true });
	});
	discardAnswer = null;
	if (answer === 'cancel' || !live(r)) {
		toIdle(r);
		return false;
	}
	try {
		if (answer === 'save') {
			if (!(await saveProject())) {
				toIdle(r);
				return false;
			}
		} else await discardProjectChanges();
	} catch (err) {
		console.error(`${TAG} save or discard before switch failed:`, err);
		fail(r, projectId, SWITCH_SAVE_FAILED);
		return false;
	}
	if (!live(r)) return false;
	if (get(isDirty)) {
		toIdle(r);
		return false;
	}
	return true;
}

async function readAndMigrate(
	r: Request,
	projectId: string,
	path: string,
	timing: { read: number; parse: number; migrate: number }
): Promise<ProjectDocument | null> {
	const d = lifeDeps;
	let t = d.now();
	const text = await d.fs.readText(path);
	if (!live(r)) return null;
	timing.read = d.now() - t;
	t = d.now();
	let parsed: unknown;
	try {
		parsed = JSON.parse(text);
	} catch (err) {
		throw new ProjectFileError(`Fichier projet corrompu : ${errorText(err)}`);
	}
	try {
		assertNotNewerFormat(parsed);
	} catch (err) {
		if (err instanceof ProjectVersionTooNewError) throw new ProjectFileError(err.message);
		throw new ProjectFileError(`Fichier projet illisible : ${errorText(err)}`);
	}
	if (!isValidProjectStructure(parsed)) throw new ProjectFileError('Le fichier projet a une structure invalide');
	// The open document keeps its own id, which names the project's folders from then on.
	const refused = projectIdRefusal(parsed);
	if (refused) throw new ProjectFileError(refused);
	timing.parse = d.now() - t;
	t = d.now();
	const doc = await migrateProjectChunked(parsed, { signal: r.controller.signal });
	if (!live(r)) return null;
	timing.migrate = d.now() - t;
	await d.cache.put(projectId, path, doc).catch(() => {});
	return doc;
}

/** The workspace a project opens in: the dubbing workspace for a kit, else the row's when available. */
function openingWorkspace(row: { kind?: string; workspace?: string | null }): WorkspaceKey {
	if (row.kind === 'dubbing-kit') return 'dubbing';
	return isAvailableWorkspace(row.workspace) ? (row.workspace as WorkspaceKey) : 'br';
}

interface InstallContext {
	userPath: string;
	workingPath: string;
	cacheHit: boolean;
	timing?: { read: number; parse: number; migrate: number };
	presentLabel?: string;
	markDirty?: boolean;
}

/** The last step of every opening: the document replaces the open project, then the route follows. */
async function install(r: Request, input: ProjectDocument, row: ProjectRecord, ctx: InstallContext): Promise<void> {
	const d = lifeDeps;
	const id = row.id;
	// Nothing is swapped in before the root layout's initial loads (preferences, export settings).
	await d.ready();
	if (!live(r)) return;
	state.set({ phase: 'swapping', projectId: id, projectName: row.name });
	mark(r, 'swapping');
	editorMode.set('edit');
	const audio = input.audio ? { ...input.audio, jobs: (input.audio.jobs ?? []).filter((j) => j.status === 'done' || j.status === 'failed') } : input.audio;
	let doc: ProjectDocument = { ...input, metadata: { ...input.metadata }, audio };

	let undoSeries: () => void = () => {};
	try {
		undoSeries = await editorPorts.series.prepare(doc);
	} catch (err) {
		console.error(`${TAG} préparation série échouée:`, err);
	}
	if (!live(r)) {
		undoSeries();
		return;
	}
	const series = editorPorts.series.isSeriesProject(doc);
	if (doc.ui) {
		const roleIds = new Set((doc.roles ?? []).map((x) => x.id));
		doc = { ...doc, ui: { ...doc.ui, hiddenRoleIds: series ? (doc.ui.hiddenRoleIds ?? []).filter((x) => roleIds.has(x)) : [] } };
	}
	const markDirty = ctx.markDirty ?? r.options.markDirty ?? false;
	releaseDisplayedProject(doc);
	loadProject(doc, { presentLabel: ctx.presentLabel, userPath: ctx.userPath, workingCopyPath: ctx.workingPath });
	projectAutoPersist.set(r.options.isNewProject ?? false);

	const preset = doc.export?.appliedPresetId ? null : editorPorts.exportPresets.defaultPreset();
	if (preset) {
		if (preset.preview) editorPorts.exportPresets.applyPresetAppearance(preset.preview);
		if (preset.timelineBgColor) setTimelineBgColor(preset.timelineBgColor);
		updateProjectExport({ appliedPresetId: preset.id });
	}
	initVideoEmbeddedSource();
	isDirty.set(markDirty);

	const route = `/rezeru/${id}/${workspaceToRoute(openingWorkspace(row))}`;
	try {
		await d.transition(id, () => d.goto(route));
	} catch (err) {
		console.error(`${TAG} goto failed post-swap:`, err);
	}
	toIdle(r);
	void d.rows.updateLastOpened(id).catch((err) => console.warn(`${TAG} last-opened update failed:`, err));
	const end = d.now();
	const ms = (from?: number, to?: number) => (from === undefined ? 0 : Math.round((to ?? end) - from));
	d.track('project.opened', {
		...projectCounts(doc),
		cacheHit: ctx.cacheHit,
		wasSwitch: r.wasSwitch,
		readDurationMs: Math.round(ctx.timing?.read ?? 0),
		parseDurationMs: Math.round(ctx.timing?.parse ?? 0),
		migrateDurationMs: Math.round(ctx.timing?.migrate ?? 0),
		totalDurationMs: ms(r.startedAt),
		resolvingMs: ms(r.marks.resolving, r.marks.loading ?? r.marks.swapping),
		loadingMs: ms(r.marks.loading, r.marks.swapping),
		swappingMs: ms(r.marks.swapping)
	});
}

// --- answers to the questions --------------------------------------------------------------------

export function resolveDiscardConfirmation(answer: 'save' | 'discard' | 'cancel'): void {
	if (get(state).phase !== 'confirming-discard' || !discardAnswer) {
		console.warn(`${TAG} resolveDiscardConfirmation called outside confirming-discard phase`);
		return;
	}
	discardAnswer(answer);
}

export async function resolveMissingFile(answer: string, detail: { newPath?: string } = {}): Promise<void> {
	const ctx = missing;
	if (get(state).phase !== 'missing-file' || !ctx) {
		console.warn(`${TAG} resolveMissingFile called outside missing-file phase`);
		return;
	}
	const d = lifeDeps;
	const r = ctx.request;
	const id = ctx.row.id;
	try {
		if (answer === 'relocate') {
			if (!detail.newPath) return;
			missing = null;
			await d.rows.updateProject(id, { path: detail.newPath });
			// The switch was settled before the file was found missing; the open project has not changed since.
			await openRequested(id, r.options, true);
			return;
		}
		missing = null;
		if (answer === 'restore') {
			const doc = await d.files.loadProjectFromFile(ctx.workingPath);
			if (!live(r)) return;
			await d.cache.put(id, ctx.userPath, doc).catch(() => {});
			await install(r, doc, ctx.row, { userPath: ctx.userPath, workingPath: ctx.workingPath, cacheHit: false, markDirty: true });
			if (live(r) || current === r) d.notice('Projet restauré depuis la copie de secours. Ctrl+S pour réenregistrer.', 'info', 5000);
			return;
		}
		if (answer === 'delete') await deleteProjectCompletely(ctx.row);
		toIdle(r);
		await d.goto('/');
	} catch (err) {
		console.error(`${TAG} completeMissingFile failed:`, err);
		fail(r, id, errorText(err));
		d.notice(`Erreur lors de la résolution du fichier manquant : ${errorText(err)}`, 'error', 6000);
	}
}

export async function resolveRecovery(answer: string): Promise<void> {
	if (get(state).phase !== 'recovery') {
		console.warn(`${TAG} resolveRecovery called outside recovery phase`);
		return;
	}
	const ctx = recovery;
	if (!ctx) {
		console.warn(`${TAG} resolveRecovery: no pending recovery data`);
		return;
	}
	recovery = null;
	const r = ctx.request;
	if (!live(r)) {
		console.warn(`${TAG} completeRecovery: no active controller`);
		return;
	}
	const d = lifeDeps;
	const { candidate, row } = ctx;
	try {
		if (answer === 'recover') {
			await d.files.snapshotProjectOrThrow(row.id, ctx.userDoc);
			if (!live(r)) return;
			await install(r, ctx.workingDoc, row, { userPath: candidate.userPath, workingPath: candidate.backupPath, cacheHit: false, markDirty: true });
		} else {
			await d.files.saveProjectToAbsolutePath(candidate.backupPath, ctx.userDoc);
			if (!live(r)) return;
			await install(r, ctx.userDoc, row, { userPath: candidate.userPath, workingPath: candidate.backupPath, cacheHit: false, markDirty: false });
		}
	} catch (err) {
		console.error(`${TAG} completeRecovery failed:`, err);
		fail(r, row.id, errorText(err));
	}
}

/** Aborts the request, drops every pending question and goes home. */
export function cancelProjectOpening(): void {
	current?.controller.abort();
	current = null;
	dropQuestions();
	state.set({ phase: 'idle' });
	void lifeDeps.goto('/').catch((err) => console.error(`${TAG} goto home failed:`, err));
}

/** Opens a backup as the current state of a project (marked as modified). */
export async function requestRestoreFromSnapshot(projectId: string, backupPath: string): Promise<void> {
	const r = begin({ markDirty: true });
	const d = lifeDeps;
	try {
		state.set({ phase: 'resolving', projectId, projectName: '…' });
		const row = await d.rows.getProjectById(projectId);
		if (!live(r)) return;
		if (!row) return fail(r, projectId, 'Projet introuvable');
		const userPath = row.path || row.appDataPath || '';
		if (!userPath) return fail(r, projectId, 'Aucun chemin de fichier pour ce projet');
		state.set({ phase: 'loading', projectId, projectName: row.name, progress: 0 });
		const backup = await d.files.loadProjectFromFile(backupPath);
		if (!live(r)) return;
		let currentDoc: ProjectDocument | null = null;
		try {
			currentDoc = JSON.parse(await d.fs.readText(userPath)) as ProjectDocument;
		} catch (err) {
			console.warn(`${TAG} pre-restore snapshot skipped (current file corrupt):`, err);
		}
		if (currentDoc) await d.files.snapshotProjectOrThrow(projectId, currentDoc);
		if (!live(r)) return;
		await d.cache.put(projectId, userPath, backup).catch(() => {});
		await install(r, backup, row, {
			userPath,
			workingPath: row.appDataPath || userPath,
			cacheHit: false,
			presentLabel: 'Version restaurée',
			markDirty: true
		});
		d.notice('Version restaurée. Ctrl+S pour conserver.', 'info', 5000);
	} catch (err) {
		if (!live(r) || isAbortError(err)) return;
		console.error(`${TAG} requestRestoreFromSnapshot failed:`, err);
		fail(r, projectId, errorText(err));
		d.notice(`Erreur lors de la restauration : ${errorText(err)}`, 'error', 6000);
	}
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		current?.controller.abort();
		current = null;
		dropQuestions();
		state.set({ phase: 'idle' });
	}
};
