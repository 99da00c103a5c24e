// Every statement the interface runs on the projects database ("sqlite:projects.db", table
// `projects`), always with numbered parameters, and the mapping between rows and records. The
// back end owns the file, its schema and its migrations, and has the database open before any
// window runs.
import { Database, type SqlValue } from '../desktop/database';
import { isWorkspaceKey, type ProjectKind, type WorkspaceKey } from './statuses';
import { invalidateCachedProject } from './projectCache';

const PROJECTS_DB = 'sqlite:projects.db';

export type SyncRole = 'owner' | 'editor' | 'viewer';

export interface ProjectRecord {
	id: string;
	name: string;
	path: string;
	appDataPath?: string | null;
	lastOpened: Date;
	duration?: string | number | null;
	tracksCount?: number | null;
	videoPath?: string | null;
	status?: string | null;
	seriesId?: string;
	kind: ProjectKind;
	workspace?: WorkspaceKey;
	isCloud: boolean;
	ownerId?: string;
	cloudVersion?: number;
	lastSyncedAt?: string;
	syncRole?: SyncRole;
	mirrorAccount?: string;
	createdAt: Date;
	updatedAt: Date;
}

export type NewProjectRecord = Omit<ProjectRecord, 'kind' | 'isCloud' | 'createdAt' | 'updatedAt'> & { kind?: ProjectKind };

export type ProjectChanges = Partial<
	Pick<ProjectRecord, 'name' | 'path' | 'appDataPath' | 'lastOpened' | 'duration' | 'tracksCount' | 'videoPath' | 'status' | 'workspace'>
>;

export type ProjectRow = Record<string, unknown>;

/** Minimal surface of the SQL client, so tests can run the statements elsewhere. */
export interface SqlHandle {
	execute(query: string, values?: SqlValue[]): Promise<{ rowsAffected: number }>;
	select<T>(query: string, values?: SqlValue[]): Promise<T[]>;
}

export function rowToRecord(row: ProjectRow): ProjectRecord {
	const isCloud = row.is_cloud === 1 || row.is_cloud === true;
	const cloud: Partial<ProjectRecord> = {};
	if (isCloud) {
		if (typeof row.owner_id === 'string') cloud.ownerId = row.owner_id;
		if (typeof row.cloud_version === 'number') cloud.cloudVersion = row.cloud_version;
		if (typeof row.last_synced_at === 'string') cloud.lastSyncedAt = row.last_synced_at;
		if (row.sync_role !== null && row.sync_role !== undefined)
			cloud.syncRole = row.sync_role === 'editor' || row.sync_role === 'viewer' ? row.sync_role : 'owner';
	}
	const record: ProjectRecord = {
		id: row.id as string,
		name: row.name as string,
		path: row.path as string,
		appDataPath: (row.app_data_path as string | null | undefined) ?? null,
		lastOpened: new Date(row.last_opened as string),
		duration: row.duration as ProjectRecord['duration'],
		tracksCount: row.tracks_count as number | null,
		videoPath: row.video_path as string | null,
		status: (row.status as string | null | undefined) ?? null,
		kind: row.type === 'dubbing-kit' ? 'dubbing-kit' : 'full',
		isCloud,
		createdAt: new Date(row.created_at as string),
		updatedAt: new Date(row.updated_at as string),
		...cloud
	};
	if (row.parent_id !== null && row.parent_id !== undefined) record.seriesId = row.parent_id as string;
	if (isWorkspaceKey(row.workspace)) record.workspace = row.workspace;
	if (row.mirror_account !== null && row.mirror_account !== undefined) record.mirrorAccount = row.mirror_account as string;
	return record;
}

const typeOfKind = (kind: ProjectKind | undefined) => (kind === 'dubbing-kit' ? 'dubbing-kit' : 'br');
const now = () => new Date().toISOString();

export const INSERT_PROJECT_SQL =
	'INSERT INTO projects (id, name, path, app_data_path, last_opened, duration, tracks_count, video_path, status, parent_id, type, created_at, updated_at)\n' +
	'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)';

/** The update statement and its parameters: only the fields the change carries, then `updated_at`. */
export function buildProjectUpdate(id: string, changes: ProjectChanges, at: string): { query: string; values: SqlValue[] } {
	const columns: [keyof ProjectChanges, string][] = [
		['name', 'name'],
		['path', 'path'],
		['appDataPath', 'app_data_path'],
		['lastOpened', 'last_opened'],
		['duration', 'duration'],
		['tracksCount', 'tracks_count'],
		['videoPath', 'video_path'],
		['status', 'status'],
		['workspace', 'workspace']
	];
	const sets: string[] = [];
	const values: SqlValue[] = [];
	for (const [field, column] of columns) {
		if (!(field in changes)) continue;
		const v = changes[field];
		values.push(v instanceof Date ? v.toISOString() : ((v ?? null) as SqlValue));
		sets.push(`${column} = $${values.length}`);
	}
	values.push(at);
	sets.push(`updated_at = $${values.length}`);
	values.push(id);
	return { query: `UPDATE projects SET ${sets.join(', ')} WHERE id = $${values.length}`, values };
}

export class ProjectsDatabase {
	private handle: SqlHandle | null = null;

	constructor(private readonly open: () => SqlHandle = () => Database.get(PROJECTS_DB)) {}

	/** The handle, made once without reloading the database. */
	init(): SqlHandle {
		if (!this.handle) this.handle = this.open();
		return this.handle;
	}

	private async rows(query: string, values: SqlValue[] = []): Promise<ProjectRecord[]> {
		const rows = await this.init().select<ProjectRow>(query, values);
		return rows.map(rowToRecord);
	}

	getAllProjects(): Promise<ProjectRecord[]> {
		return this.rows('SELECT * FROM projects ORDER BY last_opened DESC');
	}

	async getProjectById(id: string): Promise<ProjectRecord | null> {
		return (await this.rows('SELECT * FROM projects WHERE id = $1', [id]))[0] ?? null;
	}

	async getProjectByPath(path: string): Promise<ProjectRecord | null> {
		return (await this.rows('SELECT * FROM projects WHERE path = $1 OR app_data_path = $1', [path]))[0] ?? null;
	}

	searchProjects(text: string): Promise<ProjectRecord[]> {
		return this.rows('SELECT * FROM projects WHERE name LIKE $1 OR path LIKE $1 ORDER BY last_opened DESC', [`%${text}%`]);
	}

	getCloudProjects(): Promise<ProjectRecord[]> {
		return this.rows('SELECT * FROM projects WHERE is_cloud = 1 ORDER BY last_opened DESC');
	}

	async createProject(record: NewProjectRecord): Promise<ProjectRecord> {
		const at = now();
		await this.init().execute(INSERT_PROJECT_SQL, [
			record.id,
			record.name,
			record.path,
			record.appDataPath ?? record.path,
			record.lastOpened.toISOString(),
			(record.duration ?? null) as SqlValue,
			record.tracksCount ?? null,
			record.videoPath ?? null,
			record.status ?? null,
			record.seriesId ?? null,
			typeOfKind(record.kind),
			at,
			at
		]);
		const stored = await this.getProjectById(record.id);
		if (!stored) throw new Error('Failed to create project');
		return stored;
	}

	async updateProject(id: string, changes: ProjectChanges): Promise<ProjectRecord | null> {
		const { query, values } = buildProjectUpdate(id, changes, now());
		await this.init().execute(query, values);
		return this.getProjectById(id);
	}

	updateLastOpened(id: string): Promise<ProjectRecord | null> {
		return this.updateProject(id, { lastOpened: new Date() });
	}

	async setProjectSeries(id: string, seriesId: string | null): Promise<void> {
		await this.init().execute('UPDATE projects SET parent_id = $1, updated_at = $2 WHERE id = $3', [seriesId, now(), id]);
	}

	async clearStatus(key: string): Promise<number> {
		const r = await this.init().execute('UPDATE projects SET status = NULL, updated_at = $1 WHERE status = $2', [now(), key]);
		return r.rowsAffected;
	}

	async deleteProject(id: string): Promise<boolean> {
		const r = await this.init().execute('DELETE FROM projects WHERE id = $1', [id]);
		const removed = r.rowsAffected > 0;
		if (removed) invalidateCachedProject(id);
		return removed;
	}

	async markProjectCloud(
		id: string,
		cloud: { ownerId: string; version: number; role: SyncRole; mirrorAccount: string | null }
	): Promise<void> {
		await this.init().execute(
			'UPDATE projects SET is_cloud = 1, owner_id = $1, cloud_version = $2, sync_role = $3, last_synced_at = $4, mirror_account = $5 WHERE id = $6',
			[cloud.ownerId, cloud.version, cloud.role, now(), cloud.mirrorAccount ?? null, id]
		);
		invalidateCachedProject(id);
	}

	async updateCloudVersion(id: string, version: number, syncedAt: string): Promise<void> {
		await this.init().execute('UPDATE projects SET cloud_version = $1, last_synced_at = $2 WHERE id = $3', [version, syncedAt, id]);
		invalidateCachedProject(id);
	}

	async clearCloud(id: string): Promise<void> {
		await this.init().execute(
			'UPDATE projects SET is_cloud = 0, owner_id = NULL, cloud_version = NULL, sync_role = NULL, last_synced_at = NULL, mirror_account = NULL WHERE id = $1',
			[id]
		);
		invalidateCachedProject(id);
	}
}

/** The one instance every page of a window shares. */
export const projectsDatabase = new ProjectsDatabase();
