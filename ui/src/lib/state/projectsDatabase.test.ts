import { beforeEach, describe, expect, it, vi } from 'vitest';
import { buildProjectUpdate, INSERT_PROJECT_SQL, ProjectsDatabase, rowToRecord, type ProjectRow, type SqlHandle } from './projectsDatabase';
import { cachedProjectIds, clearProjectCache, putCachedProject, setProjectCacheFs } from './projectCache';
import { MemoryFs } from '../testing/memoryFs';
import type { ProjectDocument } from '../document/types';

const row = (over: ProjectRow = {}): ProjectRow => ({
	id: 'p1',
	name: 'Épisode',
	path: '/u/e.rezeru',
	app_data_path: '/d/projects/e.rezeru',
	last_opened: '2025-03-01T10:20:30.123Z',
	duration: '61.5',
	tracks_count: 2,
	video_path: null,
	status: null,
	parent_id: null,
	type: 'br',
	workspace: null,
	is_cloud: 0,
	owner_id: null,
	cloud_version: null,
	last_synced_at: null,
	sync_role: null,
	mirror_account: null,
	created_at: '2025-01-01T00:00:00.000Z',
	updated_at: '2025-01-02T00:00:00.000Z',
	...over
});

describe('row mapping', () => {
	it.each([
		['a local row ignores leftover cloud columns', { is_cloud: 0, owner_id: 'u9', sync_role: 'editor' }, { isCloud: false, ownerId: undefined, syncRole: undefined }],
		['a cloud row keeps typed cloud columns', { is_cloud: 1, owner_id: 'u9', cloud_version: 4, sync_role: 'admin', last_synced_at: 'x' }, { isCloud: true, ownerId: 'u9', cloudVersion: 4, syncRole: 'owner', lastSyncedAt: 'x' }],
		['type br reads full', { type: 'br' }, { kind: 'full' }],
		['dubbing-kit stays', { type: 'dubbing-kit' }, { kind: 'dubbing-kit' }],
		['workspace mix is kept', { workspace: 'mix' }, { workspace: 'mix' }],
		['workspace foo is absent', { workspace: 'foo' }, { workspace: undefined }],
		['parent_id becomes seriesId', { parent_id: 's1' }, { seriesId: 's1' }]
	])('%s', (_name, over, expected) => {
		const rec = rowToRecord(row(over)) as unknown as Record<string, unknown>;
		for (const [k, v] of Object.entries(expected)) {
			if (v === undefined) expect(k in rec, k).toBe(false);
			else expect(rec[k], k).toEqual(v);
		}
	});

	it('parses dates', () => {
		expect(rowToRecord(row()).lastOpened.toISOString()).toBe('2025-03-01T10:20:30.123Z');
	});
});

describe('statements', () => {
	let calls: { query: string; values: unknown[] }[];
	let db: ProjectsDatabase;
	let rows: ProjectRow[];

	beforeEach(() => {
		calls = [];
		rows = [row()];
		const handle: SqlHandle = {
			execute: async (query, values = []) => {
				calls.push({ query, values });
				return { rowsAffected: query.startsWith('DELETE') ? 1 : 0 };
			},
			select: async <T>(query: string, values: unknown[] = []) => {
				calls.push({ query, values });
				return rows as T[];
			}
		};
		db = new ProjectsDatabase(() => handle);
	});

	it('an update with only lastOpened numbers its parameters in order', () => {
		const at = '2025-05-05T00:00:00.000Z';
		const u = buildProjectUpdate('p1', { lastOpened: new Date('2025-04-04T00:00:00.000Z') }, at);
		expect(u.query).toBe('UPDATE projects SET last_opened = $1, updated_at = $2 WHERE id = $3');
		expect(u.values).toEqual(['2025-04-04T00:00:00.000Z', at, 'p1']);
		expect(buildProjectUpdate('p1', {}, at).query).toBe('UPDATE projects SET updated_at = $1 WHERE id = $2');
		expect(buildProjectUpdate('p1', { name: 'a', status: null, workspace: 'dubbing' }, at).query).toBe(
			'UPDATE projects SET name = $1, status = $2, workspace = $3, updated_at = $4 WHERE id = $5'
		);
	});

	it('search puts the text into the pattern unchanged', async () => {
		await db.searchProjects('50%');
		expect(calls[0]).toEqual({
			query: 'SELECT * FROM projects WHERE name LIKE $1 OR path LIKE $1 ORDER BY last_opened DESC',
			values: ['%50%%']
		});
	});

	it('creation writes the type from the kind and the working copy path, then reads back', async () => {
		await db.createProject({ id: 'p1', name: 'n', path: '/u/e.rezeru', lastOpened: new Date(0), kind: 'dubbing-kit' });
		expect(calls[0].query).toBe(INSERT_PROJECT_SQL);
		expect(calls[0].values[3]).toBe('/u/e.rezeru');
		expect(calls[0].values[10]).toBe('dubbing-kit');
		expect(calls[0].values[11]).toBe(calls[0].values[12]);
		rows = [];
		await expect(db.createProject({ id: 'p2', name: 'n', path: '/x', lastOpened: new Date(0) })).rejects.toThrow('Failed to create project');
		expect(calls.at(-2)!.values[10]).toBe('br');
	});

	it('deletion and cloud changes drop the cached project', async () => {
		const fs = new MemoryFs();
		fs.put('/d/a.rezeru', '{}');
		setProjectCacheFs(fs);
		clearProjectCache();
		await putCachedProject('p1', '/d/a.rezeru', {} as ProjectDocument);
		expect(await db.deleteProject('p1')).toBe(true);
		expect(cachedProjectIds()).toEqual([]);
		await putCachedProject('p1', '/d/a.rezeru', {} as ProjectDocument);
		await db.clearCloud('p1');
		expect(cachedProjectIds()).toEqual([]);
		vi.restoreAllMocks();
	});
});
