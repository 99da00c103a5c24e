import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { testing as accessTesting } from '../adaptation/access';
import { makeDoc, phrase } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import type { ProjectRecord } from '../state/projectsDatabase';
import { testing as cloudClientTesting } from './cloudClient';
import * as sync from './cloudSync';

type Row = ProjectRecord;

let rows: Map<string, Row>;
let cached: ProjectRecord[];
let storage: Map<string, string>;
let email: string;
let now: number;
let files: Map<string, ProjectDocument>;
let live: Set<string>;
let requests: { method: string; url: string; headers: Record<string, string>; body?: string }[];
let route: (method: string, path: string, body: unknown) => { status: number; body?: unknown } | Promise<{ status: number; body?: unknown }>;
let thumbnailsDeleted: string[];

function row(id: string, extra: Partial<Row> = {}): Row {
	return {
		id,
		name: id,
		path: '',
		lastOpened: new Date(0),
		kind: 'full',
		isCloud: false,
		createdAt: new Date(0),
		updatedAt: new Date(0),
		...extra
	};
}

function installDeps(): void {
	sync.testing.setDeps({
		db: {
			getCloudProjects: async () => [...rows.values()].filter((r) => r.isCloud),
			getProjectById: async (id) => rows.get(id) ?? null,
			createProject: async (r) => {
				rows.set(r.id, row(r.id, { name: r.name, path: r.path, appDataPath: r.appDataPath ?? r.path, lastOpened: r.lastOpened }));
			},
			updateProject: async (id, changes) => {
				rows.set(id, { ...rows.get(id)!, ...changes });
			},
			markProjectCloud: async (id, c) => {
				rows.set(id, { ...rows.get(id)!, isCloud: true, ownerId: c.ownerId, cloudVersion: c.version, syncRole: c.role, mirrorAccount: c.mirrorAccount ?? undefined, lastSyncedAt: new Date(now).toISOString() });
			},
			updateCloudVersion: async (id, version, syncedAt) => {
				rows.set(id, { ...rows.get(id)!, cloudVersion: version, lastSyncedAt: syncedAt });
			},
			clearCloud: async (id) => {
				const { ownerId: _o, cloudVersion: _v, syncRole: _s, mirrorAccount: _m, lastSyncedAt: _l, ...rest } = rows.get(id)!;
				rows.set(id, { ...rest, isCloud: false });
			},
			deleteProject: async (id) => rows.delete(id),
			setProjectSeries: async () => {}
		},
		cachedProjects: { get: () => cached, set: (next) => (cached = next) },
		userEmail: () => email,
		storage: { get: (k) => storage.get(k) ?? null, set: (k, v) => void storage.set(k, v) },
		createProjectFileFromData: async (_name, id, doc) => {
			files.set(`/data/projects/${id}.rezeru`, doc);
			return `/data/projects/${id}.rezeru`;
		},
		readWorkingCopy: async (path) => files.get(path) ?? null,
		deleteThumbnail: async (id) => void thumbnailsDeleted.push(id),
		appDataDir: async () => '/data',
		disarmSeriesSync: () => {},
		kickCloudMedia: () => {},
		forgetMembers: () => {},
		clearMembers: () => {},
		liveSessionFor: (id) => live.has(id),
		now: () => now
	});
	cloudClientTesting.setDeps({
		fetch: async (url, init) => {
			requests.push({ url, ...init });
			const path = url.replace('https://cloud.test', '');
			const answer = await route(init.method, path, init.body ? JSON.parse(init.body) : undefined);
			return new Response(answer.body === undefined ? '' : JSON.stringify(answer.body), { status: answer.status });
		},
		tokenStrict: async () => 'tok',
		tokenLenient: async () => 'tok',
		baseUrl: () => 'https://cloud.test',
		now: () => new Date(now)
	});
}

beforeEach(() => {
	sync.testing.reset();
	accessTesting.forgetMultilingual();
	rows = new Map();
	cached = [];
	storage = new Map();
	email = 'moi@studio.fr';
	now = Date.parse('2026-12-17T10:00:00.000Z');
	files = new Map();
	live = new Set();
	requests = [];
	thumbnailsDeleted = [];
	route = () => ({ status: 200, body: {} });
	installDeps();
});
afterEach(() => {
	vi.useRealTimers();
	sync.testing.reset();
});

describe('list mirror', () => {
	it('demotes or purges rows the service dropped, only for this account', async () => {
		storage.set(sync.MIRROR_ACCOUNT_KEY, 'moi@studio.fr');
		rows.set('kept', row('kept', { isCloud: true, syncRole: 'editor', mirrorAccount: 'moi@studio.fr', name: 'Ancien' }));
		rows.set('other', row('other', { isCloud: true, mirrorAccount: 'autre@studio.fr' }));
		rows.set('withFile', row('withFile', { isCloud: true, mirrorAccount: 'moi@studio.fr', path: '/p/f.rezeru' }));
		rows.set('noFile', row('noFile', { isCloud: true, mirrorAccount: '' }));
		cached = [rows.get('noFile')!, rows.get('other')!];
		route = () => ({ status: 200, body: { projects: [{ id: 'kept', name: 'Projet', role: 'editor' }, { id: 'new', name: 'Nouveau', updatedAt: '2026-12-01T00:00:00.000Z' }] } });
		await sync.refreshCloudList();
		expect(rows.get('kept')!.name).toBe('Ancien');
		expect(rows.get('new')).toMatchObject({ isCloud: true, mirrorAccount: 'moi@studio.fr', name: 'Nouveau' });
		expect(rows.get('other')!.isCloud).toBe(true);
		expect(rows.get('withFile')!.isCloud).toBe(false);
		expect(rows.has('noFile')).toBe(false);
		expect(thumbnailsDeleted).toEqual(['noFile']);
		expect(cached.map((r) => r.id).sort()).toEqual(['kept', 'new', 'other'].sort());
		expect(sync.isCloud('withFile')).toBe(false);
		expect(get(sync.cloudListRevision).n).toBe(1);
	});

	it('counts rows without a mirror account as this one only after it refreshed on this machine', async () => {
		rows.set('orphan', row('orphan', { isCloud: true }));
		route = () => ({ status: 200, body: { projects: [] } });
		await sync.refreshCloudList();
		expect(rows.has('orphan')).toBe(true);
		await sync.refreshCloudList();
		expect(rows.has('orphan')).toBe(false);
	});

	it('stops before its next write when the account signs out meanwhile', async () => {
		let release!: () => void;
		route = () => new Promise((resolve) => (release = () => resolve({ status: 200, body: { projects: [{ id: 'x', name: 'X' }] } })));
		const run = sync.refreshCloudList();
		expect(sync.refreshCloudList()).toBe(run);
		await vi.waitFor(() => expect(release).toBeTypeOf('function'));
		sync.resetCloudAccountState();
		release();
		await run;
		expect(rows.has('x')).toBe(false);
	});

	it('marks the service unreachable when the list fails', async () => {
		route = () => ({ status: 500 });
		await sync.refreshCloudList();
		expect(get(sync.cloudSync).cloudReachable).toBe(false);
	});
});

describe('pushes', () => {
	function cloudDoc(id = 'p1'): ProjectDocument {
		rows.set(id, row(id, { isCloud: true, cloudVersion: 3, syncRole: 'owner', path: `/p/${id}` }));
		sync.markCloud(id, 'owner');
		return makeDoc({ id });
	}

	it('pushes two automatic saves inside 15 s once now and once at the window end, with the latest document', async () => {
		vi.useFakeTimers({ now });
		const doc = cloudDoc();
		const puts: unknown[] = [];
		route = (method, _path, body) => {
			if (method === 'PUT') puts.push(body);
			return { status: 200, body: { version: 3 + puts.length } };
		};
		await sync.pushCloudDocument(doc, { force: false });
		now += 5_000;
		await sync.pushCloudDocument({ ...doc, metadata: { ...doc.metadata, name: 'Deuxième' } }, { force: false });
		now += 1_000;
		const third = { ...doc, metadata: { ...doc.metadata, name: 'Troisième' } };
		await sync.pushCloudDocument(third, { force: false });
		expect(puts).toHaveLength(1);
		expect(sync.hasDeferredPush('p1')).toBe(true);
		now += 9_000;
		await vi.advanceTimersByTimeAsync(10_000);
		expect(puts).toHaveLength(2);
		expect((puts[1] as { name: string }).name).toBe('Troisième');
		expect(requests[1].headers['If-Match']).toBe('4');
		expect(sync.getStatus('p1')).toBe('synced');
		await sync.pushCloudDocument(doc, { force: true });
		expect(puts).toHaveLength(3);
	});

	it('turns a 409 into the conflict and a transport failure into offline', async () => {
		const doc = cloudDoc();
		route = () => ({ status: 409, body: { detail: { serverVersion: 8 } } });
		await sync.pushCloudDocument(doc, { force: true });
		expect(sync.getStatus('p1')).toBe('conflict');
		expect(sync.conflictShownFor('p1')).toBe(true);
		expect(get(sync.cloudSync).conflict.serverVersion).toBe(8);
		route = () => {
			throw new TypeError('réseau');
		};
		await sync.pushCloudDocument(doc, { force: true });
		expect(sync.getStatus('p1')).toBe('offline');
		expect(get(sync.cloudSync).cloudReachable).toBe(false);
	});

	it('sends only the private fields while the room session is live, and nothing for a viewer', async () => {
		const doc = cloudDoc();
		live.add('p1');
		await sync.pushCloudDocument(doc, { force: true });
		expect(requests.map((r) => `${r.method} ${r.url}`)).toEqual(['PUT https://cloud.test/api/v1/projects/p1/private']);
		await sync.pushCloudDocument(doc, { force: true });
		expect(requests).toHaveLength(1);
		live.clear();
		sync.setCollabRole('viewer', true);
		await sync.pushCloudDocument(doc, { force: true });
		expect(requests).toHaveLength(1);
	});

	it('debounces private pushes and skips an unchanged fingerprint', async () => {
		vi.useFakeTimers({ now });
		const doc = cloudDoc();
		sync.schedulePrivateSync(doc);
		sync.schedulePrivateSync({ ...doc, phrases: [phrase({ startTime: 1, endTime: 2 })] });
		await vi.advanceTimersByTimeAsync(1_500);
		expect(requests).toHaveLength(1);
		sync.schedulePrivateSync({ ...doc, phrases: [] });
		await vi.advanceTimersByTimeAsync(2_000);
		expect(requests).toHaveLength(1);
		route = () => ({ status: 500 });
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const changed = { ...doc, export: { ...doc.export, outputFilename: 'autre.mp4' } };
		expect(await sync.pushPrivateNow(changed)).toBe(false);
		expect(warn.mock.calls[0][0]).toContain('[cloud-private-sync]');
		warn.mockRestore();
	});
});

describe('opening a cloud project', () => {
	function serverDoc(text: string): ProjectDocument {
		return makeDoc({ id: 'c1', phrases: [phrase({ id: 'ph', startTime: 1, endTime: 2, text })] });
	}

	function setUp(workingText: string, workingUpdatedAt: string, role = 'owner') {
		const working = serverDoc(workingText);
		working.metadata.updatedAt = workingUpdatedAt;
		files.set('/data/projects/c1.rezeru', working);
		rows.set('c1', row('c1', { isCloud: true, cloudVersion: 5, syncRole: role as 'owner', appDataPath: '/data/projects/c1.rezeru', path: '/data/projects/c1.rezeru', lastSyncedAt: '2026-12-17T09:00:00.000Z' }));
		const puts: { headers: Record<string, string> }[] = [];
		route = (method) => {
			if (method === 'GET') return { status: 200, body: { id: 'c1', role, version: 5, document: serverDoc('serveur') } };
			puts.push(requests[requests.length - 1]);
			return { status: 200, body: { version: 6 } };
		};
		return puts;
	}

	it('pushes a working copy edited after the last sync instead of overwriting it', async () => {
		const puts = setUp('hors ligne', '2026-12-17T09:30:00.000Z');
		const doc = await sync.downloadCloudProject('c1');
		expect(doc.phrases[0].text).toBe('hors ligne');
		expect(puts).toHaveLength(1);
		expect(puts[0].headers['If-Match']).toBe('5');
		expect(files.get('/data/projects/c1.rezeru')!.phrases[0].text).toBe('hors ligne');
		expect(rows.get('c1')!.cloudVersion).toBe(6);
	});

	it('opens the conflict on the working copy when the service moved on', async () => {
		setUp('hors ligne', '2026-12-17T09:30:00.000Z');
		const get0 = route;
		route = (method, path, body) => (method === 'PUT' ? { status: 409, body: { detail: { serverVersion: 7 } } } : get0(method, path, body));
		const doc = await sync.downloadCloudProject('c1');
		expect(doc.phrases[0].text).toBe('hors ligne');
		expect(sync.conflictShownFor('c1')).toBe(true);
	});

	it('downloads as usual when the working copy is older than the sync, or for a viewer', async () => {
		for (const [updatedAt, role] of [['2026-12-17T08:00:00.000Z', 'owner'], ['2026-12-17T09:30:00.000Z', 'viewer']]) {
			const puts = setUp('vieux', updatedAt, role);
			const doc = await sync.downloadCloudProject('c1');
			expect(doc.phrases[0].text, `${updatedAt} ${role}`).toBe('serveur');
			expect(puts).toHaveLength(0);
		}
	});
});

describe('read-only state', () => {
	it('takes the first reason that applies', () => {
		const cases: [import('./cloudClient').CloudRole | null, boolean, sync.RoomStatus, boolean, sync.ReadOnlyReason | null][] = [
			['viewer', false, 'idle', false, 'viewer'],
			['editor', true, 'offline', true, 'adaptation-server'],
			['editor', true, 'offline', false, 'offline'],
			['editor', false, 'offline', false, null],
			['owner', true, 'reconnecting', false, null]
		];
		for (const [role, cloud, room, multilingual, reason] of cases) {
			sync.resetReadOnlyState();
			sync.setCollabRole(role, cloud);
			sync.setReadOnlyRoomStatus(room);
			sync.setMultilingual(multilingual);
			expect(get(sync.readOnlyState).reason).toBe(reason);
			expect(get(sync.readOnlyState).readOnly).toBe(reason !== null);
		}
	});
});
