// Operations that exist only for the menubar: a new project, opening a project file, archive
// export and import, the diagnostics text, the update check and the help links.
import { get } from 'svelte/store';
import { invoke, listen } from '../../ipc';
import { openFile, saveFile } from '../../desktop/dialogs';
import { openUrl, revealItemInDir } from '../../desktop/opener';
import { appVersion, documentDir, osType, osVersion, resolveDirectory } from '../../desktop/paths';
import { openProjectFile } from '../../shell/externalOpen';
import { updateStatus } from '../../shell/updateStore';
import { installUpdate } from '../../shell/updateStore';
import { accountServiceBase } from '../../state/accountService';
import { appPreferences } from '../../state/preferences';
import { ports } from '../../state/ports';
import { DEFAULT_STATUS } from '../../state/statuses';
import type { ProjectDocument } from '../../document/types';
import { lifeDeps } from '../lifeDeps';
import { editorPorts } from '../ports';
import { requestOpenProject } from '../projectLoading';
import { saveProjectInternal } from '../saves';
import { baseName, errorText, fitNameStem } from '../../text';

const LOG_DIRECTORY = 17;
const ARCHIVE_EXTENSION = '.zododaraz';

/** "Épisode 12 : final !" gives "pisode_12_final_"; nothing left gives "projet". */
export function archiveFileName(projectName: string): string {
	const cleaned = projectName
		.trim()
		.replace(/[^A-Za-z0-9_\s-]/g, '')
		.replace(/\s+/g, '_');
	return fitNameStem(cleaned, ARCHIVE_EXTENSION.length) || 'projet';
}

/** The folder an archive is extracted to: its base name under the root, "_2", "_3"… while taken. */
export async function archiveDestination(root: string, archivePath: string, exists: (path: string) => Promise<boolean>): Promise<string> {
	const name = baseName(archivePath).replace(/\.zododaraz$/i, '') || 'archive';
	let dir = `${root}/${name}`;
	for (let n = 2; await exists(dir); n++) dir = `${root}/${name}_${n}`;
	return dir;
}

export interface SystemInfo {
	version: string;
	platform: string;
	osVersion: string;
	arch: string;
	now: Date;
}

/** Four header lines, a rule, then the last 200 lines of the log (or a note that there is none). */
export function diagnosticsText(info: SystemInfo, log: string | null): string {
	const channel = info.version.includes('-beta') ? 'beta' : 'stable';
	const tail = log === null ? '(aucun log disponible)' : log.split('\n').slice(-200).join('\n');
	return [
		`Velmaris ${info.version} (${channel})`,
		`${info.platform} ${info.osVersion} · ${info.arch}`,
		`Généré : ${info.now.toISOString()}`,
		'─'.repeat(30),
		tail
	].join('\n');
}

export interface MenuDeps {
	systemInfo(): Promise<SystemInfo>;
	readLog(): Promise<string>;
	writeClipboard(text: string): Promise<void>;
	revealLogFolder(): Promise<void>;
	openUrl(url: string): Promise<void>;
	siteBase(): string;
	checkForUpdateOnly(): Promise<string | null>;
	currentVersion(): string;
	updateBusy(): boolean;
	installUpdate(): Promise<void>;
	openDialog(options: { defaultPath?: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
	saveDialog(options: { defaultPath?: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
	defaultProjectsDir(): string | null;
	documentsDir(): Promise<string>;
	openProjectFile(path: string): Promise<boolean>;
	/** Commits the adaptation layout's pending edit when it is shown; false refuses. */
	commitPendingEdit(): boolean;
}

function windowMenuDeps(): MenuDeps {
	return {
		systemInfo: async () => ({
			version: await appVersion().catch(() => '?'),
			platform: await osType().catch(() => 'linux'),
			osVersion: await osVersion().catch(() => ''),
			arch: await invoke<string>('plugin:os|arch').catch(() => ''),
			now: new Date(lifeDeps.now())
		}),
		readLog: async () => lifeDeps.fs.readText(`${await resolveDirectory(LOG_DIRECTORY)}/velmaris.log`),
		writeClipboard: (text) => navigator.clipboard.writeText(text),
		revealLogFolder: async () => revealItemInDir(await resolveDirectory(LOG_DIRECTORY)),
		openUrl,
		siteBase: accountServiceBase,
		checkForUpdateOnly: () => invoke<string | null>('check_for_update_only', {}),
		currentVersion: () => get(updateStatus).currentVersion ?? '',
		updateBusy: () => ['downloading', 'ready'].includes(get(updateStatus).uiState),
		installUpdate,
		openDialog: (options) => openFile(options),
		saveDialog: (options) => saveFile(options),
		defaultProjectsDir: () => get(appPreferences).defaultProjectsDir,
		documentsDir: documentDir,
		openProjectFile: (path) => openProjectFile(path),
		commitPendingEdit: () => editorPorts.adaptationLayout.commitPendingEdit()
	};
}

let menuDeps: MenuDeps = windowMenuDeps();
/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Fakes in place of some of the window's calls, until `reset`. */
	use(next: Partial<MenuDeps>): void {
		menuDeps = { ...menuDeps, ...next };
	},
	/** Back to the window's own calls. */
	reset(): void {
		menuDeps = windowMenuDeps();
	}
};

// --- help ------------------------------------------------------------------------------------

export async function copyDiagnostics(): Promise<void> {
	const d = menuDeps;
	try {
		const log = await d.readLog().catch(() => null);
		await d.writeClipboard(diagnosticsText(await d.systemInfo(), log));
		lifeDeps.notice('Diagnostic copié', 'info', 2500);
	} catch (err) {
		console.error('[app-menubar] diagnostics failed:', err);
		lifeDeps.notice('Impossible de copier le diagnostic', 'error', 2500);
	}
}

export async function openLogFolder(): Promise<void> {
	try {
		await menuDeps.revealLogFolder();
	} catch (err) {
		console.error('[app-menubar] log folder failed:', err);
		lifeDeps.notice('Impossible d\'ouvrir le dossier des logs', 'error', 2500);
	}
}

export async function openSitePage(path: '/docs' | '/account' | '/account/privacy'): Promise<void> {
	try {
		await menuDeps.openUrl(`${menuDeps.siteBase()}${path}`);
	} catch (err) {
		console.error('[app-menubar] open link failed:', err);
		if (path === '/account') lifeDeps.notice("Impossible d'ouvrir votre espace compte.", 'error', 2500);
	}
}

export async function checkForUpdates(): Promise<void> {
	const d = menuDeps;
	if (d.updateBusy()) return void lifeDeps.notice('Mise à jour déjà en cours…', 'info', 2500);
	try {
		const version = await d.checkForUpdateOnly();
		if (!version) return void lifeDeps.notice(`Vous êtes à jour (v${d.currentVersion()})`, 'info', 2500);
		lifeDeps.notice(`Mise à jour disponible : v${version}. Téléchargement…`, 'info', 2500);
		await d.installUpdate();
	} catch (err) {
		console.error('[editor] update check failed:', err);
		lifeDeps.notice('Échec de la vérification des mises à jour', 'error', 2500);
	}
}

// --- projects --------------------------------------------------------------------------------

/** Creates and opens a project; answers the field's error text, or null when it went ahead. */
export async function createProjectNamed(name: string): Promise<'Ce champ est obligatoire' | 'failed' | null> {
	const trimmed = name.trim();
	if (!trimmed) return 'Ce champ est obligatoire';
	const d = lifeDeps;
	try {
		const id = crypto.randomUUID();
		const path = await d.files.createProjectFile(trimmed, id);
		const row = await d.rows.createProject({
			id,
			name: trimmed,
			path,
			appDataPath: path,
			lastOpened: new Date(d.now()),
			duration: '',
			tracksCount: 0,
			videoPath: '',
			status: DEFAULT_STATUS
		});
		d.list.upsertFirst(row);
		d.track('project.created', { source: 'editor' });
		void requestOpenProject(id, { isNewProject: true });
		return null;
	} catch (err) {
		console.error('Erreur création projet:', err);
		return 'failed';
	}
}

/**
 * "Ouvrir…": a DETX file goes to its import; a project file goes through the shell's opening of
 * project files, which opens a registered path, asks before a copy of a registered project
 * overwrites its working copy, and registers a new file.
 */
export async function openProjectFileFromMenu(): Promise<void> {
	const d = menuDeps;
	if (!d.commitPendingEdit()) return;
	const start = d.defaultProjectsDir();
	const path = await d.openDialog({
		...(start ? { defaultPath: start } : {}),
		filters: [{ name: 'Projet Velmaris / DETX', extensions: ['rezeru', 'detx'] }]
	});
	if (!path) return;
	if (path.toLowerCase().endsWith('.detx')) return editorPorts.imports.importDetx(path);
	try {
		await d.openProjectFile(path);
	} catch (err) {
		console.error('Impossible de lire le fichier:', err);
	}
}

let archiveBusy = false;

export async function exportProjectArchive(doc: ProjectDocument, paths: { working: string; user: string }): Promise<void> {
	if (archiveBusy) return;
	archiveBusy = true;
	const d = menuDeps;
	const archives = ports.homeImports;
	try {
		await saveProjectInternal().catch((err) => console.warn('Pre-archive save failed (will use last on-disk version):', err));
		const projectPath = paths.working || paths.user;
		if (!projectPath) return void lifeDeps.notice("Le projet n'a pas encore été sauvegardé sur disque.", 'error', 6000);
		const folder = d.defaultProjectsDir() ?? (await d.documentsDir());
		const archivePath = await d.saveDialog({
			defaultPath: `${folder}/${archiveFileName(doc.metadata.name)}.zododaraz`,
			filters: [{ name: 'Archive de projet Velmaris', extensions: ['zododaraz'] }]
		});
		if (!archivePath) return;
		archives.beginArchiveOp('export', baseName(archivePath));
		const off = await listen<{ phase: string; currentBytes: number; totalBytes: number }>('project-archive:progress', (e) =>
			archives.archiveProgress(e.payload)
		).catch(() => null);
		const videoPath = doc.video?.source?.path || null;
		try {
			await lifeDeps.invoke('export_project_archive', { projectId: doc.metadata.id, projectPath, videoPath, archivePath });
			archives.finishArchiveOp(true);
			lifeDeps.track('project.exported_archive', { withVideo: !!videoPath });
		} catch (err) {
			console.error('Échec export archive:', err);
			archives.finishArchiveOp(false, errorText(err));
		} finally {
			off?.();
		}
	} finally {
		archiveBusy = false;
	}
}

export async function importProjectArchiveFromMenu(): Promise<void> {
	if (archiveBusy) return;
	const d = menuDeps;
	const archivePath = await d.openDialog({ filters: [{ name: 'Archive de projet Velmaris', extensions: ['zododaraz'] }] });
	if (!archivePath) return;
	archiveBusy = true;
	const archives = ports.homeImports;
	const life = lifeDeps;
	try {
		const root = d.defaultProjectsDir() ?? (await d.documentsDir());
		const destDir = await archiveDestination(root, archivePath, (p) => life.fs.exists(p));
		await life.fs.mkdir(destDir, { recursive: true });
		archives.beginArchiveOp('import', baseName(archivePath));
		const off = await listen<{ phase: string; currentBytes: number; totalBytes: number }>('project-archive:progress', (e) =>
			archives.archiveProgress(e.payload)
		).catch(() => null);
		const projectId = crypto.randomUUID();
		try {
			const result = await archives.importProjectArchive({ archivePath, destDir, projectId });
			const doc = JSON.parse(await life.fs.readText(result.projectPath)) as ProjectDocument;
			const meta = doc.metadata as unknown as Record<string, unknown>;
			doc.metadata.id = projectId;
			meta.lastSavePath = result.projectPath;
			delete meta.appDataPath;
			if (result.videoPath) {
				const video = (doc.video ??= { currentTime: 0, isPlaying: false, isMuted: false, volume: 1, playbackSpeed: 1 });
				const old = video.source;
				video.source = {
					path: result.videoPath,
					filename: baseName(result.videoPath),
					duration: old?.duration ?? 0,
					fps: old?.fps ?? 25,
					dimensions: old?.dimensions ?? { width: 0, height: 0 }
				};
			}
			if (doc.video) delete (doc.video as Record<string, unknown>).proxy;
			await life.fs.writeText(result.projectPath, JSON.stringify(doc, null, 2));
			const read = await life.files.loadProjectFromFile(result.projectPath);
			const working = await life.files.createProjectFileFromData(read.metadata.name, projectId, read);
			const row = await life.rows.createProject({
				id: projectId,
				name: read.metadata.name,
				path: result.projectPath,
				appDataPath: working,
				lastOpened: new Date(life.now()),
				duration: '',
				tracksCount: read.timeline?.tracks?.length ?? 0,
				videoPath: read.video?.source?.path ?? null,
				status: read.metadata.status ?? null,
				...(read.metadata.seriesId ? { seriesId: read.metadata.seriesId } : {}),
				kind: read.metadata.kind === 'dubbing-kit' ? 'dubbing-kit' : 'full'
			});
			life.list.upsertFirst(row);
			archives.finishArchiveOp(true);
			life.track('project.imported_archive', { withVideo: !!result.videoPath });
			void requestOpenProject(projectId);
		} catch (err) {
			console.error('Échec import archive:', err);
			archives.finishArchiveOp(false, errorText(err));
		} finally {
			off?.();
		}
	} finally {
		archiveBusy = false;
	}
}
