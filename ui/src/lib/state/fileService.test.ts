import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryFs } from '../testing/memoryFs';
import { buildProjectTemplate } from '../document/template';
import { FileService, backupTimeText, parseBackupName, sanitizeProjectFileName, workingCopyName } from './fileService';
import { cachedProjectIds, clearProjectCache, getCachedProject, prefetchProject, putCachedProject, setProjectCacheFs } from './projectCache';
import type { ProjectDocument } from '../document/types';

const DATA = '/data';
let fs: MemoryFs;
let rotation: number;
let clock: number;
let service: FileService;

beforeEach(() => {
	fs = new MemoryFs([`${DATA}/projects`, `${DATA}/backups`, '/docs']);
	rotation = 3;
	clock = Date.UTC(2025, 2, 1, 10, 20, 30, 123);
	service = new FileService({
		fs,
		appDataDir: async () => DATA,
		documentDir: async () => '/docs',
		desktopDir: async () => '/desk',
		saveDialog: async () => '/docs/chosen',
		storedUserName: async () => 'Alice',
		now: () => new Date(clock++),
		backupRotationCount: () => rotation,
		defaultProjectsDir: () => null
	});
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const doc = (name = 'Projet') => buildProjectTemplate(name, 'Alice');
const backupNames = (id: string) =>
	[...fs.files.keys()].filter((p) => p.startsWith(`${DATA}/backups/${id}/`)).map((p) => p.slice(p.lastIndexOf('/') + 1)).sort();

describe('names', () => {
	it.each([
		['Épisode 12 : final', 'projects/Episode_12_final_abcdefgh.rezeru'],
		['Épisode 12 – L’usine', 'projects/Episode_12_Lusine_abcdefgh.rezeru'],
		["Cœur de l'été, ça ira", 'projects/Coeur_de_lete_ca_ira_abcdefgh.rezeru'],
		['Œdipe ÆØ straße', 'projects/OEdipe_AEO_strasse_abcdefgh.rezeru'],
		['Сказка', 'projects/Nouveau_projet_abcdefgh.rezeru'],
		['?!:;', 'projects/Nouveau_projet_abcdefgh.rezeru']
	])('working copy of %s', (name, expected) => {
		expect(workingCopyName(name, 'abcdefghijkl')).toBe(expected);
	});

	it('backup names carry the time with "-" for ":" and "."', () => {
		expect(backupTimeText(new Date(Date.UTC(2025, 2, 1, 10, 20, 30, 123)))).toBe('2025-03-01T10-20-30-123Z');
		expect(parseBackupName('2025-03-01T10-20-30-123Z-4.rezeru')?.toISOString()).toBe('2025-03-01T10:20:30.123Z');
		expect(parseBackupName('2025-03-01.rezeru')).toBeNull();
		expect(parseBackupName('notes.txt')).toBeNull();
		expect(sanitizeProjectFileName('  a   b ')).toBe('a_b');
	});
});

describe('long project names', () => {
	// A document named with 300 characters still gets files the system accepts: each name is
	// cut to one component of at most 255 bytes, its id and extension kept.
	const long = 'Le très long titre '.repeat(16);
	const component = (path: string) => path.slice(path.lastIndexOf('/') + 1);
	const bytes = (text: string) => new TextEncoder().encode(text).length;

	it('the working copy and the proposed user file fit in one component', async () => {
		const working = component(workingCopyName(long, 'abcdefghijkl'));
		expect(working.endsWith('_abcdefgh.rezeru')).toBe(true);
		expect(bytes(working)).toBeLessThanOrEqual(255);
		expect(bytes(working)).toBeGreaterThan(240);
		const proposed = component(await service.suggestProjectFilePath(long));
		expect(proposed.endsWith('.rezeru')).toBe(true);
		expect(bytes(proposed)).toBeLessThanOrEqual(255);
	});

	it('a document with that name gets its working copy written', async () => {
		const path = await service.createProjectFileFromData(long, 'abcdefgh-1234', doc(long));
		expect(bytes(component(path))).toBeLessThanOrEqual(255);
		expect(JSON.parse(fs.text(path)!).metadata.name).toBe(long);
	});
});

describe('the default projects folder', () => {
	it('is made when the account has none yet', async () => {
		fs.dirs.delete('/docs');
		expect(await service.prepareDefaultProjectsFolder()).toEqual({ dir: '/docs', error: null });
		expect(fs.dirs.has('/docs')).toBe(true);
		const { userPath } = await service.createProjectFiles('Pilote', 'abcdefgh-1', doc('Pilote'), await service.suggestProjectFilePath('Pilote'));
		expect(fs.text(userPath)).toBeDefined();
	});

	it('is left alone when it exists', async () => {
		expect(await service.prepareDefaultProjectsFolder()).toEqual({ dir: '/docs', error: null });
		expect(fs.calls.filter((c) => c.op === 'mkdir')).toEqual([]);
	});

	it('that cannot be made gives the dialog a French line naming it', async () => {
		fs.dirs.delete('/docs');
		fs.hook = (op) => {
			if (op === 'mkdir') throw 'failed to create folder "/docs": Permission denied (os error 13)';
		};
		const r = await service.prepareDefaultProjectsFolder();
		expect(r.error).toBe("Le dossier « /docs » n'existe pas et n'a pas pu être créé. Choisissez un autre emplacement.");
	});
});

describe('files', () => {
	it('creates the working copy with the id and path in the document, the author from the vault', async () => {
		const path = await service.createProjectFile('Épisode 12 : final', 'abcdefgh-1234');
		expect(path).toBe(`${DATA}/projects/Episode_12_final_abcdefgh.rezeru`);
		const written = JSON.parse(fs.text(path)!);
		expect(written.metadata).toMatchObject({ id: 'abcdefgh-1234', appDataPath: path });
		expect(JSON.stringify(written)).toContain('Alice');
	});

	it('keeps the name of a working copy made before accents were transliterated', async () => {
		fs.put(`${DATA}/projects/pisode_12_final_abcdefgh.rezeru`, '{}');
		const kept = await service.createProjectFileFromData('Épisode 12 : final', 'abcdefgh-1234', doc('Épisode 12 : final'));
		expect(kept).toBe(`${DATA}/projects/pisode_12_final_abcdefgh.rezeru`);
		const fresh = await service.createProjectFileFromData('Épisode 13', 'bcdefghi-1234', doc('Épisode 13'));
		expect(fresh).toBe(`${DATA}/projects/Episode_13_bcdefghi.rezeru`);
		expect(await service.suggestProjectFilePath('Épisode 12 – L’usine')).toBe('/docs/Episode_12_Lusine.rezeru');
	});

	it('saveProjectWithDialog writes to the chosen path even without the extension', async () => {
		expect(await service.saveProjectWithDialog(doc())).toBe('/docs/chosen');
		expect(fs.text('/docs/chosen')).toBeDefined();
	});

	it.each<[string, (s: FileService) => Promise<unknown>, string]>([
		['createProjectFile', (s) => s.createProjectFile('P', 'id-1'), 'Impossible de créer le fichier de projet'],
		['createProjectFileFromData', (s) => s.createProjectFileFromData('P', 'id-1', doc()), 'Impossible de créer le fichier de projet'],
		['createProjectFiles', (s) => s.createProjectFiles('P', 'id-1', doc(), '/docs/p'), 'Impossible de créer les fichiers du projet'],
		['saveProjectFile', (s) => s.saveProjectFile('/docs/p.rezeru', doc()), "Impossible d'enregistrer le fichier de projet"],
		['saveProjectToAbsolutePath', (s) => s.saveProjectToAbsolutePath('/docs/p.rezeru', doc()), "Impossible d'enregistrer le projet à cet emplacement"],
		['saveProjectWithDialog', (s) => s.saveProjectWithDialog(doc()), "Impossible d'enregistrer le projet"]
	])('a failed write in %s says so in French with its cause', async (_name, call, what) => {
		fs.hook = (op) => {
			if (op === 'writeText' || op === 'rename') throw new Error('No space left on device (os error 28)');
		};
		const failure = await call(service).catch((err: Error) => err);
		expect(failure).toBeInstanceOf(Error);
		expect((failure as Error).message).toBe(`${what} : No space left on device (os error 28)`);
		expect(((failure as Error).cause as Error).message).toBe('No space left on device (os error 28)');
	});

	it.each([
		['/none.rezeru', "Le fichier de projet n'existe pas : /none.rezeru"],
		['/bad.rezeru', "Le fichier de projet n'est pas un JSON valide"],
		['/odd.rezeru', 'Le fichier de projet a une structure invalide']
	])('reading %s fails with its message', async (path, message) => {
		fs.put('/bad.rezeru', '{nope');
		fs.put('/odd.rezeru', '{"metadata": 3}');
		await expect(service.loadProjectFromFile(path)).rejects.toThrow(`Erreur lors de la lecture du fichier de projet : ${message}`);
	});

	// The id names the project's folders: "A\u0000" would reach project A's takes, "." every project's.
	it.each(['A\u0000', '\u0000', '.', '..', 'a/b', 'a\\b', 'p1:', 'a\nb', '\u007f', '\u0085'])(
		'a document whose id is %j is refused on opening',
		async (id) => {
			const d = doc();
			d.metadata.id = id;
			fs.put('/crafted.rezeru', JSON.stringify(d));
			await expect(service.loadProjectFromFile('/crafted.rezeru')).rejects.toThrow(
				`Erreur lors de la lecture du fichier de projet : Identifiant de projet invalide dans le fichier : ${JSON.stringify(id)}`
			);
		}
	);

	it('a document with a plain id opens', async () => {
		const d = doc();
		d.metadata.id = 'épisode 12.v2';
		fs.put('/plain.rezeru', JSON.stringify(d));
		expect((await service.loadProjectFromFile('/plain.rezeru')).metadata.id).toBe('épisode 12.v2');
	});
});

describe('backups', () => {
	it('rotates to the count and leaves files that are not backups', async () => {
		fs.put(`${DATA}/backups/p1/notes.txt`, 'x');
		fs.put(`${DATA}/backups/p1/2025-01-01.rezeru`, 'x');
		for (let i = 0; i < 4; i++) await service.snapshotProject('p1', doc());
		expect(backupNames('p1')).toEqual([
			'2025-01-01.rezeru',
			'2025-03-01T10-20-30-124Z-2.rezeru',
			'2025-03-01T10-20-30-125Z-3.rezeru',
			'2025-03-01T10-20-30-126Z-4.rezeru',
			'notes.txt'
		]);
		rotation = 1;
		expect((await service.listSnapshots('p1')).length).toBe(3);
		await service.snapshotProject('p1', doc());
		expect(backupNames('p1')).toEqual(['2025-01-01.rezeru', '2025-03-01T10-20-30-127Z-5.rezeru', 'notes.txt']);
		await service.deleteAllSnapshots('p1');
		expect(backupNames('p1')).toEqual([]);
		expect(fs.dirs.has(`${DATA}/backups/p1`)).toBe(false);
	});

	it('lists newest first and summarises a corrupt backup with its real size', async () => {
		const d = doc('Série');
		d.timeline.totalDuration = 42;
		await service.snapshotProject('p2', d);
		fs.put(`${DATA}/backups/p2/2030-01-01T00-00-00-000Z-9.rezeru`, 'not json');
		const list = await service.listSnapshots('p2');
		expect(list[0].path.endsWith('2030-01-01T00-00-00-000Z-9.rezeru')).toBe(true);
		expect(await service.readSnapshotSummary(list[0].path)).toMatchObject({ corrupted: true, sizeBytes: 8, projectName: '' });
		expect(await service.readSnapshotSummary(list[1].path)).toMatchObject({ corrupted: false, projectName: 'Série', durationSec: 42, nbCues: 0 });
		expect(await service.listSnapshots('absent')).toEqual([]);
	});

	it('snapshotProjectOrThrow passes a failure on, snapshotProject logs it', async () => {
		fs.hook = (op) => {
			if (op === 'writeText') throw 'read-only';
		};
		await expect(service.snapshotProjectOrThrow('p3', doc())).rejects.toBe('read-only');
		await service.snapshotProject('p3', doc());
		expect(console.error).toHaveBeenCalledWith('[file-service] snapshotProject failed:', 'read-only');
	});
});

describe('project cache', () => {
	beforeEach(() => {
		setProjectCacheFs(fs);
		clearProjectCache();
	});
	const p = {} as ProjectDocument;

	it('a touched file drops its entry', async () => {
		fs.put('/a.rezeru', '{}');
		await putCachedProject('a', '/a.rezeru', p);
		expect(await getCachedProject('a', '/a.rezeru')).toBe(p);
		fs.put('/a.rezeru', '{}');
		expect(await getCachedProject('a', '/a.rezeru')).toBeNull();
		expect(cachedProjectIds()).toEqual([]);
	});

	it('keeps five, evicting the least recently used', async () => {
		for (const id of ['1', '2', '3', '4', '5', '6']) fs.put(`/${id}`, '{}');
		for (const id of ['1', '2', '3', '4', '5']) await putCachedProject(id, `/${id}`, p);
		await getCachedProject('1', '/1');
		await putCachedProject('6', '/6', p);
		expect(cachedProjectIds()).toEqual(['3', '4', '5', '1', '6']);
	});

	it('two prefetches of one project share one read', async () => {
		fs.put('/x.rezeru', JSON.stringify(doc('X')));
		const a = prefetchProject('x', '/x.rezeru');
		const b = prefetchProject('x', '/x.rezeru');
		expect(a).toBe(b);
		await a;
		expect(fs.calls.filter((c) => c.op === 'readText')).toHaveLength(1);
		expect((await getCachedProject('x', '/x.rezeru'))?.metadata.name).toBe('X');
	});
});
