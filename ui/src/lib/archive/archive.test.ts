import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { clearMocks, mockIPC } from '../testing/ipc-mock';
import { MemoryFs } from '../testing/memoryFs';
import type { ProjectDocument } from '../document/types';
import {
	archiveState,
	beginArchiveOp,
	cutArchiveError,
	finishArchiveOp,
	formatArchiveSize,
	heldProjectIds,
	importProjectArchive,
	withCleanupLock
} from './index';
import { testing as archiveClientTesting, setArchiveFs } from './archiveClient';
import { testing as assetGuardTesting } from './assetGuard';
import { copyTargetPath, duplicateProject, type DuplicateDeps } from './duplicate';

beforeEach(() => {
	archiveClientTesting.reset();
	assetGuardTesting.reset();
});
afterEach(() => clearMocks());

describe('archive texts', () => {
	it.each([
		[0, '0 o'],
		[1023, '1023 o'],
		[1536, '1.50 Ko'],
		[10_485_760, '10.0 Mo'],
		[150 * 1024 ** 3, '150 Go'],
		[3 * 1024 ** 5, '3072 To']
	])('%d bytes read %s', (bytes, text) => expect(formatArchiveSize(bytes)).toBe(text));

	it('cuts an error to 220 characters followed by an ellipsis', () => {
		expect(cutArchiveError('x'.repeat(300))).toBe('x'.repeat(220) + '…');
		expect(cutArchiveError('y'.repeat(220))).toBe('y'.repeat(220));
	});

	it('keeps a previous error when a failure brings no text, and clears it at the next start', () => {
		beginArchiveOp('import', 'a.zododaraz');
		finishArchiveOp(false, 'Le dossier de destination n\'est pas vide : "/x"');
		finishArchiveOp(false);
		expect(get(archiveState).lastError).toContain('pas vide');
		beginArchiveOp('export', 'b.zododaraz');
		expect(get(archiveState)).toMatchObject({ active: true, op: 'export', phase: 'project', lastError: null });
		finishArchiveOp(true);
		expect(get(archiveState)).toMatchObject({ active: false, justCompleted: 1 });
	});
});

describe('archive import', () => {
	const extracted = (doc: unknown) => {
		const fs = new MemoryFs(['/dest']);
		fs.put('/dest/p.rezeru', JSON.stringify(doc));
		setArchiveFs(fs);
		return fs;
	};
	const docWithMedia = {
		audio: {
			stems: [
				{ id: 'o', kind: 'original', filePath: '/old/stems/orig.wav' },
				{ id: 'v', kind: 'voice', filePath: 'C:\\old\\stems\\voice.wav' }
			]
		},
		dubbing: { takes: [{ id: 't', filePath: '/old/rec/take1.wav' }] }
	};

	it.each([
		{
			name: 'stems and takes move into the folders the import made; the original stays',
			answer: { projectPath: '/dest/p.rezeru', videoPath: null, stemsDir: '/new/stems', recordingsDir: '/new/rec' },
			stems: ['/old/stems/orig.wav', '/new/stems/voice.wav'],
			takes: ['/new/rec/take1.wav'],
			read: true
		},
		{
			name: 'an archive without stems or recordings does not read the document',
			answer: { projectPath: '/dest/p.rezeru', videoPath: '/dest/v.mp4', stemsDir: null, recordingsDir: null },
			stems: ['/old/stems/orig.wav', 'C:\\old\\stems\\voice.wav'],
			takes: ['/old/rec/take1.wav'],
			read: false
		}
	])('$name', async ({ answer, stems, takes, read }) => {
		const fs = extracted(docWithMedia);
		mockIPC((cmd) => (cmd === 'import_project_archive' ? answer : null));
		const result = await importProjectArchive({ archivePath: '/a.zododaraz', destDir: '/dest', projectId: 'n1' });
		expect(result.projectPath).toBe('/dest/p.rezeru');
		const doc = JSON.parse(fs.text('/dest/p.rezeru')!);
		expect(doc.audio.stems.map((s: { filePath: string }) => s.filePath)).toEqual(stems);
		expect(doc.dubbing.takes.map((t: { filePath: string }) => t.filePath)).toEqual(takes);
		expect(fs.calls.some((c) => c.op === 'readText')).toBe(read);
	});

	it('answers its result when the extracted document cannot be rewritten', async () => {
		const fs = extracted({ metadata: {} });
		mockIPC(() => ({ projectPath: '/dest/p.rezeru', videoPath: null, stemsDir: '/s', recordingsDir: null }));
		await expect(importProjectArchive({ archivePath: '/a', destDir: '/dest', projectId: 'n2' })).resolves.toMatchObject({ stemsDir: '/s' });
		expect(fs.calls.some((c) => c.op === 'writeText')).toBe(false);
	});

	it('waits for a running clean-up, holds the new id until the flow ends, and frees it on failure', async () => {
		extracted({ audio: { stems: [] } });
		const order: string[] = [];
		mockIPC((cmd) => {
			order.push(cmd);
			return { projectPath: '/dest/p.rezeru', stemsDir: null, recordingsDir: null, videoPath: null };
		});
		let endCleanup!: () => void;
		const cleanup = withCleanupLock(async () => {
			order.push('cleanup');
			await new Promise<void>((r) => (endCleanup = r));
		});
		const importing = importProjectArchive({ archivePath: '/a', destDir: '/dest', projectId: 'n3' });
		await new Promise((r) => setTimeout(r, 5));
		expect(order).toEqual(['cleanup']);
		expect(heldProjectIds()).toEqual(['n3']);
		endCleanup();
		await cleanup;
		await importing;
		expect(order).toEqual(['cleanup', 'import_project_archive']);
		expect(heldProjectIds()).toEqual(['n3']);
		beginArchiveOp('import', 'a');
		finishArchiveOp(false, 'échec');
		expect(heldProjectIds()).toEqual([]);
	});
});

describe('duplication', () => {
	const source = {
		metadata: { id: 'src', name: 'Épisode 3', status: 'doublage', appDataPath: '/app/x.rezeru', lastSavePath: '/p/x', seriesId: 'old' },
		timeline: { tracks: [{ id: 0 }, { id: 1 }, { id: 2 }] },
		roles: [{ id: 'r1' }],
		audio: { stems: [{ kind: 'voice', filePath: '/stems/src/voice.wav' }] },
		video: { source: { path: '/clips/src/clip.mp4', clip: { originalPath: '/v.mp4', startSec: 0, endSec: 1 } } }
	} as unknown as ProjectDocument;

	function deps(existing: string[], rows: Record<string, unknown>[]): DuplicateDeps {
		return {
			pathExists: async (p) => existing.includes(p),
			createProjectFiles: async (_name, id, _doc, userPath) => {
				existing.push(userPath);
				return { userPath, appDataPath: `/app/${id}.rezeru` };
			},
			createProject: async (row) => {
				rows.push(row);
				return row as never;
			},
			track: () => {},
			newId: (() => {
				let n = 0;
				return () => `new-${++n}`;
			})(),
			now: () => new Date(0)
		};
	}

	it.each([
		['/p/Épisode 3.rezeru', ['/p/Épisode 3.rezeru'], '/p/Épisode 3 (copie).rezeru'],
		['/p/Épisode 3.REZERU', ['/p/Épisode 3 (copie).rezeru'], '/p/Épisode 3 (copie 2).rezeru'],
		['C:\\Users\\a\\Film.rezeru', [], 'C:\\Users\\a\\Film (copie).rezeru']
	])('the copy of %s beside %j is %s', async (path, existing, expected) => {
		expect(await copyTargetPath(path, async (p) => existing.includes(p))).toBe(expected);
	});

	it('duplicating twice names the files (copie) then (copie 2); both copies read " (copie)"', async () => {
		mockIPC(() => ({ stemsDir: '/stems/N', clipsDir: '/clips/N', recordingsDir: null }));
		const existing = ['/p/Épisode 3.rezeru'];
		const rows: Record<string, unknown>[] = [];
		const d = deps(existing, rows);
		const args = { sourceData: source, sourceUserPath: '/p/Épisode 3.rezeru', sourceId: 'src', source: 'home', sourceSeriesId: null };
		const first = await duplicateProject(args, d);
		await duplicateProject(args, d);
		expect(rows.map((r) => r.path)).toEqual(['/p/Épisode 3 (copie).rezeru', '/p/Épisode 3 (copie 2).rezeru']);
		expect(rows.map((r) => r.name)).toEqual(['Épisode 3 (copie)', 'Épisode 3 (copie)']);
		// The number of tracks of the band, not of roles.
		expect(first.project).toMatchObject({ tracksCount: 3, videoPath: '/clips/N/clip.mp4', status: 'doublage', seriesId: undefined });
		expect(first.assetsCopied).toBe(true);
		expect(heldProjectIds()).toEqual([]);
	});

	it('a failed asset copy still registers the copy, pointing at the source folders', async () => {
		mockIPC(() => {
			throw new Error('disque plein');
		});
		const captured: ProjectDocument[] = [];
		const d = deps([], []);
		const create = d.createProjectFiles;
		d.createProjectFiles = async (n, id, doc, p) => {
			captured.push(doc);
			return create(n, id, doc, p);
		};
		const r = await duplicateProject({ sourceData: source, sourceUserPath: '/p/a.rezeru', sourceId: 'src', source: 'home', sourceSeriesId: 's1' }, d);
		expect(r.assetsCopied).toBe(false);
		expect(captured[0].audio.stems[0].filePath).toBe('/stems/src/voice.wav');
		expect(captured[0].metadata).toMatchObject({ id: 'new-1', seriesId: 's1' });
		expect(captured[0].metadata.appDataPath).toBeUndefined();
		expect(source.metadata.name).toBe('Épisode 3');
	});
});
