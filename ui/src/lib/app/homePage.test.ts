import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc, role } from '../document/fixtures/builders';
import { currentProject, loadProject } from '../state/project';
import { updateProjectMetadata } from '../state/projectSettingsOps';
import { DATA, registerProject, setUpHarness, tearDownHarness, type Harness } from '../editor/testHarness';
import { homePorts, testing as homePortsTesting } from '../home/ports';
import { testing as seriesSyncTesting, seriesSyncState } from '../home/seriesSync';
import type { Series } from '../home/seriesModel';
import { connectHomeModules } from './homePage';
import { requestVideoImport, videoImportRequest } from '../home/videoImportRequest';

let h: Harness;
const series: Series = {
	version: '1.0.0',
	id: 's1',
	name: 'Série',
	createdAt: '2026-01-01T00:00:00.000Z',
	updatedAt: '2026-01-01T00:00:00.000Z',
	roles: [role({ id: 's-hero', name: 'Héros' })],
	customSigns: []
};

beforeEach(() => {
	h = setUpHarness();
	homePortsTesting.reset();
	seriesSyncTesting.reset();
	connectHomeModules();
	seriesSyncTesting.setDeps({
		readRow: async (id) => h.rows.get(id) ?? null,
		readSeries: async (id) => (id === 's1' ? series : null),
		isCloudProject: () => false
	});
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
	seriesSyncTesting.reset();
	homePortsTesting.reset();
	tearDownHarness();
	vi.restoreAllMocks();
});

describe("the home's project actions reach the editor's library", () => {
	it('renames both files and the row, and a removal keeps the user file', async () => {
		const { row, userPath, workingPath } = registerProject(h);
		await homePorts.editor.renameProject(row, 'Épisode 2');
		for (const path of [userPath, workingPath]) expect(JSON.parse(h.fs.text(path)!).metadata.name).toBe('Épisode 2');
		await homePorts.editor.setProjectStatus(h.rows.get('p1')!, 'done');
		expect(JSON.parse(h.fs.text(userPath)!).metadata.status).toBe('done');
		await homePorts.editor.deleteProjectCompletely(h.rows.get('p1')!);
		expect(h.fs.files.has(userPath)).toBe(true);
		expect(h.fs.files.has(workingPath)).toBe(false);
		expect(h.rows.has('p1')).toBe(false);
	});

	it('a save whose file dialog is cancelled fails instead of reading as saved', async () => {
		loadProject(makeDoc({ id: 'n1' }), { userPath: `${DATA}/projects/n1.rezeru`, workingCopyPath: `${DATA}/projects/n1.rezeru` });
		updateProjectMetadata({ description: 'x' });
		h.dialogPaths.push(null);
		await expect(homePorts.editor.saveProject()).rejects.toThrow("L'enregistrement a été annulé.");
	});
});

describe('opening from the home attaches the series', () => {
	it.each([
		['a row of a known series takes its roles', 's1', ['s-hero'], 's1'],
		['a row without a series drops a stale series id', undefined, ['local'], undefined],
		['a row whose series id could not name a file reads as no series', '../s1', ['local'], undefined]
	])('%s', async (_name, seriesId, roleIds, docSeries) => {
		const doc = makeDoc({ id: 'p1', roles: [role({ id: 'local' })] });
		doc.metadata.seriesId = 'stale';
		const { row } = registerProject(h, { doc });
		h.rows.set('p1', { ...row, seriesId });
		await homePorts.editor.openProjectById('p1');
		const open = get(currentProject)!;
		expect(open.metadata.id).toBe('p1');
		expect(open.roles.map((r) => r.id)).toEqual(roleIds);
		expect(open.metadata.seriesId).toBe(docSeries);
		expect(get(seriesSyncState).seriesId ?? undefined).toBe(docSeries);
	});

	it("the loader's state reaches the home with the error's origin", async () => {
		registerProject(h, { id: 'bad' });
		h.fs.put('/user/bad.rezeru', '{ broken');
		h.fs.put(`${DATA}/projects/bad_working.rezeru`, '{ broken');
		await homePorts.editor.openProjectById('bad');
		expect(get(homePorts.editor.loadingState)).toMatchObject({ phase: 'error', projectId: 'bad', source: 'project-file' });
	});
});

describe('video import requests', () => {
	it('a newer request answers the older one "cancelled"; each answer goes to its own request', async () => {
		const first = requestVideoImport('p1', '/v/a.mp4');
		const second = requestVideoImport('p1', '/v/b.mp4');
		expect(await first).toBeNull();
		const shown = get(videoImportRequest)!;
		expect(shown.videoPath).toBe('/v/b.mp4');
		const answer = { path: '/v/b.mp4', clip: null, generateProxy: true };
		shown.settle(answer);
		shown.settle(null);
		expect(await second).toEqual(answer);
		expect(get(videoImportRequest)).toBeNull();
	});
});
