import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { MemoryFs } from '../testing/memoryFs';
import type { ProjectDocument, Role } from '../document/types';
import { applySeriesToProject, mergeProjectIntoSeries, mergeSeriesIntoProject, remapProjectIds, seriesFromProject, type Series } from './index';
import { SeriesService } from './seriesService';
import {
	attachSeriesOnOpen,
	disarmSeriesSync,
	testing as seriesSyncTesting,
	seriesSyncState
} from './seriesSync';

const role = (id: string, name: string, extra: Partial<Role> = {}): Role => ({
	id,
	name,
	color: '#fff',
	font: 'Inter',
	isVisible: true,
	sortOrder: 0,
	...extra
});

function project(): ProjectDocument {
	return {
		metadata: { id: 'p1', name: 'Ep', seriesId: 'stale' },
		timeline: { tracks: [{ id: 0, name: 'A', height: 80, isVisible: true, isLocked: false, roleId: 'local-hero' }], startTimecodeOffset: 3600 },
		phrases: [
			{ id: 'ph1', roleId: 'local-hero' },
			{ id: 'ph2', roleId: 'extra' }
		],
		roles: [role('local-hero', '  HÉROS '), role('extra', 'Figurant', { categoryId: 'cat-x' }), role('unused', 'Inutile')],
		roleCategories: [{ id: 'cat-x', name: 'Foule', sortOrder: 0 }],
		loops: [{ id: 'l1', roleIds: ['local-hero', 'extra'] }],
		customSigns: [{ code: 'R', label: 'Rire' }],
		export: { cues: {}, forceBoldAll: true },
		audio: { stems: [] }
	} as unknown as ProjectDocument;
}

function series(extra: Partial<Series> = {}): Series {
	return {
		version: '1.0.0',
		id: 's1',
		name: 'Série',
		createdAt: '2026-01-01T00:00:00.000Z',
		updatedAt: '2026-01-01T00:00:00.000Z',
		roles: [role('s-hero', 'héros', { performer: undefined })],
		customSigns: [{ code: 'R', label: 'Rire' }],
		keepMe: 42,
		...extra
	};
}

describe('series operations', () => {
	it('merging a series into an episode keeps the roles its phrases use after the series roles', () => {
		const doc = project();
		const r = mergeSeriesIntoProject(doc, series());
		expect(doc.roles.map((x) => x.id)).toEqual(['s-hero', 'local-hero', 'extra']);
		expect(r).toEqual({ changed: true, retainedRoleIds: ['local-hero', 'extra'], retainedCategoryIds: ['cat-x'] });
		expect(doc.roleCategories?.map((c) => c.id)).toEqual(['cat-x']);
	});

	it('joining a series with roles merges by normalised name and rewrites phrases, tracks and loops', () => {
		const doc = project();
		doc.roles[0].performer = 'Alice';
		const merged = mergeProjectIntoSeries(series({ roleCategories: [{ id: 'cat-s', name: 'foule', sortOrder: 0 }] }), doc);
		expect(merged.roleIdRemap).toEqual({ 'local-hero': 's-hero' });
		expect(merged.categoryIdRemap).toEqual({ 'cat-x': 'cat-s' });
		expect(merged.series.roles.find((r) => r.id === 's-hero')?.performer).toBe('Alice');
		expect(merged.series.roles.find((r) => r.id === 'extra')?.categoryId).toBe('cat-s');
		expect(merged.series.customSigns).toHaveLength(1);
		expect(remapProjectIds(doc, merged.roleIdRemap, merged.categoryIdRemap)).toBe(true);
		expect(doc.phrases.map((p) => p.roleId)).toEqual(['s-hero', 'extra']);
		expect(doc.timeline.tracks[0].roleId).toBe('s-hero');
		expect(doc.loops[0].roleIds).toEqual(['s-hero', 'extra']);
		expect(doc.roles.map((r) => [r.id, r.categoryId])).toEqual([
			['extra', 'cat-s'],
			['unused', undefined]
		]);
		expect(remapProjectIds(doc, {}, {})).toBe(false);
	});

	it('an empty series adopts the project; a new episode of a three-track template gets ids 0, 1, 2', () => {
		const grown = seriesFromProject(series({ roles: [] }), project());
		expect(grown.roles).toHaveLength(3);
		expect(grown.trackTemplate).toEqual([{ name: 'A', height: 80, roleId: 'local-hero' }]);
		expect(grown.defaults).toEqual({ startTimecodeOffset: 3600, forceBoldAll: true });
		expect(grown.keepMe).toBe(42);
		const doc = project();
		applySeriesToProject(doc, { ...grown, trackTemplate: [{ name: 'V1', height: 60 }, { name: 'V2', height: 60, color: '#f00', colorIsCustom: true }, { name: 'V3', height: 90 }] });
		expect(doc.timeline.tracks.map((t) => [t.id, t.name, t.isVisible, t.isLocked])).toEqual([
			[0, 'V1', true, false],
			[1, 'V2', true, false],
			[2, 'V3', true, false]
		]);
		expect(doc.timeline.tracks[1]).toMatchObject({ color: '#f00', colorIsCustom: true });
		expect(doc.metadata.seriesId).toBe('s1');
	});
});

describe('series service', () => {
	it('lists valid series by name, skipping other files, invalid objects and ids that cannot name a file', async () => {
		const fs = new MemoryFs(['/data/series']);
		const service = new SeriesService({ fs, appDataDir: async () => '/data', now: () => new Date(0), newId: () => 'new-id' });
		fs.put('/data/series/a.json', JSON.stringify(series({ id: 'a', name: 'Zèbre' })));
		fs.put('/data/series/b.json', JSON.stringify(series({ id: 'b', name: 'Étoile' })));
		fs.put('/data/series/c.json', JSON.stringify({ id: 'c', name: 'x', version: '1.0.0', roles: 'no' }));
		fs.put('/data/series/d.json', '{broken');
		fs.put('/data/series/e.json', JSON.stringify(series({ id: '../evil', name: 'Evil' })));
		fs.put('/data/series/notes.txt', 'hello');
		expect((await service.list()).map((s) => s.name)).toEqual(['Étoile', 'Zèbre']);
		expect(await service.read('../evil')).toBeNull();
		const created = await service.create('  Nouvelle  ');
		expect(JSON.parse(fs.text('/data/series/new-id.json')!)).toMatchObject({ name: 'Nouvelle', version: '1.0.0', roles: [], customSigns: [] });
		expect(fs.text('/data/series/new-id.json')).toContain('\n  "version"');
		expect(created.roleCategories).toBeUndefined();
		await expect(service.write(series({ id: 'a/b' }))).rejects.toThrow();
	});
});

describe('episode sync', () => {
	const current = writable<ProjectDocument | null>(null);
	const roles = writable<Role[]>([]);
	const signs = writable<ProjectDocument['customSigns']>([]);
	const categories = writable<NonNullable<ProjectDocument['roleCategories']>>([]);
	let writes: Series[];
	let stored: Series | null;

	function show(doc: ProjectDocument) {
		current.set(doc);
		roles.set(doc.roles);
		signs.set(doc.customSigns);
		categories.set(doc.roleCategories ?? []);
	}
	function editRoles(fn: (doc: ProjectDocument) => void) {
		const doc = structuredClone(get(current)!);
		fn(doc);
		show(doc);
	}

	beforeEach(() => {
		vi.useFakeTimers();
		seriesSyncTesting.reset();
		writes = [];
		stored = series();
		current.set(null);
		seriesSyncTesting.setDeps({
			readRow: async () => ({ seriesId: 's1', isCloud: false }),
			readSeries: async () => stored,
			writeSeries: async (s) => {
				writes.push(s);
				return s;
			},
			isCloudProject: () => false,
			current,
			roles,
			customSigns: signs,
			roleCategories: categories
		});
	});
	afterEach(() => vi.useRealTimers());

	it('writes once 800 ms after the last change, never the retained role, and nothing when the lists come back', async () => {
		const doc = project();
		await attachSeriesOnOpen('p1', doc);
		expect(get(seriesSyncState)).toEqual({ seriesId: 's1', seriesName: 'Série', missing: false, retainedRoleIds: ['local-hero', 'extra'] });
		show(doc);
		editRoles((d) => (d.roles[0].name = 'Héros 1'));
		await vi.advanceTimersByTimeAsync(500);
		editRoles((d) => (d.roles[0].name = 'Héros 2'));
		await vi.advanceTimersByTimeAsync(799);
		expect(writes).toHaveLength(0);
		await vi.advanceTimersByTimeAsync(1);
		expect(writes).toHaveLength(1);
		expect(writes[0].roles.map((r) => [r.id, r.name])).toEqual([['s-hero', 'Héros 2']]);
		expect(writes[0].roleCategories).toEqual([]);
		expect(writes[0].keepMe).toBe(42);
		// A change undone before the delay writes nothing.
		editRoles((d) => (d.roles[0].name = 'Autre'));
		editRoles((d) => (d.roles[0].name = 'Héros 2'));
		await vi.advanceTimersByTimeAsync(1000);
		expect(writes).toHaveLength(1);
		// Leaving through the home page flushes a pending write at once.
		editRoles((d) => d.roles.reverse());
		disarmSeriesSync();
		await vi.advanceTimersByTimeAsync(0);
		expect(writes).toHaveLength(2);
		expect(get(seriesSyncState).seriesId).toBeNull();
	});

	it.each([
		{ name: 'a row without series drops the stale member', row: { seriesId: null }, seriesId: undefined, state: null, missing: false },
		{ name: 'an id that cannot name a file reads as no series', row: { seriesId: '../x' }, seriesId: undefined, state: null, missing: false },
		{ name: 'a missing series file is flagged and nothing is synced', row: { seriesId: 'gone' }, seriesId: 'gone', state: 'gone', missing: true },
		{ name: 'a cloud project never syncs', row: { seriesId: 's1', isCloud: true }, seriesId: 'stale', state: null, missing: false }
	])('$name', async ({ row, seriesId, state, missing }) => {
		seriesSyncTesting.setDeps({ readRow: async () => row, readSeries: async (id) => (id === 's1' ? stored : null) });
		const doc = project();
		await attachSeriesOnOpen('p1', doc);
		expect(doc.metadata.seriesId).toBe(seriesId);
		expect(get(seriesSyncState)).toMatchObject({ seriesId: state, missing });
	});

	it('an older attach that answers late does not arm', async () => {
		let release!: () => void;
		seriesSyncTesting.setDeps({
			readRow: (id) => (id === 'slow' ? new Promise((r) => (release = () => r({ seriesId: 's1' }))) : Promise.resolve({ seriesId: null }))
		});
		const slowDoc = project();
		const slow = attachSeriesOnOpen('slow', slowDoc);
		await attachSeriesOnOpen('p1', project());
		release();
		await slow;
		expect(slowDoc.roles.map((r) => r.id)).toEqual(['local-hero', 'extra', 'unused']);
		expect(get(seriesSyncState).seriesId).toBeNull();
	});
});
