import { afterEach, describe, expect, it, vi } from 'vitest';
import { parseDetxText } from './detx';
import {
	LatestDetxRead,
	applyChosenVideo,
	createProjectFromDetx,
	droppedVideo,
	type DetxProjectDeps,
	type VideoApplyDeps
} from './editorWiring';
import { testing as menuOperationsTesting } from '../editor/menubar/operations';
import type { ProjectDocument } from '../document/types';
import type { VideoChoice } from '../playback/projectVideo';

afterEach(() => {
	menuOperationsTesting.reset();
	vi.restoreAllMocks();
});

const detx = parseDetxText(
	'<?xml version="1.0" encoding="UTF-8"?><detx><header><videofile timestamp="10:00:00:00">ep01.mov</videofile></header>' +
		'<roles><role id="r0" name="Marc"/><role id="r1" name="Léa"/></roles><body>' +
		'<line role="r0" track="0"><lipsync timecode="10:00:01:00"/><text>Bonjour</text><lipsync timecode="10:00:02:00"/></line>' +
		'<line role="r1" track="1"><lipsync timecode="10:00:03:00"/><text>Salut</text><lipsync timecode="10:00:04:00"/></line>' +
		'</body></detx>'
);

describe('a DETX file as a new project', () => {
	it('writes the converted project under a new id, lists it first, reports it and opens it', async () => {
		const calls: string[] = [];
		let written: ProjectDocument | null = null;
		let row: Record<string, unknown> | null = null;
		const events: Array<[string, unknown]> = [];
		const deps: DetxProjectDeps = {
			newId: () => 'new-id',
			now: () => Date.UTC(2026, 0, 2),
			files: {
				createProjectFileFromData: async (name, id, doc) => {
					calls.push(`write ${name} ${id}`);
					written = doc;
					return '/data/projects/new-id.rezeru';
				}
			},
			rows: {
				createProject: async (r) => {
					calls.push('row');
					row = r;
					return r;
				}
			},
			list: { upsertFirst: () => calls.push('list') },
			track: (name, props) => events.push([name, props]),
			warn: (m) => calls.push(`warn ${m}`),
			open: async (id) => void calls.push(`open ${id}`)
		};
		expect(await createProjectFromDetx(detx, '  Épisode 1 ', 0, deps, () => calls.push('closed'))).toBe('new-id');
		// The dialog is closed before the opening, which may ask about the open project's changes.
		expect(calls).toEqual(['write Épisode 1 new-id', 'row', 'list', 'closed', 'open new-id']);
		expect(written!.metadata.id).toBe('new-id');
		expect(written!.phrases.map((p) => p.text)).toEqual(['Bonjour', 'Salut']);
		expect(row).toMatchObject({ id: 'new-id', name: 'Épisode 1', path: '/data/projects/new-id.rezeru', appDataPath: '/data/projects/new-id.rezeru', duration: '', tracksCount: written!.timeline.tracks.length });
		expect(events).toEqual([
			['project.imported_detx', { source: 'editor', cuesCount: 2, rolesCount: 2, tracksCount: written!.timeline.tracks.length, durationSeconds: Math.round(written!.timeline.totalDuration) }]
		]);
	});

	it('shows the lines the conversion left out before opening the project', async () => {
		const bad = parseDetxText(
			'<detx><header/><roles/><body>\n<line><lipsync timecode="00:00:01:00"/><text>Bonne</text><lipsync timecode="00:00:02:00"/></line>\n' +
				'<line><lipsync timecode="00:00:03:00"/><text>Seule</text></line></body></detx>'
		);
		const calls: string[] = [];
		let written: ProjectDocument | null = null;
		const deps: DetxProjectDeps = {
			newId: () => 'id',
			now: () => 0,
			files: { createProjectFileFromData: async (_n, _i, doc) => ((written = doc), '/p.rezeru') },
			rows: { createProject: async (r) => r },
			list: { upsertFirst: () => {} },
			track: () => {},
			warn: (m) => calls.push(m),
			open: async () => void calls.push('open')
		};
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		await createProjectFromDetx(bad, 'P', 0, deps);
		expect(written!.phrases.map((p) => p.text)).toEqual(['Bonne']);
		expect(calls).toEqual([
			'1 ligne du fichier DETX n’a donné aucune réplique valide et a été ignorée : Ligne 3 : elle n’a pas de durée : sa fin (00:00:03:00) n’est pas après son début (00:00:03:00).',
			'open'
		]);
	});

	it('keeps only the latest read, and shows the failure of the latest one', async () => {
		const pending: Array<{ resolve: (d: typeof detx) => void; reject: (e: Error) => void }> = [];
		const reader = new LatestDetxRead(() => new Promise((resolve, reject) => pending.push({ resolve, reject })));
		const notices: string[] = [];
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const first = reader.read('/a.detx', (m) => notices.push(m));
		const second = reader.read('/b.detx', (m) => notices.push(m));
		pending[0].resolve(detx);
		pending[1].resolve(detx);
		expect(await first).toBeNull();
		expect(await second).toBe(detx);

		const stale = reader.read('/c.detx', (m) => notices.push(m));
		const latest = reader.read('/d.detx', (m) => notices.push(m));
		pending[2].reject(new Error('old'));
		pending[3].reject(new Error('bad'));
		expect([await stale, await latest]).toEqual([null, null]);
		expect(notices).toEqual(['Impossible de lire ce fichier DETX. Vérifiez son contenu puis réessayez.']);
	});
});

describe('a chosen video', () => {
	const project = (path: string) => ({ metadata: { id: 'p1' }, video: path ? { source: { path } } : {} }) as unknown as ProjectDocument;

	const probe = { durationSec: 8, subtitleTracks: [{ subtitleIndex: 0, codec: 'subrip' }, { subtitleIndex: 1, codec: 'ass' }] };

	// The video owner takes every choice as it came from the dialog; the tracks come from its probe.
	it.each([
		{ name: 'first video, proxy asked', old: '', path: '/m/new.mkv', proxy: true, deleted: [], offered: 2 },
		{ name: 'same file again', old: '/m/new.mkv', path: '/m/new.mkv', proxy: false, deleted: [], offered: 0 },
		{ name: 'replacing another file', old: '/m/old.mkv', path: '/m/new.mkv', proxy: true, deleted: [], offered: 2 },
		{ name: 'replacing a clip of this project', old: '/data/clips/p1/c1.mp4', path: '/m/new.mkv', proxy: false, deleted: ['c1.mp4'], offered: 2 },
		{ name: 'replacing a clip of another project', old: '/data/clips/p2/c1.mp4', path: '/m/new.mkv', proxy: false, deleted: [], offered: 2 }
	])('$name', async ({ old, path, proxy, deleted, offered }) => {
		const seen = { chosen: [] as VideoChoice[], deleted: [] as string[] };
		const deps: VideoApplyDeps = {
			project: () => project(old),
			choose: async (choice) => (seen.chosen.push(choice), probe),
			deleteClip: async (_id, f) => void seen.deleted.push(f)
		};
		const choice: VideoChoice = { path, clip: null, generateProxy: proxy, probe, resolution: null };
		const tracks = await applyChosenVideo(choice, deps);
		expect(tracks).toHaveLength(offered);
		expect(seen.chosen).toEqual([choice]);
		expect(seen.deleted).toEqual(deleted);
	});

	it('a failed clip removal does not undo the new video; a failed load is the choice’s failure', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const deps = (choose: VideoApplyDeps['choose']): VideoApplyDeps => ({
			project: () => project('/data/clips/p1/c1.mp4'),
			choose,
			deleteClip: () => Promise.reject(new Error('gone'))
		});
		await expect(applyChosenVideo({ path: '/m/x.mp4', clip: null, generateProxy: false }, deps(async () => null))).resolves.toEqual([]);
		expect(vi.mocked(console.error).mock.calls.map((c) => c[0])).toContain("[edit] suppression de l'extrait remplacé échouée:");
		const removal = vi.fn(async () => {});
		const failing: VideoApplyDeps = { ...deps(() => Promise.reject(new Error('ffprobe: illisible'))), deleteClip: removal };
		await expect(applyChosenVideo({ path: '/m/x.mp4', clip: null, generateProxy: false }, failing)).rejects.toThrow('ffprobe: illisible');
		expect(removal).not.toHaveBeenCalled();
	});

	it.each([
		{ paths: ['/a/notes.txt', '/a/film.MOV', '/a/b.mp4'], preview: false, readOnly: false, want: '/a/film.MOV' },
		{ paths: ['/a/projet.rezeru'], preview: false, readOnly: false, want: null },
		{ paths: ['/a/film.mp4'], preview: true, readOnly: false, want: null },
		{ paths: ['/a/film.mp4'], preview: false, readOnly: true, want: null }
	])('a drop of $paths (preview $preview, read-only $readOnly)', ({ paths, preview, readOnly, want }) => {
		expect(droppedVideo(paths, { preview, readOnly })).toBe(want);
	});
});
