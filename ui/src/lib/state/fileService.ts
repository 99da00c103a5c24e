// Every read and write of a project document file by the interface: the working copy under the
// application data folder, the user's copy, reading and checking a file, the timestamped backups
// with their rotation and summaries, and a few file tests. The host writes each file through a
// temporary sibling renamed into place, so an interrupted write never leaves a partial file.
import { get } from 'svelte/store';
import { desktopFs, type FileSystem } from '../desktop/fs';
import { appDataDir, desktopDir, documentDir } from '../desktop/paths';
import { saveFile } from '../desktop/dialogs';
import { buildProjectTemplate } from '../document/template';
import { serialiseProject } from '../document/serialise';
import { readProjectDocument } from '../document/migrate';
import type { ProjectDocument } from '../document/types';
import { appPreferences } from './preferences';
import { getStoredUserName } from './tokenVault';
import { fitNameStem, utf8Length } from '../text';
import { transliterate } from '../text/slug';

const TAG = '[file-service]';
const BACKUP_NAME = /^(\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}-\d+Z)(?:-(\d+))?\.rezeru$/;
const EXTENSION = '.rezeru';

export interface FileServiceDeps {
	fs: FileSystem;
	appDataDir(): Promise<string>;
	documentDir(): Promise<string>;
	desktopDir(): Promise<string>;
	saveDialog: typeof saveFile;
	/** The user name kept in the vault, or null. */
	storedUserName(): Promise<string | null>;
	now(): Date;
	backupRotationCount(): number;
	defaultProjectsDir(): string | null;
}

export interface BackupEntry {
	path: string;
	timestamp: Date;
	sizeBytes: number;
}

export interface BackupSummary {
	timestamp: Date;
	projectName: string;
	nbCues: number;
	nbRoles: number;
	durationSec: number;
	sizeBytes: number;
	corrupted: boolean;
}

// --- file names --------------------------------------------------------------------------

// ASCII letters, digits, "_", white space and "-" kept, runs of white space made one "_".
function fileNameRule(name: string): string {
	const cleaned = name
		.trim()
		.replace(/[^A-Za-z0-9_\s-]/g, '')
		.replace(/\s+/g, '_');
	return cleaned === '' ? 'Nouveau_projet' : cleaned;
}

/** A project name as a file name: letters transliterated first ("Épisode" → "Episode"), then the rule. */
export function sanitizeProjectFileName(name: string): string {
	return fileNameRule(transliterate(name));
}

export function ensureRezeruExtension(path: string): string {
	return path.toLowerCase().endsWith('.rezeru') ? path : `${path}.rezeru`;
}
export const normalizeProjectFilePath = ensureRezeruExtension;

/** The stem of a project file named from `name`, cut so that `reservedBytes` more still fit. */
function projectFileStem(name: string, reservedBytes: number): string {
	return fitNameStem(sanitizeProjectFileName(name), reservedBytes);
}

export function workingCopyName(name: string, id: string): string {
	const id8 = id.slice(0, 8);
	return `projects/${projectFileStem(name, utf8Length(`_${id8}${EXTENSION}`))}_${id8}${EXTENSION}`;
}

/** The working copy's name before accented letters were transliterated ("Épisode" gave "pisode"). */
function formerWorkingCopyName(name: string, id: string): string {
	return `projects/${fileNameRule(name)}_${id.slice(0, 8)}.rezeru`;
}

/** 2025-03-01T10:20:30.123Z gives 2025-03-01T10-20-30-123Z. */
export function backupTimeText(at: Date): string {
	return at.toISOString().replace(/[:.]/g, '-');
}

/** The time of a backup file name, or null when the name is not a backup's. */
export function parseBackupName(name: string): Date | null {
	const m = BACKUP_NAME.exec(name);
	if (!m) return null;
	const [date, rest] = m[1].split('T');
	const [h, min, s, fraction] = rest.slice(0, -1).split('-');
	const t = new Date(`${date}T${h}:${min}:${s}.${fraction}Z`);
	return Number.isNaN(t.getTime()) ? null : t;
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** A French error for the notice the caller shows, naming the cause and keeping it for the log. */
function failure(what: string, cause: unknown): Error {
	return new Error(`${what} : ${errorText(cause)}`, { cause });
}

export class FileService {
	/** Shared by all projects for the whole run; incremented before each use. */
	private backupCounter = 0;

	constructor(private readonly deps: FileServiceDeps) {}

	private async appPath(relative: string): Promise<string> {
		return `${await this.deps.appDataDir()}/${relative}`;
	}

	private async writeDocument(path: string, doc: ProjectDocument): Promise<void> {
		await this.deps.fs.writeText(path, serialiseProject(doc));
	}

	/**
	 * The default projects folder, made when it is missing: a fresh account, a server account or a
	 * desktop that names its documents folder otherwise has no ~/Documents yet. `error` is the
	 * dialog's French line when the folder cannot be made (the user then chooses another place).
	 */
	async prepareDefaultProjectsFolder(): Promise<{ dir: string; error: string | null }> {
		const dir = this.deps.defaultProjectsDir() ?? (await this.deps.documentDir());
		try {
			if (!(await this.deps.fs.exists(dir))) await this.deps.fs.mkdir(dir, { recursive: true });
			return { dir, error: null };
		} catch (err) {
			console.error(`${TAG} default projects folder not made:`, err);
			return { dir, error: `Le dossier « ${dir} » n'existe pas et n'a pas pu être créé. Choisissez un autre emplacement.` };
		}
	}

	async suggestProjectFilePath(name: string): Promise<string> {
		const dir = this.deps.defaultProjectsDir() ?? (await this.deps.documentDir());
		return `${dir}/${projectFileStem(name, EXTENSION.length)}${EXTENSION}`;
	}

	async chooseProjectFilePath(name: string, proposed?: string | null): Promise<string | null> {
		const chosen = await this.deps.saveDialog({
			defaultPath: proposed ?? (await this.suggestProjectFilePath(name)),
			filters: [{ name: 'Projet Velmaris', extensions: ['rezeru'] }]
		});
		return chosen ? ensureRezeruExtension(chosen) : null;
	}

	// --- creating ------------------------------------------------------------------------

	async createProjectFile(name: string, id: string): Promise<string> {
		try {
			const author = await this.deps.storedUserName().catch(() => null);
			const doc = buildProjectTemplate(name, author ?? undefined);
			const path = await this.appPath(workingCopyName(name, id));
			doc.metadata.id = id;
			doc.metadata.appDataPath = path;
			await this.writeDocument(path, doc);
			return path;
		} catch (err) {
			console.error('Failed to create project file:', err);
			throw failure('Impossible de créer le fichier de projet', err);
		}
	}

	/** A project's working copy; one already on disk under the former naming keeps its name. */
	private async workingCopyPath(name: string, id: string): Promise<string> {
		const path = await this.appPath(workingCopyName(name, id));
		const former = await this.appPath(formerWorkingCopyName(name, id));
		return former !== path && (await this.deps.fs.exists(former)) ? former : path;
	}

	async createProjectFileFromData(name: string, id: string, doc: ProjectDocument): Promise<string> {
		try {
			const path = await this.workingCopyPath(name, id);
			doc.metadata.appDataPath = path;
			await this.writeDocument(path, doc);
			return path;
		} catch (err) {
			console.error('Failed to create project file from data:', err);
			throw failure('Impossible de créer le fichier de projet', err);
		}
	}

	async createProjectFiles(
		name: string,
		id: string,
		doc: ProjectDocument,
		userPath: string
	): Promise<{ userPath: string; appDataPath: string; projectData: ProjectDocument }> {
		try {
			const user = ensureRezeruExtension(userPath);
			const appDataPath = await this.appPath(workingCopyName(name, id));
			const projectData: ProjectDocument = {
				...doc,
				metadata: { ...doc.metadata, id, appDataPath, lastSavePath: user }
			};
			const text = serialiseProject(projectData);
			await this.deps.fs.writeText(appDataPath, text);
			await this.deps.fs.writeText(user, text);
			return { userPath: user, appDataPath, projectData };
		} catch (err) {
			console.error('Failed to create project files:', err);
			throw failure('Impossible de créer les fichiers du projet', err);
		}
	}

	// --- reading and writing -----------------------------------------------------------------

	async loadProjectFromFile(path: string): Promise<ProjectDocument> {
		try {
			if (!(await this.deps.fs.exists(path))) throw new Error(`Le fichier de projet n'existe pas : ${path}`);
			const text = await this.deps.fs.readText(path);
			let parsed: unknown;
			try {
				parsed = JSON.parse(text);
			} catch (err) {
				throw new Error(`Le fichier de projet n'est pas un JSON valide : ${errorText(err)}`);
			}
			return await readProjectDocument(parsed);
		} catch (err) {
			if (err instanceof Error) throw new Error(`Erreur lors de la lecture du fichier de projet : ${err.message}`);
			console.error('Erreur inconnue lors de la lecture du fichier de projet:', err);
			throw new Error('Erreur inconnue lors de la lecture du fichier de projet');
		}
	}

	private async underDesktop(path: string): Promise<string> {
		return path.startsWith('/') ? path : `${await this.deps.desktopDir()}/${path}`;
	}

	async saveProjectFile(path: string, doc: ProjectDocument): Promise<void> {
		try {
			await this.writeDocument(await this.underDesktop(path), doc);
		} catch (err) {
			console.error('Failed to save project file:', err);
			throw failure("Impossible d'enregistrer le fichier de projet", err);
		}
	}

	async saveProjectToAbsolutePath(path: string, doc: ProjectDocument): Promise<void> {
		try {
			await this.writeDocument(path, doc);
		} catch (err) {
			console.error('Failed to save project to path:', err);
			throw failure("Impossible d'enregistrer le projet à cet emplacement", err);
		}
	}

	async saveProjectWithDialog(doc: ProjectDocument, proposed?: string | null): Promise<string | null> {
		try {
			const dir = this.deps.defaultProjectsDir() ?? (await this.deps.documentDir());
			const path = await this.deps.saveDialog({
				defaultPath: proposed ?? `${dir}/${fitNameStem(doc.metadata.name, EXTENSION.length)}${EXTENSION}`,
				filters: [{ name: 'Projet Velmaris', extensions: ['rezeru'] }]
			});
			if (!path) return null;
			await this.writeDocument(path, doc);
			return path;
		} catch (err) {
			console.error('Failed to save project with dialog:', err);
			throw failure("Impossible d'enregistrer le projet", err);
		}
	}

	async deleteProjectFile(path: string): Promise<void> {
		try {
			if (await this.deps.fs.exists(path)) await this.deps.fs.remove(path);
		} catch (err) {
			console.error('Failed to delete project file:', err);
		}
	}

	// --- tests ---------------------------------------------------------------------------

	async absolutePathExists(path: string): Promise<boolean> {
		try {
			return await this.deps.fs.exists(ensureRezeruExtension(path));
		} catch (err) {
			console.error('Failed to check if file exists:', err);
			return false;
		}
	}

	async projectFileExists(path: string): Promise<boolean> {
		try {
			return await this.deps.fs.exists(await this.underDesktop(path));
		} catch (err) {
			console.error('Failed to check if project file exists:', err);
			return false;
		}
	}

	async videoFileExists(path: string): Promise<boolean> {
		if (!path) return false;
		try {
			return await this.deps.fs.exists(path);
		} catch {
			return false;
		}
	}

	async getProjectFileMtime(path: string): Promise<number | null> {
		try {
			const info = await this.deps.fs.stat(path);
			return typeof info.mtime === 'number' ? info.mtime : null;
		} catch {
			return null;
		}
	}

	async readBackupMeta(userPath: string, backupPath: string): Promise<{ userMtime: number | null; backupMtime: number | null }> {
		const [userMtime, backupMtime] = await Promise.all([this.getProjectFileMtime(userPath), this.getProjectFileMtime(backupPath)]);
		return { userMtime, backupMtime };
	}

	// --- backups ---------------------------------------------------------------------------

	private async backupDir(projectId: string): Promise<string> {
		return this.appPath(`backups/${projectId}`);
	}

	async snapshotProjectOrThrow(projectId: string, doc: ProjectDocument): Promise<void> {
		const dir = await this.backupDir(projectId);
		await this.deps.fs.mkdir(dir, { recursive: true });
		const n = ++this.backupCounter;
		await this.writeDocument(`${dir}/${backupTimeText(this.deps.now())}-${n}.rezeru`, doc);
		await this.rotate(projectId);
	}

	async snapshotProject(projectId: string, doc: ProjectDocument): Promise<void> {
		try {
			await this.snapshotProjectOrThrow(projectId, doc);
		} catch (err) {
			console.error(`${TAG} snapshotProject failed:`, err);
		}
	}

	async snapshotProjectFromFile(projectId: string, path: string): Promise<void> {
		try {
			if (!(await this.deps.fs.exists(path))) return;
			const doc = JSON.parse(await this.deps.fs.readText(path)) as ProjectDocument;
			await this.snapshotProject(projectId, doc);
		} catch (err) {
			console.error(`${TAG} snapshotProjectFromFile failed:`, err);
		}
	}

	private async rotate(projectId: string): Promise<void> {
		try {
			const keep = this.deps.backupRotationCount();
			const entries = await this.listBackups(projectId);
			for (const old of entries.slice(keep)) {
				try {
					await this.deps.fs.remove(old.path);
				} catch (err) {
					console.error(`${TAG} retention cleanup failed:`, old.path, err);
				}
			}
		} catch (err) {
			console.error(`${TAG} retention pass failed:`, err);
		}
	}

	private async listBackups(projectId: string): Promise<BackupEntry[]> {
		const dir = await this.backupDir(projectId);
		if (!(await this.deps.fs.exists(dir))) return [];
		const out: BackupEntry[] = [];
		for (const e of await this.deps.fs.readDir(dir)) {
			if (!e.isFile) continue;
			const timestamp = parseBackupName(e.name);
			if (!timestamp) continue;
			const path = `${dir}/${e.name}`;
			let sizeBytes = 0;
			try {
				sizeBytes = (await this.deps.fs.stat(path)).size;
			} catch {
				// unknown size
			}
			out.push({ path, timestamp, sizeBytes });
		}
		return out.sort((a, b) => b.timestamp.getTime() - a.timestamp.getTime());
	}

	/** The project's backups, newest first; a folder that cannot be read throws. */
	async listSnapshotsOrThrow(projectId: string): Promise<BackupEntry[]> {
		return this.listBackups(projectId);
	}

	async listSnapshots(projectId: string): Promise<BackupEntry[]> {
		try {
			return await this.listBackups(projectId);
		} catch (err) {
			console.error(`${TAG} listSnapshots failed:`, err);
			return [];
		}
	}

	async readSnapshotSummary(path: string): Promise<BackupSummary> {
		let sizeBytes = 0;
		let timestamp = new Date(0);
		try {
			sizeBytes = (await this.deps.fs.stat(path)).size;
		} catch {
			// left at 0
		}
		timestamp = parseBackupName(path.slice(path.lastIndexOf('/') + 1)) ?? timestamp;
		try {
			const doc = JSON.parse(await this.deps.fs.readText(path));
			return {
				timestamp,
				projectName: doc?.metadata?.name || '(sans nom)',
				nbCues: Array.isArray(doc?.phrases) ? doc.phrases.length : 0,
				nbRoles: Array.isArray(doc?.roles) ? doc.roles.length : 0,
				durationSec: typeof doc?.timeline?.totalDuration === 'number' ? doc.timeline.totalDuration : 0,
				sizeBytes,
				corrupted: false
			};
		} catch {
			return { timestamp, projectName: '', nbCues: 0, nbRoles: 0, durationSec: 0, sizeBytes, corrupted: true };
		}
	}

	async deleteAllSnapshots(projectId: string): Promise<void> {
		try {
			const dir = await this.backupDir(projectId);
			if (!(await this.deps.fs.exists(dir))) return;
			for (const e of await this.deps.fs.readDir(dir)) {
				if (!e.isFile) continue;
				try {
					await this.deps.fs.remove(`${dir}/${e.name}`);
				} catch (err) {
					console.error(`${TAG} deleteAllSnapshots: file delete failed:`, e.name, err);
				}
			}
			try {
				await this.deps.fs.remove(dir);
			} catch (err) {
				console.error(`${TAG} deleteAllSnapshots: dir delete failed:`, err);
			}
		} catch (err) {
			console.error(`${TAG} deleteAllSnapshots failed:`, err);
		}
	}
}

/** The window's file service, on the desktop file system and the preferences. */
export const fileService = new FileService({
	fs: desktopFs,
	appDataDir,
	documentDir,
	desktopDir,
	saveDialog: saveFile,
	storedUserName: getStoredUserName,
	now: () => new Date(),
	backupRotationCount: () => get(appPreferences).backupRotationCount,
	defaultProjectsDir: () => get(appPreferences).defaultProjectsDir
});
