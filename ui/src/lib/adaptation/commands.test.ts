import { afterEach, describe, expect, it } from 'vitest';
import { applyBandCommand } from '../document/bandCommand';
import { phrase, role, trackAt } from '../document/fixtures/builders';
import type { Phrase, ProjectDocument } from '../document/types';
import { clearMocks, mockIPC } from '../testing/ipc-mock';
import { heldProjectIds } from '../archive/assetGuard';
import {
	addAdaptedPhrase,
	adaptSourcePhrase,
	applyPaste,
	clampDrag,
	copySelection,
	createStandaloneProject,
	previewPaste,
	roleFocusLayout,
	setCueSources,
	standaloneProject,
	type StandaloneDeps
} from './index';
import { projectWithSpanish } from './fixtures/sample';

const version = (p: ProjectDocument) => p.adaptation!.versions[0];
const texts = (p: ProjectDocument) => version(p).phrases.map((x) => x.text);

function withTexts(p: ProjectDocument, byId: Record<string, string>): ProjectDocument {
	const upserts = version(p)
		.phrases.filter((x) => x.id in byId)
		.map((x) => ({ ...x, text: byId[x.id], segments: [{ text: byId[x.id], startTime: x.startTime, endTime: x.endTime }] }));
	return applyBandCommand(p, { kind: 'adaptation', versionId: 'es-v' }, { kind: 'replace-cues', upserts, deleteIds: [] });
}

const ALL = ['es3', 'es1', 'es2'];

describe('pasting plain lines', () => {
	it('three lines and a final line feed go to the three phrases in time order, styles and segments reset', () => {
		const p = projectWithSpanish();
		const preview = previewPaste(p, 'es-v', ALL, 'Hola\r\nQué tal\nVienes ?\n', 'plain');
		expect(preview.selectionIds).toEqual(['es1', 'es2', 'es3']);
		expect(preview.rows.map((r) => [r.cueId, r.before, r.after])).toEqual([
			['es1', '', 'Hola'],
			['es2', '', 'Qué tal'],
			['es3', '', 'Vienes ?']
		]);
		const next = applyPaste(p, preview, { versionId: 'es-v', ids: ALL });
		expect(texts(next)).toEqual(['Hola', 'Qué tal', 'Vienes ?']);
		expect(version(next).phrases[2].segments).toEqual([{ text: 'Vienes ?', startTime: 8, endTime: 10 }]);
		expect(texts(p)).toEqual(['', '', '']);
	});

	it.each([
		['four lines, the last blank', 'a\nb\nc\n\n', '4 lignes pour 3 répliques sélectionnées. Une ligne est attendue par réplique.'],
		['two lines', 'a\nb', '2 lignes pour 3 répliques sélectionnées. Une ligne est attendue par réplique.']
	])('%s fail with ROW_COUNT', (_case, text, message) => {
		expect(() => previewPaste(projectWithSpanish(), 'es-v', ALL, text, 'plain')).toThrowError(
			expect.objectContaining({ code: 'ROW_COUNT', message })
		);
	});

	it('an empty line empties its phrase and clears its validation', () => {
		let p = withTexts(projectWithSpanish(), { es1: 'Hola' });
		p = applyBandCommand(p, { kind: 'adaptation', versionId: 'es-v' }, { kind: 'validate', ids: ['es1'], value: true });
		const next = applyPaste(p, previewPaste(p, 'es-v', ['es1'], '', 'plain'), null);
		expect(texts(next)[0]).toBe('');
		expect(version(next).cues.es1.validated).toBe(false);
	});
});

describe('identified text', () => {
	it('is two-space JSON of the rows, and pasted back it replaces only the rows it holds', () => {
		const p = withTexts(projectWithSpanish(), { es1: 'Hola', es2: 'Qué tal' });
		const copied = copySelection(p, 'es-v', ['es2', 'es1'], 'target', 'identified');
		expect(copied).toBe(
			JSON.stringify(
				{
					format: 'velmaris-adaptation/1',
					versionId: 'es-v',
					rows: [
						{ cueId: 'es1', role: 'Ana', startTC: '00:00:01:00', endTC: '00:00:03:00', text: 'Hola' },
						{ cueId: 'es2', role: 'Bob', startTC: '00:00:04:00', endTC: '00:00:06:00', text: 'Qué tal' }
					]
				},
				null,
				2
			)
		);
		const edited = JSON.parse(copied);
		edited.rows = [{ ...edited.rows[1], text: 'Qué tal, amigo' }];
		const next = applyPaste(p, previewPaste(p, 'es-v', ALL, JSON.stringify(edited), 'identified'), null);
		expect(texts(next)).toEqual(['Hola', 'Qué tal, amigo', '']);
	});

	const valid = (rows: unknown, versionId = 'es-v') => JSON.stringify({ format: 'velmaris-adaptation/1', versionId, rows });
	it.each([
		['text that is not JSON', '{"format": ', 'INVALID_CLIPBOARD', 'Le texte identifié doit être un document JSON valide.'],
		['a text made for another version', valid([{ cueId: 'es1', text: 'x' }], 'en-v'), 'INVALID_CLIPBOARD', 'Le texte identifié ne correspond pas à cette version.'],
		['another format', JSON.stringify({ format: 'autre/1', versionId: 'es-v', rows: [{ cueId: 'es1', text: 'x' }] }), 'INVALID_CLIPBOARD', 'Le texte identifié ne correspond pas à cette version.'],
		['no rows', valid([]), 'INVALID_CLIPBOARD', 'Le texte identifié ne correspond pas à cette version.'],
		['a row without text', valid([{ cueId: 'es1' }]), 'INVALID_CLIPBOARD', 'Une ligne identifiée est invalide.'],
		['a phrase outside the selection', valid([{ cueId: 'es3', text: 'x' }]), 'INVALID_CLIPBOARD', 'Une réplique est inconnue, répétée ou absente de la sélection.'],
		['a repeated phrase', valid([{ cueId: 'es1', text: 'x' }, { cueId: 'es1', text: 'y' }]), 'INVALID_CLIPBOARD', 'Une réplique est inconnue, répétée ou absente de la sélection.']
	])('%s is refused', (_case, text, code, message) => {
		expect(() => previewPaste(projectWithSpanish(), 'es-v', ['es1', 'es2'], text, 'identified')).toThrowError(
			expect.objectContaining({ code, message })
		);
	});

	it('copies the linked VO texts, plain or per row', () => {
		const p = projectWithSpanish();
		expect(copySelection(p, 'es-v', ['es3', 'es1'], 'source', 'plain')).toBe('Bonjour\nTu viens ?');
		const rows = JSON.parse(copySelection(p, 'es-v', ['es2'], 'source', 'identified')).rows;
		expect(rows).toEqual([{ cueId: 'es2', role: 'Bob', startTC: '00:00:04:00', endTC: '00:00:06:00', text: 'Salut toi' }]);
	});

	it.each([[[]], [['vo1']], [['es1', 'nope']]])('a selection %j is refused', (ids) => {
		expect(() => copySelection(projectWithSpanish(), 'es-v', ids, 'target', 'plain')).toThrowError(
			expect.objectContaining({ message: 'Sélectionnez des répliques présentes dans cette version.' })
		);
	});
});

describe('applying a stale preview changes nothing', () => {
	const base = () => projectWithSpanish();
	it.each<[string, (p: ProjectDocument) => ProjectDocument, { versionId: string; ids: string[] } | null, string, string]>([
		['a phrase edited since', (p) => withTexts(p, { es2: 'Otro' }), null, 'STALE_PASTE', 'Une réplique a changé. Recalculez l’aperçu avant de coller.'],
		['a cue relinked since', (p) => setCueSources(p, 'es-v', 'es2', []), null, 'STALE_PASTE', 'Une réplique a changé. Recalculez l’aperçu avant de coller.'],
		['a phrase deleted since', (p) => applyBandCommand(p, { kind: 'adaptation', versionId: 'es-v' }, { kind: 'replace-cues', upserts: [], deleteIds: ['es1'] }), null, 'STALE_PASTE', 'Une réplique a changé. Recalculez l’aperçu avant de coller.'],
		['another selection', (p) => p, { versionId: 'es-v', ids: ['es1'] }, 'STALE_PASTE', 'La langue ou la sélection a changé. Recalculez l’aperçu avant de coller.'],
		['another version', (p) => p, { versionId: 'en-v', ids: ['es1', 'es2'] }, 'STALE_PASTE', 'La langue ou la sélection a changé. Recalculez l’aperçu avant de coller.'],
		['another project', (p) => ({ ...p, metadata: { ...p.metadata, id: 'project-2' } }), null, 'STALE_PASTE', 'Cet aperçu appartient à un autre projet.']
	])('%s', (_case, change, selection, code, message) => {
		const p = base();
		const preview = previewPaste(p, 'es-v', ['es1', 'es2'], 'Uno\nDos', 'plain');
		const later = change(p);
		const snapshot = structuredClone(later);
		expect(() => applyPaste(later, preview, selection)).toThrowError(expect.objectContaining({ code, message }));
		expect(later).toEqual(snapshot);
	});
});

describe('adding and adapting phrases', () => {
	it.each([
		['59 s of a 60 s band', 59, { startTime: 59, endTime: 60, startTC: '00:00:59:00' }],
		['a time between frames', 10.013, { startTime: 10, endTime: 12 }],
		['a negative time', -3, { startTime: 0, endTime: 2 }]
	])('at %s the phrase is %j', (_case, time, expected) => {
		const next = addAdaptedPhrase(projectWithSpanish(), 'es-v', { time, trackId: 1, roleId: 'bob' }, { newId: () => 'new' });
		const added = version(next).phrases.find((x) => x.id === 'new')!;
		expect(added).toMatchObject({ ...expected, trackId: 1, roleId: 'bob', text: '' });
		expect(version(next).cues.new).toEqual({ sourceIds: [], sourceFingerprints: {}, validated: false });
	});

	it.each<[string, (p: ProjectDocument) => ProjectDocument, number, string]>([
		['59.97 s of a 60 s band', (p) => p, 59.97, 'Placez le curseur avant la fin de la bande.'],
		['a locked track', (p) => ({ ...p, adaptation: { ...p.adaptation!, versions: [{ ...version(p), tracks: [trackAt(0), trackAt(1, { isLocked: true })] }] } }), 5, 'Choisissez une piste déverrouillée.']
	])('at %s it is refused', (_case, arrange, time, message) => {
		expect(() => addAdaptedPhrase(arrange(projectWithSpanish()), 'es-v', { time, trackId: 1 }, { newId: () => 'new' })).toThrowError(
			expect.objectContaining({ message })
		);
	});

	it('refuses an id already used', () => {
		expect(() => addAdaptedPhrase(projectWithSpanish(), 'es-v', { time: 20, trackId: 0 }, { newId: () => 'vo1' })).toThrowError(
			expect.objectContaining({ message: 'Identifiant de réplique déjà utilisé.' })
		);
	});

	it('adapting a VO phrase already linked answers the same project; an unlinked one gets a linked empty copy', () => {
		const p = projectWithSpanish();
		expect(adaptSourcePhrase(p, 'es-v', 'vo2', { newId: () => 'n' })).toBe(p);
		const unlinked = applyBandCommand(p, { kind: 'adaptation', versionId: 'es-v' }, { kind: 'replace-cues', upserts: [], deleteIds: ['es2'] });
		const locked = { ...unlinked, adaptation: { ...unlinked.adaptation!, versions: [{ ...version(unlinked), tracks: [trackAt(0), trackAt(1, { isLocked: true })] }] } };
		const next = adaptSourcePhrase(locked, 'es-v', 'vo2', { newId: () => 'n' });
		const added = version(next).phrases.find((x) => x.id === 'n')!;
		expect(added).toMatchObject({ startTime: 4, endTime: 6, roleId: 'bob', trackId: 0, text: '' });
		expect(version(next).cues.n.sourceIds).toEqual(['vo2']);
		expect(() => adaptSourcePhrase(p, 'es-v', 'gone')).toThrowError(expect.objectContaining({ message: 'Cette réplique VO n’existe plus.' }));
	});
});

describe('lanes by role', () => {
	const roles = [role({ id: 'ana', name: 'Ana', sortOrder: 1 }), role({ id: 'bob', name: 'Bob', sortOrder: 0 })];
	const lane = (band: { tracks: { id: number; name: string }[]; phrases: Phrase[] }) =>
		Object.fromEntries(band.phrases.map((p) => [p.id, band.tracks[p.trackId].name]));

	it('overlapping phrases of one role take a second lane; roles in order, unknown ones after, hidden tracks left out', () => {
		const band = {
			tracks: [trackAt(0, { height: 70 }), trackAt(1), trackAt(2, { isVisible: false })],
			phrases: [
				phrase({ id: 'a1', roleId: 'ana', startTime: 0, endTime: 4 }),
				phrase({ id: 'a2', roleId: 'ana', trackId: 1, startTime: 2, endTime: 5 }),
				phrase({ id: 'a3', roleId: 'ana', startTime: 4, endTime: 6 }),
				phrase({ id: 'x1', roleId: 'ghost', startTime: 1, endTime: 2 }),
				phrase({ id: 'b1', roleId: 'bob', trackId: 1, startTime: 1, endTime: 3 }),
				phrase({ id: 'h1', roleId: 'bob', trackId: 2, startTime: 1, endTime: 3 })
			]
		};
		const out = roleFocusLayout(band, roles);
		expect(out.tracks.map((t) => [t.id, t.name, t.roleId, t.height])).toEqual([
			[0, 'Bob', 'bob', 70],
			[1, 'Ana', 'ana', 70],
			[2, 'Ana · 2', 'ana', 70],
			[3, 'Sans rôle', undefined, 70]
		]);
		expect(lane(out)).toEqual({ b1: 'Bob', a1: 'Ana', a3: 'Ana', a2: 'Ana · 2', x1: 'Sans rôle' });
	});

	it('an empty band shows one "Aucune réplique" lane', () => {
		expect(roleFocusLayout({ tracks: [trackAt(0)], phrases: [] }, roles).tracks.map((t) => t.name)).toEqual(['Aucune réplique']);
	});
});

describe('drag limits', () => {
	const phrases = [
		{ startTime: 2, endTime: 4 },
		{ startTime: 5, endTime: 9 }
	];
	it.each([
		['move', -5, -2],
		['move', 3, 1],
		['move', 0.5, 0.5],
		['start', -9, -2],
		['start', 5, 1.95],
		['end', -5, -1.95],
		['end', 100, 6],
		['move', Number.NaN, 0],
		['end', Number.POSITIVE_INFINITY, 0]
	] as const)('%s by %d gives %d', (mode, delta, expected) => {
		expect(clampDrag(phrases, mode, delta, 10)).toBeCloseTo(expected, 9);
	});
});

describe('standalone projects', () => {
	function rich(): ProjectDocument {
		const p = projectWithSpanish();
		p.metadata = { ...p.metadata, name: 'Épisode 3 : Été', lastSavePath: '/u/a.rezeru', appDataPath: '/d/a.rezeru', seriesId: 's1', links: { x: 1 } };
		p.dubbing = { takes: [], selectedTakeByPhrase: {}, latencyOffset: 0, mixBase: 'vo' };
		(p as Record<string, unknown>).waveformCache = {};
		p.timeline = { ...p.timeline, selectedPhraseId: 'vo1' };
		return withTexts(p, { es1: 'Hola' });
	}

	it('of a version holds its phrases and tracks, without the adaptation, dubbing, links or cache', () => {
		const p = rich();
		const snapshot = structuredClone(p);
		const out = standaloneProject(p, { kind: 'adaptation', versionId: 'es-v' }, { id: 'new-id', name: 'Épisode 3 · Espagnol', now: '2026-12-17T08:00:00.000Z' });
		expect(p).toEqual(snapshot);
		for (const key of ['adaptation', 'dubbing', 'waveformCache']) expect(out).not.toHaveProperty(key);
		for (const key of ['lastSavePath', 'appDataPath', 'seriesId', 'links']) expect(out.metadata).not.toHaveProperty(key);
		expect(out.timeline).not.toHaveProperty('selectedPhraseId');
		expect(out.metadata).toMatchObject({
			id: 'new-id',
			name: 'Épisode 3 · Espagnol',
			version: '2.7.0',
			kind: 'full',
			transcriptionLanguage: 'es',
			createdAt: '2026-12-17T08:00:00.000Z',
			updatedAt: '2026-12-17T08:00:00.000Z'
		});
		expect(out.export.outputFilename).toBe('episode-3-ete-es-adaptation-en-espagnol');
		expect(out.phrases.map((x) => [x.id, x.text, x.isSelected])).toEqual([
			['es1', 'Hola', false],
			['es2', '', false],
			['es3', '', false]
		]);
		expect(out.timeline.tracks).toEqual(version(p).tracks);
	});

	it('of the VO keeps its phrases and an output name already chosen, with the VO language', () => {
		const p = rich();
		p.export = { ...p.export, outputFilename: 'mon-film' };
		const out = standaloneProject(p, { kind: 'source' }, { id: 'n', name: 'VO' });
		expect(out.phrases.map((x) => x.id)).toEqual(['vo1', 'vo2', 'vo3']);
		expect(out.export.outputFilename).toBe('mon-film');
		expect(out.metadata.transcriptionLanguage).toBe('fr');
		expect(out).not.toHaveProperty('dubbing');
	});
});

describe('creating a standalone project in the library', () => {
	afterEach(() => clearMocks());

	function withStem(): ProjectDocument {
		const p = projectWithSpanish();
		p.audio = { ...p.audio, stems: [{ id: 's', sourceId: 'a', kind: 'voice', filePath: '/data/media/stems/project-1/voice.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' }] };
		return p;
	}

	function deps(written: string[], rows: Record<string, unknown>[], docs: ProjectDocument[] = []): StandaloneDeps {
		return {
			createProjectFiles: async (_name, id, doc, userPath) => {
				written.push(userPath);
				docs.push(doc);
				return { userPath, appDataPath: `/data/projects/${id}.rezeru` };
			},
			createProject: async (row) => {
				rows.push(row);
				return row as never;
			},
			newId: () => 'copy-1',
			now: () => new Date('2026-12-17T08:00:00.000Z')
		};
	}

	it('copies the media under the new id, points the stems there and adds the library row', async () => {
		const calls: unknown[] = [];
		mockIPC((cmd, args) => {
			calls.push([cmd, args]);
			return { stemsDir: '/data/media/stems/copy-1', clipsDir: null, recordingsDir: null };
		});
		const written: string[] = [];
		const rows: Record<string, unknown>[] = [];
		const docs: ProjectDocument[] = [];
		const made = await createStandaloneProject(withStem(), { kind: 'adaptation', versionId: 'es-v' }, { name: 'Essai · Es', userPath: '/u/essai.rezeru' }, deps(written, rows, docs));
		expect(calls).toEqual([['duplicate_project_assets', { oldProjectId: 'project-1', newProjectId: 'copy-1' }]]);
		expect(docs[0].audio.stems[0].filePath).toBe('/data/media/stems/copy-1/voice.wav');
		expect(rows).toEqual([expect.objectContaining({ id: 'copy-1', name: 'Essai · Es', path: '/u/essai.rezeru', kind: 'full', tracksCount: 2 })]);
		expect(made.document.metadata.id).toBe('copy-1');
		expect(heldProjectIds()).toEqual([]);
	});

	it('refuses to write over the original project file', async () => {
		const calls: string[] = [];
		mockIPC((cmd) => void calls.push(cmd));
		const p = withStem();
		p.metadata.lastSavePath = '/u/episode.rezeru';
		const written: string[] = [];
		await expect(
			createStandaloneProject(p, { kind: 'source' }, { name: 'VO', userPath: '/u/episode' }, deps(written, []))
		).rejects.toMatchObject({ message: 'Choisissez un autre fichier que celui du projet d’origine.' });
		expect([calls, written]).toEqual([[], []]);
	});

	it('a failed media copy writes no file and no row and says why', async () => {
		mockIPC(() => {
			throw new Error('disque plein');
		});
		const written: string[] = [];
		const rows: Record<string, unknown>[] = [];
		await expect(
			createStandaloneProject(withStem(), { kind: 'adaptation', versionId: 'es-v' }, { name: 'X', userPath: '/u/x.rezeru' }, deps(written, rows))
		).rejects.toMatchObject({ name: 'AdaptationError', code: 'ASSET_COPY_FAILED', message: expect.stringContaining('disque plein') });
		expect([written, rows, heldProjectIds()]).toEqual([[], [], []]);
	});
});
