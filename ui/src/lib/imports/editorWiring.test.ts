import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { parseDetxText } from './detx';
import {
	LatestDetxRead,
	applyChosenVideo,
	connectEditorImports,
	createProjectFromDetx,
	droppedVideo,
	editorImportRequest,
	type DetxProjectDeps,
	type VideoApplyDeps
} from './editorWiring';
import { hasEditorSlot } from '../editor/slots';
import { openProjectFileFromMenu, resetMenuDeps, setMenuDeps } from '../editor/menubar/operations';
import type { ProjectDocument } from '../document/types';

afterEach(() => {
	resetMenuDeps();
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
			open: async (id) => void calls.push(`open ${id}`)
		};
		expect(await createProjectFromDetx(detx, '  Épisode 1 ', 0, deps)).toBe('new-id');
		expect(calls).toEqual(['write Épisode 1 new-id', 'row', 'list', 'open new-id']);
		expect(written!.metadata.id).toBe('new-id');
		expect(written!.phrases.map((p) => p.text)).toEqual(['Bonjour', 'Salut']);
		expect(row).toMatchObject({ id: 'new-id', name: 'Épisode 1', path: '/data/projects/new-id.rezeru', appDataPath: '/data/projects/new-id.rezeru', duration: '', tracksCount: written!.timeline.tracks.length });
		expect(events).toEqual([
			['project.imported_detx', { source: 'editor', cuesCount: 2, rolesCount: 2, tracksCount: written!.timeline.tracks.length, durationSeconds: Math.round(written!.timeline.totalDuration) }]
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

	// A new path is left to the editor's loader, which follows the source (one load, not two).
	it.each([
		{ name: 'first video, proxy asked', old: '', path: '/m/new.mkv', proxy: true, deleted: [], offered: 2, follows: true, loaded: false },
		{ name: 'same file again', old: '/m/new.mkv', path: '/m/new.mkv', proxy: false, deleted: [], offered: 0, follows: true, loaded: true },
		{ name: 'a source the loader does not follow', old: '/m/old.mkv', path: '/m/new.mkv', proxy: true, deleted: [], offered: 2, follows: false, loaded: true },
		{ name: 'replacing a clip of this project', old: '/data/clips/p1/c1.mp4', path: '/m/new.mkv', proxy: false, deleted: ['c1.mp4'], offered: 2, follows: true, loaded: false },
		{ name: 'replacing a clip of another project', old: '/data/clips/p2/c1.mp4', path: '/m/new.mkv', proxy: false, deleted: [], offered: 2, follows: true, loaded: false }
	])('$name', async ({ old, path, proxy, deleted, offered, follows, loaded }) => {
		const seen = { source: null as Record<string, unknown> | null, resolved: [] as string[], deleted: [] as string[], proxy: [] as string[] };
		const deps: VideoApplyDeps = {
			project: () => project(old),
			setSource: (s) => (seen.source = s),
			resolveAndApply: async (p) => void seen.resolved.push(p),
			loaderFollowsSource: (id) => (expect(id).toBe('p1'), follows),
			probeSubtitleTracks: async () => [
				{ subtitleIndex: 0, codec: 'subrip' },
				{ subtitleIndex: 1, codec: 'ass' }
			],
			deleteClip: async (_id, f) => void seen.deleted.push(f),
			requestProxy: (id, p) => void seen.proxy.push(`${id}:${p}`)
		};
		const tracks = await applyChosenVideo({ path, clip: null, generateProxy: proxy }, deps);
		expect(tracks).toHaveLength(offered);
		expect(seen.source).toEqual({ path, filename: 'new.mkv', duration: 0, fps: 25, dimensions: { width: 0, height: 0 } });
		expect(seen.resolved).toEqual(loaded ? [path] : []);
		expect(seen.deleted).toEqual(deleted);
		expect(seen.proxy).toEqual(proxy ? [`p1:${path}`] : []);
	});

	it('a failed clip removal or subtitle probe does not undo the new video', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const deps: VideoApplyDeps = {
			project: () => project('/data/clips/p1/c1.mp4'),
			setSource: () => {},
			resolveAndApply: async () => {},
			loaderFollowsSource: () => true,
			probeSubtitleTracks: () => Promise.reject(new Error('probe')),
			deleteClip: () => Promise.reject(new Error('gone')),
			requestProxy: () => {}
		};
		await expect(applyChosenVideo({ path: '/m/x.mp4', clip: null, generateProxy: false }, deps)).resolves.toEqual([]);
		expect(vi.mocked(console.error).mock.calls.map((c) => c[0])).toContain("[edit] suppression de l'extrait remplacé échouée:");
	});

	it('a load cancelled by a newer one still offers the tracks; a failed load is the choice’s failure', async () => {
		const deps = (err: Error): VideoApplyDeps => ({
			project: () => project('/m/new.mkv'),
			setSource: () => {},
			resolveAndApply: () => Promise.reject(err),
			loaderFollowsSource: () => true,
			probeSubtitleTracks: async () => [],
			deleteClip: async () => {},
			requestProxy: () => {}
		});
		await expect(applyChosenVideo({ path: '/m/new.mkv', clip: null, generateProxy: false }, deps(new Error('cancelled: video load superseded')))).resolves.toEqual([]);
		await expect(applyChosenVideo({ path: '/m/new.mkv', clip: null, generateProxy: false }, deps(new Error('ffprobe: illisible')))).rejects.toThrow('ffprobe: illisible');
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

describe('the editor page', () => {
	it('gets the five import slots, and a DETX file chosen through "Ouvrir…" goes to its import', async () => {
		connectEditorImports();
		for (const slot of ['pdf-import-dialog', 'subtitle-import-dialog', 'detx-import-dialog', 'file-drop-overlay', 'replace-video-dialog'] as const) {
			expect(hasEditorSlot(slot)).toBe(true);
		}
		const opened = vi.fn(async () => true);
		setMenuDeps({ openDialog: async () => '/scripts/Ep01.DETX', openProjectFile: opened, commitPendingEdit: () => true });
		await openProjectFileFromMenu();
		expect(get(editorImportRequest)).toMatchObject({ kind: 'detx', path: '/scripts/Ep01.DETX' });
		expect(opened).not.toHaveBeenCalled();
	});
});
