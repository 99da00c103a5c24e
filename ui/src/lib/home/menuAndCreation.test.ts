import { describe, expect, it } from 'vitest';
import type { ProjectDocument } from '../document/types';
import type { ProjectRecord } from '../state/projectsDatabase';
import { statusCatalogue } from '../state/statuses';
import { cardMenuEntries, type CardMenuContext } from './cardMenu';
import { createFromHome, offersDefaultFolder, type CreateDeps } from './creation';
import { clipFilenameFromPath } from '../text';
import type { MenuEntry } from './menu';
import type { Series } from './seriesModel';

const row = (extra: Partial<ProjectRecord> = {}): ProjectRecord => ({
	id: 'p',
	name: 'P',
	path: '/p/P.rezeru',
	lastOpened: new Date(0),
	kind: 'full',
	isCloud: false,
	createdAt: new Date(0),
	updatedAt: new Date(0),
	...extra
});

const labels = (entries: MenuEntry[]) => entries.map((e) => (e.kind === 'separator' ? '—' : e.label));

function ctx(over: Partial<CardMenuContext>): CardMenuContext {
	const noop = () => {};
	return {
		row: row(),
		status: 'en-preparation',
		statuses: statusCatalogue(),
		series: [{ id: 's', name: 'Série' }],
		cloud: false,
		shared: false,
		signedIn: false,
		cloudService: false,
		settingsAvailable: false,
		loadingShare: false,
		act: new Proxy({} as CardMenuContext['act'], { get: () => noop }),
		...over
	};
}

describe('card menu', () => {
	it.each([
		{
			name: 'without a cloud service no item calls it',
			c: ctx({}),
			expected: ['Statut', 'Rattacher à une série', '—', 'Renommer', 'Révéler le .rezeru', 'Propriétés', 'Dupliquer', '—', 'Versions précédentes', 'Supprimer']
		},
		{
			name: 'with the service, signed out: collaboration items ask for a sign-in',
			c: ctx({ cloudService: true, settingsAvailable: true }),
			expected: [
				'Statut',
				'Rattacher à une série',
				'—',
				'Rendre collaboratif',
				'—',
				'Publier un lien de présentation…',
				'—',
				'Renommer',
				'Révéler le .rezeru',
				'Propriétés',
				'Paramètres du projet',
				'Dupliquer',
				'—',
				'Versions précédentes',
				'Supprimer'
			]
		},
		{
			name: 'a project shared with the user cannot be renamed and is left, not deleted',
			c: ctx({ cloudService: true, signedIn: true, cloud: true, shared: true, row: row({ isCloud: true, syncRole: 'editor' }) }),
			expected: ['Statut', 'Rattacher à une série', '—', 'Publier un lien de présentation…', '—', 'Propriétés', 'Dupliquer', '—', 'Versions précédentes', 'Quitter le projet']
		},
		{
			name: 'an owned cloud project can leave the cloud; an episode is detached',
			c: ctx({ cloudService: true, signedIn: true, cloud: true, row: row({ isCloud: true, syncRole: 'owner', seriesId: 's' }) }),
			expected: [
				'Statut',
				'Retirer de la série',
				'—',
				'Publier un lien de présentation…',
				'—',
				'Renommer',
				'Propriétés',
				'Dupliquer',
				'Retirer du cloud',
				'—',
				'Versions précédentes',
				'Supprimer'
			]
		}
	])('$name', ({ c, expected }) => {
		const entries = cardMenuEntries(c);
		expect(labels(entries)).toEqual(expected);
		const badge = entries.find((e) => e.kind === 'item' && e.label === 'Rendre collaboratif');
		if (badge?.kind === 'item') expect(badge.badge).toBe('Connexion');
	});

	it('a cloud project offers no series', () => {
		const entries = cardMenuEntries(ctx({ cloud: true, row: row({ isCloud: true }) }));
		const item = entries[1];
		expect(item).toMatchObject({ kind: 'item', label: 'Rattacher à une série', disabled: true, hint: 'Indisponible pour les projets cloud (v1)' });
	});
});

describe('creation from the home page', () => {
	function deps(over: Partial<CreateDeps> = {}) {
		const created: Record<string, unknown>[] = [];
		const deleted: string[] = [];
		const files: Record<string, ProjectDocument> = {};
		const d: CreateDeps = {
			exists: async (p) => p === '/docs/Existe.rezeru',
			suggest: async (n) => `/docs/${n}.rezeru`,
			template: (name) => ({ metadata: { id: '', name }, timeline: { tracks: [{ id: 0 }] }, video: {}, export: {}, roles: [], customSigns: [] }) as unknown as ProjectDocument,
			author: async () => 'Moi',
			importVideo: null,
			createProjectFiles: async (_n, id, doc, path) => {
				files[path] = doc;
				return { userPath: path, appDataPath: `/app/${id}.rezeru` };
			},
			createProject: async (r) => (created.push(r), r as unknown as ProjectRecord),
			defaultFolder: () => '/docs',
			setDefaultFolder: () => {},
			deleteClip: async (_id, f) => void deleted.push(f),
			newId: () => 'new',
			now: () => new Date(0),
			...over
		};
		return { d, created, deleted, files };
	}

	it('asks before replacing an existing file and replaces it when forced', async () => {
		const { d, created } = deps();
		const form = { name: ' Existe ', location: '', setDefault: false, videoPath: '', series: null };
		expect(await createFromHome(form, false, d)).toEqual({ kind: 'overwrite', path: '/docs/Existe.rezeru' });
		expect(created).toHaveLength(0);
		expect((await createFromHome(form, true, d)).kind).toBe('created');
		expect(created[0]).toMatchObject({ name: 'Existe', path: '/docs/Existe.rezeru', status: 'en-preparation', tracksCount: 0 });
	});

	it('a new episode starts with the series cast and template and is registered with the series', async () => {
		const { d, created, files } = deps();
		const series: Series = {
			version: '1.0.0',
			id: 's9',
			name: 'S',
			createdAt: '',
			updatedAt: '',
			roles: [{ id: 'r', name: 'Marie', color: '', font: '', isVisible: true, sortOrder: 0 }],
			customSigns: [],
			trackTemplate: [{ name: 'A', height: 60 }, { name: 'B', height: 60 }, { name: 'C', height: 60 }]
		};
		await createFromHome({ name: 'Ep 2', location: '/x/Ep 2.rezeru', setDefault: false, videoPath: '', series }, false, d);
		expect(created[0].seriesId).toBe('s9');
		expect(files['/x/Ep 2.rezeru'].timeline.tracks.map((t) => t.id)).toEqual([0, 1, 2]);
		expect(files['/x/Ep 2.rezeru'].roles[0].id).toBe('r');
	});

	it('a cancelled video import creates nothing; a failed creation deletes the extracted clip', async () => {
		const cancelled = deps({ importVideo: async () => null });
		expect((await createFromHome({ name: 'V', location: '', setDefault: false, videoPath: '/v.mp4', series: null }, false, cancelled.d)).kind).toBe('cancelled');
		expect(cancelled.created).toHaveLength(0);
		const failing = deps({
			importVideo: async (id) => ({ path: `/data/clips/${id}/cut.mp4`, clip: { originalPath: '/v.mp4', startSec: 1, endSec: 2 }, generateProxy: false }),
			createProject: async () => {
				throw new Error('base verrouillée');
			}
		});
		await expect(createFromHome({ name: 'V', location: '', setDefault: false, videoPath: '/v.mp4', series: null }, false, failing.d)).rejects.toThrow('base verrouillée');
		expect(failing.deleted).toEqual(['cut.mp4']);
	});

	it.each([
		['/data/clips/p1/a.mp4', 'p1', 'a.mp4'],
		['/data/clips/p2/a.mp4', 'p1', null],
		['/data/other/p1/a.mp4', 'p1', null]
	])('the clip file of %s for %s is %s', (path, id, name) => expect(clipFilenameFromPath(path, id)).toBe(name));

	it.each([
		['/docs/x.rezeru', '/docs/', false],
		['C:\\docs\\x.rezeru', 'C:/docs', false],
		['/other/x.rezeru', '/docs', true],
		['', '/docs', false]
	])('location %s against default %s offers the default-folder box: %s', (loc, def, offered) => expect(offersDefaultFolder(loc, def)).toBe(offered));
});

describe('DETX import from the home page', () => {
	it('converts with the chosen gap only when the split options are shown, and registers its duration text', async () => {
		const { importDetxFromHome } = await import('./creation');
		const gaps: number[] = [];
		const created: Record<string, unknown>[] = [];
		const importer = {
			parseDetxFile: async () => ({}),
			convertToRezeruProject: (_p: unknown, name: string, o: { splitGapSeconds: number }) => {
				gaps.push(o.splitGapSeconds);
				return {
					metadata: { id: '', name },
					timeline: { totalDuration: 3725.4, tracks: [{}, {}] },
					phrases: [{}, {}, {}],
					roles: [{}],
					video: {}
				} as unknown as ProjectDocument;
			},
			hasSplitCandidates: () => true,
			defaultSplitGapSeconds: 1.5,
			isValidPause: () => true,
			splitOptions: null
		};
		const deps = {
			exists: async () => false,
			suggest: async (n: string) => `/docs/${n}.rezeru`,
			createProjectFiles: async (_n: string, id: string, _d: ProjectDocument, p: string) => ({ userPath: p, appDataPath: `/app/${id}` }),
			createProject: async (r: Record<string, unknown>) => (created.push(r), r as unknown as ProjectRecord),
			defaultFolder: () => '/docs',
			setDefaultFolder: () => {},
			newId: () => 'n',
			now: () => new Date(0)
		} as unknown as CreateDeps;
		const base = { parsed: {}, name: 'Film', location: '', setDefault: false, splitGap: 2 };
		const shown = await importDetxFromHome({ ...base, splitShown: true }, false, importer, deps);
		await importDetxFromHome({ ...base, splitShown: false }, false, importer, deps);
		expect(gaps).toEqual([2, 0]);
		expect(created[0]).toMatchObject({ duration: '1h 2min', tracksCount: 2, status: 'en-preparation' });
		expect(shown.stats).toEqual({ cuesCount: 3, rolesCount: 1, tracksCount: 2, durationSeconds: 3725 });
	});
});
