// The statements of ProjectsDatabase run against a real projects.db: each one goes through
// velmaris-cli to the back end's SQL plug-in, which creates and migrates the database as the
// application does. Runs when VELMARIS_CLI names the CLI (CTest sets it, with its own XDG
// folders); skipped otherwise.
import { describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { ProjectsDatabase, type SqlHandle } from './projectsDatabase';
import type { SqlValue } from '../desktop/database';

const cli = process.env.VELMARIS_CLI;

function call<T>(cmd: string, args: Record<string, unknown>): T {
	const out = execFileSync(cli!, ['invoke', cmd, JSON.stringify(args)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
	const envelope = JSON.parse(out);
	if ('error' in envelope) throw envelope.error;
	return envelope.ok as T;
}

const handle: SqlHandle = {
	async execute(query: string, values: SqlValue[] = []) {
		return call<{ rowsAffected: number }>('plugin:sql|execute', { db: 'sqlite:projects.db', query, values });
	},
	async select<T>(query: string, values: SqlValue[] = []) {
		return call<T[]>('plugin:sql|select', { db: 'sqlite:projects.db', query, values });
	}
};

describe.skipIf(!cli)('projects database through the back end', () => {
	const db = new ProjectsDatabase(() => handle);

	// Every statement is a start of velmaris-cli that opens the database, a few dozen in all: a few
	// seconds alone, far more on a loaded 2-core machine.
	it('runs every statement on a migrated projects.db', { timeout: 120_000 }, async () => {
		const a = await db.createProject({ id: 'p-a', name: 'Série 50% finale', path: '/u/a.rezeru', appDataPath: '/d/projects/a.rezeru', lastOpened: new Date(Date.UTC(2025, 0, 1)), duration: '61.5', tracksCount: 2, videoPath: null, kind: 'dubbing-kit' });
		expect(a).toMatchObject({ id: 'p-a', kind: 'dubbing-kit', isCloud: false, tracksCount: 2 });
		await db.createProject({ id: 'p-b', name: "L'autre", path: '/u/b.rezeru', lastOpened: new Date(Date.UTC(2025, 0, 2)) });
		await expect(db.createProject({ id: 'p-b', name: 'x', path: '/x', lastOpened: new Date() })).rejects.toBeDefined();

		expect((await db.getAllProjects()).map((r) => r.id)).toEqual(['p-b', 'p-a']);
		expect((await db.getProjectByPath('/d/projects/a.rezeru'))?.id).toBe('p-a');
		expect((await db.getProjectByPath('/u/b.rezeru'))?.appDataPath).toBe('/u/b.rezeru');
		expect((await db.searchProjects('50%')).map((r) => r.id)).toEqual(['p-a']);

		const updated = await db.updateProject('p-a', { name: 'Renommé', status: 'u-mix', workspace: 'mix', lastOpened: new Date(Date.UTC(2025, 5, 1)) });
		expect(updated).toMatchObject({ name: 'Renommé', status: 'u-mix', workspace: 'mix' });
		expect(await db.updateProject('absent', { name: 'x' })).toBeNull();
		expect((await db.updateLastOpened('p-b'))!.lastOpened.getTime()).toBeGreaterThan(Date.UTC(2025, 5, 1));
		await db.setProjectSeries('p-b', 's-1');
		expect((await db.getProjectById('p-b'))?.seriesId).toBe('s-1');
		expect(await db.clearStatus('u-mix')).toBe(1);

		await db.markProjectCloud('p-a', { ownerId: 'owner-1', version: 3, role: 'editor', mirrorAccount: null });
		await db.updateCloudVersion('p-a', 4, '2025-06-02T00:00:00.000Z');
		expect((await db.getCloudProjects()).map((r) => [r.id, r.ownerId, r.cloudVersion, r.syncRole])).toEqual([['p-a', 'owner-1', 4, 'editor']]);
		await db.clearCloud('p-a');
		const local = await db.getProjectById('p-a');
		expect(local?.isCloud).toBe(false);
		expect(local && 'ownerId' in local).toBe(false);

		expect(await db.deleteProject('p-a')).toBe(true);
		expect(await db.deleteProject('p-a')).toBe(false);
	});
});
