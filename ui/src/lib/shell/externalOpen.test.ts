import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { clearMocks, mockIPC } from '../testing/ipc-mock';
import type { ProjectDocument } from '../document/types';
import { notices } from './notices';
import { setShellPorts, type ProjectRecord, testing as shellPortsTesting } from './ports';
import { cachedProjects } from './session';
import { externalOpenState, handleExternalFile, handleExternalFiles, projectFileKind, testing as externalOpenTesting, startExternalOpen } from './externalOpen';

function doc(id: string, name: string): ProjectDocument {
	return {
		metadata: { id, name },
		timeline: { tracks: [{}, {}, {}] },
		roles: [{}],
		video: { source: { path: '/v.mp4' } }
	} as unknown as ProjectDocument;
}

let files: Record<string, ProjectDocument>;
let rows: ProjectRecord[];
let opened: string[];

beforeEach(() => {
	externalOpenTesting.reset();
	shellPortsTesting.reset();
	notices.set([]);
	cachedProjects.set([]);
	files = {};
	rows = [];
	opened = [];
	mockIPC(() => null);
	setShellPorts({
		projectFiles: {
			projectByPath: async (p) => rows.find((r) => r.path === p) ?? null,
			projectById: async (id) => rows.find((r) => r.id === id) ?? null,
			createProject: async (row) => {
				const r = row as unknown as ProjectRecord;
				rows.push(r);
				return r;
			},
			loadProjectFromFile: async (p) => {
				await new Promise((r) => setTimeout(r, 5));
				if (!files[p]) throw new Error('introuvable');
				return structuredClone(files[p]);
			},
			createProjectFileFromData: async (_n, id) => `/data/projects/${id}.rezeru`,
			requestOpenProject: async (id) => void opened.push(id)
		}
	});
});
afterEach(() => {
	clearMocks();
	vi.restoreAllMocks();
});

describe('opened files', () => {
	it('recognises the extensions in any case', () => {
		expect(projectFileKind('/a/B.REZERU')).toBe('project');
		expect(projectFileKind('/a/b.zododaraz')).toBe('archive');
		expect(projectFileKind('/a/b.txt')).toBeNull();
	});

	it('registers an unknown project with its number of tracks, a new id when it has none, and opens it', async () => {
		files['/p/film.rezeru'] = doc('', 'Film');
		await handleExternalFile('/p/film.rezeru');
		expect(rows).toHaveLength(1);
		expect(rows[0]).toMatchObject({ name: 'Film', path: '/p/film.rezeru', tracksCount: 3, videoPath: '/v.mp4' });
		expect(rows[0].id).toMatch(/^[0-9a-f-]{36}$/);
		expect(opened).toEqual([rows[0].id]);
		expect(get(cachedProjects)[0].id).toBe(rows[0].id);
	});

	it('handles the same path once when it arrives twice at once', async () => {
		files['/p/a.rezeru'] = doc('a', 'A');
		await Promise.all([handleExternalFile('/p/a.rezeru'), handleExternalFile('/P/A.rezeru')]);
		expect(rows).toHaveLength(1);
	});

	it('registers every project of a batch and opens only the last', async () => {
		files['/p/a.rezeru'] = doc('a', 'A');
		files['/p/b.rezeru'] = doc('b', 'B');
		await handleExternalFiles(['/p/a.rezeru', '/p/b.rezeru', '/p/notes.txt']);
		expect(rows.map((r) => r.id)).toEqual(['a', 'b']);
		expect(opened).toEqual(['b']);
		expect(get(notices).at(-1)?.message).toBe('Type de fichier non pris en charge.');
	});

	it('puts a copy of a registered project into the conflict', async () => {
		rows.push({ id: 'a', name: 'A', path: '/elsewhere/a.rezeru' } as ProjectRecord);
		files['/p/a.rezeru'] = doc('a', 'A');
		await handleExternalFile('/p/a.rezeru');
		expect(get(externalOpenState).conflict).toMatchObject({ existing: { id: 'a' }, sourcePath: '/p/a.rezeru' });
		expect(opened).toEqual([]);
	});

	it('shows the failure as an error notice', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		await handleExternalFile('/p/missing.rezeru');
		expect(get(notices).at(-1)).toMatchObject({ kind: 'error', message: "Impossible d'ouvrir le fichier : introuvable" });
	});

	it('shows the failure of an opening made behind the splash again once the window shows', async () => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
		vi.spyOn(console, 'error').mockImplementation(() => {});
		let visibility: DocumentVisibilityState = 'hidden';
		Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
		try {
			const opening = handleExternalFile('/p/missing.rezeru');
			await vi.advanceTimersByTimeAsync(10);
			await opening;
			await vi.advanceTimersByTimeAsync(10_000);
			expect(get(notices)).toEqual([]);
			visibility = 'visible';
			document.dispatchEvent(new Event('visibilitychange'));
			expect(get(notices).map((n) => [n.kind, n.message])).toEqual([['error', "Impossible d'ouvrir le fichier : introuvable"]]);
		} finally {
			delete (document as { visibilityState?: unknown }).visibilityState;
			vi.useRealTimers();
		}
	});

	it('consumes the files given at launch', async () => {
		files['/p/a.rezeru'] = doc('a', 'A');
		mockIPC((cmd) => (cmd === 'consume_pending_open_files' ? ['/p/a.rezeru'] : null));
		expect(await startExternalOpen()).toBe(true);
		expect(opened).toEqual(['a']);
	});
});
