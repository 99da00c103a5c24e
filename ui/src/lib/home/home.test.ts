import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { clearMocks, mockIPC, type MockArgs } from '../testing/ipc-mock';
import type { ProjectDocument } from '../document/types';
import type { ProjectRecord } from '../state/projectsDatabase';
import { importProjectArchive, testing as archiveClientTesting, setArchiveFs } from '../archive/archiveClient';
import { testing as assetGuardTesting } from '../archive/assetGuard';
import { MemoryFs } from '../testing/memoryFs';
import { firstShowSteps, testing as backgroundTesting, runOrphanCleanups, verifyProjectsExistence } from './background';
import { HomeController, type HomeServices } from './controller';
import { testing as homePortsTesting } from './ports';
import { autoScrollStep, bulkArchiveNames, clickSwallowed, dragStarted, dropAccepted, Selection } from './selection';
import { formatRelativeTime } from '../shell/relativeTime';
import { BULK_REMOVAL_TEXT, propertiesSize, removalText, versionsSize } from './texts';
import { durationText } from '../text';
import type { Series } from './seriesModel';

const row = (id: string, extra: Partial<ProjectRecord> = {}): ProjectRecord => ({
	id,
	name: `Projet ${id}`,
	path: `/p/${id}.rezeru`,
	appDataPath: `/app/${id}.rezeru`,
	lastOpened: new Date(0),
	kind: 'full',
	isCloud: false,
	createdAt: new Date(0),
	updatedAt: new Date(0),
	...extra
});

beforeEach(() => {
	homePortsTesting.reset();
	assetGuardTesting.reset();
	archiveClientTesting.reset();
	backgroundTesting.reset();
});
afterEach(() => clearMocks());

describe('orphan clean-ups', () => {
	it('a launch-time import keeps its stems: the clean-up waits for the launch files, re-reads the rows and keeps the ids in flight', async () => {
		const calls: { cmd: string; args: MockArgs }[] = [];
		let rows: string[] = ['old'];
		let finishLaunch!: () => void;
		const launch = new Promise<void>((r) => (finishLaunch = r));
		setArchiveFs(new MemoryFs());
		mockIPC((cmd, args) => {
			calls.push({ cmd, args });
			if (cmd === 'get_migration_report') return null;
			if (cmd === 'import_project_archive') return { projectPath: '/d/p.rezeru', videoPath: null, stemsDir: null, recordingsDir: null };
			return { removed: [] };
		});
		const cleanup = runOrphanCleanups({ pendingOpen: () => launch, projectIds: async () => rows });
		// The launch file is an archive: its id is in flight before its row exists.
		await importProjectArchive({ archivePath: '/a.zododaraz', destDir: '/d', projectId: 'imported' });
		await new Promise((r) => setTimeout(r, 5));
		expect(calls.map((c) => c.cmd)).toEqual(['import_project_archive']);
		rows = ['old', 'registered-meanwhile'];
		finishLaunch();
		await cleanup;
		const stems = calls.find((c) => c.cmd === 'cleanup_stem_orphans');
		expect(stems?.args.keepProjectIds).toEqual(['old', 'registered-meanwhile', 'imported']);
		expect(calls.find((c) => c.cmd === 'cleanup_recordings_orphans')?.args.keepProjectIds).toEqual(stems?.args.keepProjectIds);
	});

	const DATABASE_RESET =
		'La liste des projets (projects.db) était illisible : elle a été mise de côté sous "/d/backups/projects-illisible-20250101-120000.db" et une liste vide a été créée.';
	it.each([
		{ name: 'a failed start-up migration deletes nothing', report: 'échec', ids: ['a'], stemFails: false, expected: ['get_migration_report'] },
		// The fresh database knows only the projects made since: every older one would look orphaned.
		{ name: 'a projects database made afresh deletes nothing', report: DATABASE_RESET, ids: ['made-since'], stemFails: false, expected: ['get_migration_report'] },
		// A later start: the older projects are still unknown to the database while the set-aside one is kept.
		{ name: 'a set-aside database still kept deletes nothing', report: 'Nettoyage des fichiers orphelins suspendu : une liste des projets mise de côté reste sous "/d/backups/projects-illisible-20250101-120000.db"', ids: ['made-since'], stemFails: false, expected: ['get_migration_report'] },
		{ name: 'an empty library deletes nothing', report: null, ids: [], stemFails: false, expected: ['get_migration_report'] },
		{ name: 'a report of another kind deletes nothing', report: { text: 'x' }, ids: ['a'], stemFails: false, expected: ['get_migration_report'] },
		{
			name: 'a failed stem clean-up skips the recordings clean-up',
			report: null,
			ids: ['a'],
			stemFails: true,
			expected: ['get_migration_report', 'cleanup_stem_orphans']
		}
	])('$name', async ({ report, ids, stemFails, expected }) => {
		const cmds: string[] = [];
		mockIPC((cmd) => {
			cmds.push(cmd);
			if (cmd === 'get_migration_report') return report;
			if (cmd === 'cleanup_stem_orphans' && stemFails) throw new Error('unknown command');
			return null;
		});
		await runOrphanCleanups({ pendingOpen: async () => false, projectIds: async () => ids });
		expect(cmds).toEqual(expected);
	});
});

describe('start of the page', () => {
	it('reopens the most recent existing project at the first display only', async () => {
		const opened: string[] = [];
		const deps = {
			startExternalOpen: async () => false,
			waitForPreferences: async () => {},
			reopenLast: () => true,
			allProjects: async () => [row('old', { lastOpened: new Date(1) }), row('new', { lastOpened: new Date(5) })],
			exists: async () => true,
			open: async (id: string) => void opened.push(id)
		};
		expect(await firstShowSteps(deps)).toBe(true);
		expect(await firstShowSteps(deps)).toBe(false);
		expect(opened).toEqual(['new']);
	});

	it('marks missing files, clears the mark when the file is back, and skips cloud rows', async () => {
		const marks: Record<string, 'missing' | 'unreadable'> = { back: 'missing', bad: 'unreadable' };
		const present = new Set(['/p/back.rezeru', '/p/bad.rezeru']);
		const tested: string[] = [];
		await verifyProjectsExistence([row('gone'), row('back'), row('bad'), row('cloud', { isCloud: true })], {
			exists: async (p) => (tested.push(p), present.has(p)),
			homeDir: async () => '/home/u',
			platform: 'other',
			isCloud: (r) => !!r.isCloud,
			marks: () => marks,
			mark: (id, reason) => {
				if (reason) marks[id] = reason;
				else delete marks[id];
			}
		});
		expect(marks).toEqual({ gone: 'missing', bad: 'unreadable' });
		expect(tested).not.toContain('/p/cloud.rezeru');
	});
});

describe('selection and dragging', () => {
	const cards = ['c0', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6'].map((id) => ({ id }));
	it('a Shift click on card 2 after a Ctrl click on card 5 selects cards 2 to 5; select all toggles', () => {
		const s = new Selection();
		s.toggle('c5', 5);
		s.range(2, cards);
		expect([...s.ids].sort()).toEqual(['c2', 'c3', 'c4', 'c5']);
		s.selectAll(cards);
		expect(s.ids.size).toBe(7);
		s.selectAll(cards);
		expect(s.ids.size).toBe(0);
	});

	it.each([
		[3, 4, false],
		[5, 0, false],
		[6, 0, true],
		[4.3, 4.3, true]
	])('a move of (%d, %d) starts a drag: %s', (dx, dy, started) => expect(dragStarted(dx, dy)).toBe(started));

	it('swallows the click of the 250 ms after a drag and scrolls near the edges', () => {
		expect(clickSwallowed(1000, 1249)).toBe(true);
		expect(clickSwallowed(1000, 1250)).toBe(false);
		expect(clickSwallowed(0, 10)).toBe(false);
		expect(autoScrollStep(100, 100, 600)).toBe(-14);
		expect(autoScrollStep(576, 100, 600)).toBe(7);
		expect(autoScrollStep(300, 100, 600)).toBe(0);
	});

	it('drop targets: home wants an episode, a series wants a local, sound project not already in it', () => {
		const local = { id: 'a', seriesId: null, cloud: false, broken: false };
		expect(dropAccepted({ kind: 'home' }, [local])).toBe(false);
		expect(dropAccepted({ kind: 'home' }, [{ ...local, seriesId: 's' }])).toBe(true);
		expect(dropAccepted({ kind: 'series', id: 's' }, [{ ...local, seriesId: 's' }])).toBe(false);
		expect(dropAccepted({ kind: 'series', id: 's' }, [{ ...local, cloud: true }, { ...local, broken: true }])).toBe(false);
		expect(dropAccepted({ kind: 'series', id: 's' }, [local])).toBe(true);
	});

	it('bulk export names replace unsafe characters and tell repeats apart', () => {
		expect(
			bulkArchiveNames([
				{ id: 'aaaaaa-1', name: 'Deux/Mots' },
				{ id: 'bbbbbb-2', name: 'deux/mots' },
				{ id: 'cccccc-3', name: ' :*? ' }
			])
		).toEqual(['Deux_Mots', 'deux_mots-bbbbbb', '___']);
	});
});

describe('texts', () => {
	it('removal texts say what leaves this device', () => {
		expect(removalText('Film')).toBe(
			"Film sera retiré des projets récents. Le fichier d'origine reste intact, mais ses prises enregistrées, extraits vidéo, pistes séparées et versions précédentes seront supprimés de cet appareil."
		);
		expect(BULK_REMOVAL_TEXT).toContain("Les fichiers d'origine restent intacts, mais leurs prises enregistrées");
	});
	it.each([
		[3725, '1h 2min'],
		[125, '2min 5s'],
		[42, '42s']
	])('%d s read %s', (s, t) => expect(durationText(s)).toBe(t));
	it('sizes and relative times', () => {
		expect([propertiesSize(1000), propertiesSize(2048), propertiesSize(3 * 1048576)]).toEqual(['1000 o', '2.0 Ko', '3.00 Mo']);
		expect([versionsSize(10), versionsSize(1536), versionsSize(2 * 1048576)]).toEqual(['10 B', '1.5 KB', '2.0 MB']);
		const now = new Date(2026, 5, 10, 12, 0);
		expect(formatRelativeTime(new Date(2026, 5, 10, 11, 59, 30), now).relative).toBe("à l'instant");
		expect(formatRelativeTime(new Date(2026, 5, 9, 8, 5), now).relative).toBe('hier 08:05');
	});
});

describe('home actions', () => {
	function services(over: Partial<HomeServices> = {}) {
		const notices: [string, string][] = [];
		const tracked: [string, Record<string, unknown>][] = [];
		const docs: Record<string, ProjectDocument> = {};
		const stored: Record<string, Series> = {};
		const seriesOf: Record<string, string | null> = {};
		const s: HomeServices = {
			db: {
				getAllProjects: async () => [],
				getProjectById: async () => null,
				setProjectSeries: async (id, sid) => void (seriesOf[id] = sid)
			},
			files: {
				loadProjectFromFile: async (p) => structuredClone(docs[p]),
				saveProjectToAbsolutePath: async (p, d) => void (docs[p] = structuredClone(d)),
				absolutePathExists: async (p) => p in docs
			},
			series: {
				list: async () => Object.values(stored),
				read: async (id) => stored[id] ?? null,
				write: async (x) => (stored[x.id] = x),
				create: async (name) => (stored.created = { id: 'created', name, version: '1.0.0', createdAt: '', updatedAt: '', roles: [], customSigns: [] }),
				remove: async (id) => void delete stored[id]
			},
			notice: (m, k) => void notices.push([m, k]),
			track: (n, p) => void tracked.push([n, p]),
			duplicate: async () => ({ project: { id: 'copy', name: 'Projet a (copie)' }, assetsCopied: false }),
			exportArchive: async () => {},
			invoke: async () => null as never,
			...over
		};
		return { s, notices, tracked, docs, stored, seriesOf };
	}

	it('a status change shows at once and is reverted with a notice when it fails', async () => {
		const { s, notices } = services();
		homePortsTesting.setPorts({ editor: { setProjectStatus: () => Promise.reject(new Error('disque')) } });
		const c = new HomeController(s, [row('a', { status: 'doublage' })]);
		const pending = c.changeStatus(c.rows()[0], 'termine');
		expect(c.rows()[0].status).toBe('termine');
		await pending;
		expect(c.rows()[0].status).toBe('doublage');
		expect(notices).toEqual([['Impossible de changer le statut du projet.', 'error']]);
	});

	it('a project attached to an empty series gives it its roles; the next one merges by name', async () => {
		const { s, docs, stored, seriesOf } = services();
		stored.s1 = { id: 's1', name: 'S', version: '1.0.0', createdAt: '', updatedAt: '', roles: [], customSigns: [] };
		const doc = (id: string, roleId: string) =>
			({
				metadata: { id, name: id },
				roles: [{ id: roleId, name: id === 'a' ? 'Marie' : ' marie ', color: '', font: '', isVisible: true, sortOrder: 0 }],
				phrases: [{ id: 'x', roleId }],
				timeline: { tracks: [] },
				loops: [],
				customSigns: [],
				export: {}
			}) as unknown as ProjectDocument;
		docs['/p/a.rezeru'] = doc('a', 'ra');
		docs['/p/b.rezeru'] = doc('b', 'rb');
		docs['/app/b.rezeru'] = doc('b', 'rb');
		const c = new HomeController(s, [row('a'), row('b')]);
		expect(await c.attachProjectToSeries(c.rows()[0], 's1')).toBe(true);
		expect(stored.s1.roles.map((r) => r.id)).toEqual(['ra']);
		expect(await c.attachProjectToSeries(c.rows()[1], 's1')).toBe(true);
		for (const path of ['/p/b.rezeru', '/app/b.rezeru']) {
			expect(docs[path].phrases[0].roleId).toBe('ra');
			expect(docs[path].metadata.seriesId).toBe('s1');
		}
		expect(seriesOf).toEqual({ a: 's1', b: 's1' });
		expect(c.rows().map((r) => r.seriesId)).toEqual(['s1', 's1']);
	});

	it('dropping three local projects and one cloud project attaches three and reports the cloud one', async () => {
		const { s, notices } = services();
		const c = new HomeController(s, [row('a'), row('b'), row('c'), row('cl', { isCloud: true })]);
		const attached: string[] = [];
		c.attachProjectToSeries = async (r) => (attached.push(r.id), true);
		await c.attachProjectsToSeries(['a', 'b', 'c', 'cl'], 's1');
		expect(attached).toEqual(['a', 'b', 'c']);
		expect(notices).toEqual([['1 projet cloud ignoré : un projet cloud ne se rattache pas à une série.', 'info']]);
	});

	it('twelve dropped projects show the progress text for each', async () => {
		const { s } = services();
		const ids = Array.from({ length: 12 }, (_, i) => `p${i}`);
		const c = new HomeController(s, ids.map((id) => row(id)));
		const texts: string[] = [];
		c.attachProjectToSeries = async () => (texts.push(get(c.busy).text), true);
		await c.attachProjectsToSeries(ids, 's1');
		expect(texts[0]).toBe('Rattachement 1/12…');
		expect(texts[11]).toBe('Rattachement 12/12…');
		expect(get(c.busy).active).toBe(false);
	});

	it.each([
		{ fail: [], notice: ['2 archives exportées.', 'info'] },
		{ fail: ['a'], notice: ['1 archive(s) exportée(s), 1 en échec.', 'warn'] },
		{ fail: ['a', 'b'], notice: ['0 archive(s) exportée(s), 2 en échec.', 'error'] }
	])('bulk export with failures $fail', async ({ fail, notice }) => {
		const paths: string[] = [];
		const { s, notices } = services({
			exportArchive: async (a) => {
				paths.push(a.archivePath);
				if (fail.includes(a.projectId)) throw new Error('x');
			}
		});
		const c = new HomeController(s, [row('a', { name: 'A/B' }), row('b', { name: 'a/b' })]);
		await c.bulkExport(new Set(['a', 'b']), '/out');
		expect(paths).toEqual(['/out/A_B.zododaraz', '/out/a_b-b.zododaraz']);
		expect(notices).toEqual([notice]);
	});

	it('a duplication whose assets could not be copied warns and puts the copy first', async () => {
		const { s, notices, docs } = services();
		docs['/p/a.rezeru'] = { metadata: { id: 'a', name: 'Projet a' } } as unknown as ProjectDocument;
		const c = new HomeController(s, [row('a')]);
		await c.duplicateFromHome(c.rows()[0]);
		expect(c.rows()[0].id).toBe('copy');
		expect(notices[0][1]).toBe('warn');
	});
});
