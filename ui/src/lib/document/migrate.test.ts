import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearMocks, mockCalls, mockIPC } from '../testing/ipc-mock';
import { AdaptationError, isAbortError, ProjectVersionTooNewError } from './errors';
import { bookmark, loop, makeDoc, phrase, resetIds, role, seg, trackAt, withAdaptation } from './fixtures/builders';
import {
	migrateProjectChunked,
	normalizePhrase,
	ProjectStructureError,
	readProjectDocument,
	setMigrationServices,
	testing as migrateTesting
} from './migrate';
import { serialiseProject } from './serialise';
import { buildProjectTemplate } from './template';
import type { ProjectDocument } from './types';

const noFrame = () => Promise.resolve();
const migrate = (doc: ProjectDocument) => migrateProjectChunked(doc, { yieldFrame: noFrame });

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
	resetIds();
	warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
	warn.mockRestore();
	migrateTesting.reset();
	clearMocks();
});

describe('tracks', () => {
	it('a 12-track file loads with 8 tracks and its phrases on tracks 8 to 11 end on track 7', async () => {
		const doc = makeDoc({
			tracks: Array.from({ length: 12 }, (_, i) => trackAt(i)),
			phrases: [0, 3, 8, 11].map((t, i) => phrase({ id: `p${i}`, trackId: t, startTime: i, endTime: i + 0.5 }))
		});
		const out = await migrate(doc);
		expect(out.timeline.tracks.map((t) => t.id)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
		expect(out.phrases.map((p) => p.trackId)).toEqual([0, 3, 7, 7]);
		expect(warn.mock.calls.map((c) => c[0])).toEqual([
			'[migrateProjectChunked] Project had 12 tracks; capping to 8, 4 truncated',
			'[migrateProjectChunked] Clamped 2 phrases with out-of-range trackId to 7'
		]);
	});

	it('phrases follow their track when tracks are renumbered by position', async () => {
		const doc = makeDoc({
			tracks: [trackAt(0, { id: 5, name: 'Voix A' }), trackAt(1, { id: 2, name: 'Voix B' })],
			phrases: [phrase({ id: 'a', trackId: 5, startTime: 0, endTime: 1 }), phrase({ id: 'b', trackId: 2, startTime: 1, endTime: 2 })]
		});
		const out = await migrate(doc);
		expect(out.timeline.tracks.map((t) => [t.id, t.name])).toEqual([[0, 'Voix A'], [1, 'Voix B']]);
		expect(out.phrases.map((p) => p.trackId)).toEqual([0, 1]);
		expect(warn).not.toHaveBeenCalled();
	});

	it('an empty track list loads with one track "Piste 1"', async () => {
		const out = await migrate(makeDoc({ tracks: [] }));
		expect(out.timeline.tracks).toEqual([{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }]);
	});

	it.each([
		['named like a role, unbound', {}, 'Piste 2'],
		['named like a role but named by the user', { nameIsCustom: true as const }, 'Nadia']
	])('a track %s', async (_n, extra, expected) => {
		const doc = makeDoc({ roles: [role({ id: 'r1', name: 'Nadia' })], tracks: [trackAt(0), trackAt(1, { name: 'Nadia', ...extra })] });
		expect((await migrate(doc)).timeline.tracks[1].name).toBe(expected);
	});

	it('rebuilds each track from its known fields', async () => {
		const doc = makeDoc({
			roles: [role({ id: 'r1' })],
			tracks: [
				{ id: 5, name: '', isVisible: false, isLocked: true, height: 'x' as unknown as number, color: '#fff', roleId: 'r1', junk: 1 },
				{ id: 9, name: 'B', isVisible: true, isLocked: false, height: 40, roleId: 'gone', colorIsCustom: true }
			]
		});
		expect((await migrate(doc)).timeline.tracks).toEqual([
			{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56, color: '#fff', roleId: 'r1' },
			{ id: 1, name: 'B', isVisible: true, isLocked: false, height: 40, colorIsCustom: true }
		]);
	});
});

describe('phrases', () => {
	it('segments reaching outside their phrase are fitted onto it', () => {
		const p = phrase({ startTime: 3, endTime: 5, segments: [seg('a', 2, 4), seg('b', 4, 6)] });
		expect(normalizePhrase(p).segments.map((s) => [s.startTime, s.endTime])).toEqual([[3, 4], [4, 5]]);
	});

	it('a phrase without segments gets one with its text and formatting', () => {
		const p = phrase({ startTime: 1, endTime: 2, text: 'Salut', formatting: { isBold: true, isItalic: false, hasUnderline: true } });
		delete (p as Partial<typeof p>).segments;
		expect(normalizePhrase(p).segments).toEqual([
			{ text: 'Salut', startTime: 1, endTime: 2, bold: true, italic: false, underline: true }
		]);
	});

	it('segments without times collapse into one over the phrase', () => {
		const p = phrase({ startTime: 1, endTime: 2, segments: [{ text: 'ab' } as never, { text: 'cd' } as never] });
		expect(normalizePhrase(p).segments).toEqual([{ text: 'abcd', startTime: 1, endTime: 2 }]);
	});

	it('the old sign key is removed', () => {
		const p = phrase({ startTime: 1, endTime: 2, sign: 'BO' });
		expect('sign' in normalizePhrase(p)).toBe(false);
	});
});

describe('older shapes', () => {
	it('brings roles, panels, audio, bookmarks and preferences to the current shape', async () => {
		const doc = makeDoc({
			roles: [role({ id: 'r1', font: 'Serif', isVisible: false })],
			bookmarks: [{ id: 'b1', timecode: 1, timecodeString: '00:00:01:00', label: '' }]
		}) as any;
		doc.metadata.version = '2.1.0';
		delete doc.loops;
		delete doc.customSigns;
		delete doc.audio;
		delete doc.ui.panels.sidePanel;
		delete doc.ui.panels.timeline.showBookmarks;
		doc.ui.search.filters.signs = ['BO'];
		doc.ui.preferences.keyboardShortcuts = { nextRole: 'X', assignRole3: 'Y', play: 'Space' };
		doc.ui.preferences.autoSave = true;
		doc.ui.preferences.autoSaveInterval = 5;
		doc.video.videoInfo = { audioTracks: [{ audioIndex: 0 }, { audioIndex: 2, default: true }] };
		const out = (await migrate(doc)) as ProjectDocument & Record<string, any>;
		expect(out.roles[0]).toMatchObject({ font: "Georgia, 'Times New Roman', serif", isVisible: true });
		expect(out.loops).toEqual([]);
		expect(out.customSigns).toEqual([]);
		expect(out.ui.panels.sidePanel).toEqual({ activeTab: 'dialogues', reperes: { signetsCollapsed: false, bouclesCollapsed: false } });
		expect(out.ui.panels.timeline.showBookmarks).toBe(true);
		expect(out.ui.search.filters).toEqual({ roles: [], hasFormatting: false });
		expect(out.ui.preferences.keyboardShortcuts).toEqual({ play: 'Space' });
		expect(out.ui.preferences).not.toHaveProperty('autoSave');
		expect(out.audio).toEqual({
			sources: [],
			stems: [],
			jobs: [],
			activeMix: { entries: [{ source: { kind: 'embedded', audioIndex: 2 }, gain: 1 }] },
			masterGain: 1,
			masterMuted: false
		});
		expect(out.bookmarks[0].source).toBe('manual');
		expect(out.metadata.version).toBe('2.7.0');
		expect(out.metadata.updatedAt).not.toBe('2026-03-01T09:15:00.000Z');
	});

	it('keeps the old export keys while no export settings store takes them', async () => {
		const doc = makeDoc();
		const old = { presets: [{ id: 'x' }], lastUsed: { codec: 'h264' }, outputFolder: '/films', outputFilename: 'x.mp4' };
		doc.export = structuredClone(old);
		const out = await migrate(doc);
		expect(out.export).toEqual(old);
		expect(JSON.parse(serialiseProject(out)).export).toEqual(old);
	});

	it('hands old export keys to the export settings and keeps only the per-project ones', async () => {
		const bootstrap = vi.fn(() => Promise.reject(new Error('disk full')));
		setMigrationServices({ bootstrapFromLegacyProject: bootstrap });
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const doc = makeDoc();
		doc.export = { previewBgColor: '#111', outputFilename: 'x.mp4', selectedAudioTrackIndices: [1, 'a'] as never, forceBoldAll: true };
		const out = await migrate(doc);
		expect(bootstrap).toHaveBeenCalledWith(expect.objectContaining({ previewBgColor: '#111' }));
		expect(out.export).toEqual({ outputFilename: 'x.mp4' });
		await Promise.resolve();
		await Promise.resolve();
		expect(error).toHaveBeenCalledWith(
			'[migrateProjectChunked] Failed to bootstrap export-settings-store from legacy project:',
			expect.any(Error)
		);
		error.mockRestore();
	});

	it('moves an inline waveform cache to the back end and drops it', async () => {
		mockIPC(() => null);
		const doc = makeDoc() as ProjectDocument & Record<string, any>;
		doc.waveformCache = { sourcePath: '/v.mp4', tileDuration: 10, peaksPerSec: 100, tiles: ['AAA='], extra: 1 };
		const out = await migrate(doc);
		expect(out).not.toHaveProperty('waveformCache');
		await vi.waitFor(() => expect(mockCalls().length).toBe(1));
		expect(mockCalls()[0]).toEqual({
			cmd: 'save_waveform_cache',
			args: { projectId: 'project-1', payload: { sourcePath: '/v.mp4', tileDuration: 10, peaksPerSec: 100, tiles: ['AAA='] } }
		});
	});
});

describe('chunked migration', () => {
	it('waits for a frame after every 200 phrases and bookmarks', async () => {
		const doc = makeDoc({
			phrases: Array.from({ length: 450 }, (_, i) => phrase({ startTime: i, endTime: i + 0.5 })),
			bookmarks: Array.from({ length: 200 }, (_, i) => ({ id: `b${i}`, timecode: i, timecodeString: '', label: '' }))
		});
		const frames = vi.fn(noFrame);
		await migrateProjectChunked(doc, { yieldFrame: frames });
		expect(frames).toHaveBeenCalledTimes(3);
	});

	it('cancelling a 1,000-phrase opening stops within the next batch with the abort error', async () => {
		const doc = withAdaptation(
			makeDoc({ phrases: Array.from({ length: 500 }, (_, i) => phrase({ id: `p${i}`, startTime: i, endTime: i + 0.5 })) })
		);
		const before = JSON.stringify(doc);
		const controller = new AbortController();
		let frames = 0;
		const yieldFrame = async () => {
			frames++;
			if (frames === 2) controller.abort();
		};
		const result = migrateProjectChunked(doc, { signal: controller.signal, yieldFrame });
		await expect(result).rejects.toSatisfy((e: unknown) => isAbortError(e) && (e as Error).message === 'Aborted');
		expect(frames).toBe(2);
		expect(JSON.stringify(doc)).toBe(before);
	});

	it('a multilingual document that fails its check leaves the caller object as it was', async () => {
		const doc = withAdaptation(makeDoc({ phrases: [phrase({ id: 'p1', startTime: 0, endTime: 1, sign: 'x' })] }));
		doc.adaptation!.versions[0].phrases[0].id = 'p1';
		await expect(migrate(doc)).rejects.toThrow(AdaptationError);
		expect(doc.phrases[0]).toHaveProperty('sign');
	});
});

describe('read pipeline', () => {
	it('a file without adaptation holding duplicate phrase ids gives every later twin a new id', async () => {
		const doc = makeDoc({
			phrases: ['dup', 'dup', 'solo', 'dup'].map((id, i) => phrase({ id, startTime: i, endTime: i + 0.5, text: `t${i}` }))
		});
		const out = await readProjectDocument(doc, { yieldFrame: noFrame });
		const ids = out.phrases.map((p) => p.id);
		expect(ids[0]).toBe('dup');
		expect(ids[2]).toBe('solo');
		expect(new Set(ids).size).toBe(4);
		expect(out.phrases.map((p) => p.text)).toEqual(['t0', 't1', 't2', 't3']);
		expect(warn).toHaveBeenCalledWith('[migrateProjectChunked] Gave new ids to 2 phrases with duplicate ids');
	});

	it('times stored as numeric text read as numbers', async () => {
		const doc = makeDoc({ phrases: [phrase({ id: 'p', startTime: 1, endTime: 2 })] }) as any;
		Object.assign(doc.phrases[0], { startTime: '1', endTime: ' 2.5 ' });
		doc.phrases[0].segments[0].endTime = '2.5';
		doc.bookmarks = [{ id: 'b', timecode: '3', timecodeString: '', label: '' }];
		const out = await readProjectDocument(doc, { yieldFrame: noFrame });
		expect([out.phrases[0].startTime, out.phrases[0].endTime, out.phrases[0].segments[0].endTime]).toEqual([1, 2.5, 2.5]);
		expect(out.bookmarks[0].timecode).toBe(3);
	});

	it.each([
		['a null phrase', (d: any) => d.phrases.push(null)],
		['a null role', (d: any) => d.roles.push(null)],
		['a null bookmark', (d: any) => d.bookmarks.push(null)],
		['a null segment', (d: any) => d.phrases[0].segments.push(null)],
		['a time that is not a number', (d: any) => (d.phrases[0].startTime = 'midi')],
		['a null time (NaN written by an older version)', (d: any) => (d.phrases[0].endTime = null)],
		['a segment time that is not a number', (d: any) => (d.phrases[0].segments[0].startTime = {})],
		['a bookmark without a time', (d: any) => d.bookmarks.push({ id: 'b', label: '' })]
	])('refuses %s with the structure error', async (_n, spoil) => {
		const doc = makeDoc({ roles: [role({ id: 'r1' })], phrases: [phrase({ id: 'p', startTime: 1, endTime: 2 })] });
		spoil(doc);
		await expect(readProjectDocument(doc, { yieldFrame: noFrame })).rejects.toThrow(
			new ProjectStructureError('Le fichier de projet a une structure invalide')
		);
	});

	// Every number the page computes with, spoiled in a file: text that reads as no number
	// (which the band once spun on), a boolean, an object.
	const NUMERIC_SPOILS: Array<[string, (d: any, v: unknown) => void]> = [
		['timeline.totalDuration', (d, v) => (d.timeline.totalDuration = v)],
		['timeline.zoom', (d, v) => (d.timeline.zoom = v)],
		['timeline.pixelsPerSecond', (d, v) => (d.timeline.pixelsPerSecond = v)],
		['timeline.playheadPosition', (d, v) => (d.timeline.playheadPosition = v)],
		['timeline.scrollPosition', (d, v) => (d.timeline.scrollPosition = v)],
		['timeline.startTimecodeOffset', (d, v) => (d.timeline.startTimecodeOffset = v)],
		['a track height', (d, v) => (d.timeline.tracks[0].height = v)],
		['video.currentTime', (d, v) => (d.video.currentTime = v)],
		['video.volume', (d, v) => (d.video.volume = v)],
		['video.playbackSpeed', (d, v) => (d.video.playbackSpeed = v)],
		['the video duration', (d, v) => (d.video.source = { path: '/v.mp4', filename: 'v.mp4', duration: v, fps: 25, dimensions: { width: 1, height: 1 } })],
		['the video frame rate', (d, v) => (d.video.source = { path: '/v.mp4', filename: 'v.mp4', duration: 10, fps: v, dimensions: { width: 1, height: 1 } })],
		['the probed duration', (d, v) => (d.video.videoInfo = { durationSec: v })],
		['a loop start', (d, v) => (d.loops = [{ id: 'l', label: '', startTime: v, endTime: 2, startTC: '', endTC: '', roleIds: [], autoNumber: 1 }])],
		['a role sort order', (d, v) => (d.roles[0].sortOrder = v)],
		['the master gain', (d, v) => (d.audio = { sources: [], stems: [], jobs: [], masterGain: v })],
		['a take anchor', (d, v) => (d.dubbing = { takes: [{ id: 't', anchorTime: v }] })],
		['the framing zoom', (d, v) => (d.export.videoFraming = { zoom: v })],
		['a pane size', (d, v) => (d.ui.layout.timelineHeight = v)],
		['a version phrase time', (d, v) => (d.adaptation = { sourceLanguage: 'fr', versions: [{ id: 'v', name: 'EN', language: 'en', tracks: [], cues: {}, phrases: [{ id: 'x', startTime: v }] }] })]
	];

	it.each(NUMERIC_SPOILS.flatMap(([name, spoil]) => ['long', true, {}, [], '1e999'].map((v) => [name, JSON.stringify(v), spoil, v] as const)))(
		'refuses %s stored as %s with the structure error',
		async (_n, _shown, spoil, value) => {
			const doc = makeDoc({ roles: [role({ id: 'r1' })], phrases: [phrase({ id: 'p', startTime: 1, endTime: 2 })] });
			spoil(doc, value);
			await expect(readProjectDocument(doc, { yieldFrame: noFrame })).rejects.toThrow(
				new ProjectStructureError('Le fichier de projet a une structure invalide')
			);
		}
	);

	it('reads numeric text as numbers in every numeric field, and null or nothing as before', async () => {
		const doc = makeDoc({ roles: [role({ id: 'r1' })], phrases: [phrase({ id: 'p', startTime: 1, endTime: 2 })] }) as any;
		for (const [, spoil] of NUMERIC_SPOILS.slice(0, -1)) spoil(doc, ' 1.5 ');
		doc.video.source.fps = '25';
		const out = (await readProjectDocument(doc, { yieldFrame: noFrame })) as any;
		const t = out.timeline;
		expect([t.totalDuration, t.zoom, t.pixelsPerSecond, t.playheadPosition, t.scrollPosition, t.startTimecodeOffset, t.tracks[0].height]).toEqual([
			1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5
		]);
		expect([out.video.currentTime, out.video.volume, out.video.playbackSpeed, out.video.source.fps, out.video.videoInfo.durationSec]).toEqual([
			1.5, 1.5, 1.5, 25, 1.5
		]);
		expect([out.loops[0].startTime, out.roles[0].sortOrder, out.audio.masterGain, out.dubbing.takes[0].anchorTime]).toEqual([1.5, 1.5, 1.5, 1.5]);
		expect([out.export.videoFraming.zoom, out.ui.layout.timelineHeight]).toEqual([1.5, 1.5]);

		const nulls = makeDoc({ phrases: [phrase({ id: 'p', startTime: 1, endTime: 2 })] }) as any;
		Object.assign(nulls.timeline, { totalDuration: null, zoom: null });
		nulls.video.volume = null;
		const kept = (await readProjectDocument(nulls, { yieldFrame: noFrame })) as any;
		expect([kept.timeline.totalDuration, kept.timeline.zoom, kept.video.volume]).toEqual([null, null, null]);
	});

	it('reading numeric text in a multilingual file leaves the caller object as it was', async () => {
		const doc = withAdaptation(makeDoc({ phrases: [phrase({ id: 'p1', startTime: 1, endTime: 2 })] })) as any;
		doc.metadata.version = '3.0.0';
		doc.video.source = { path: '/v.mp4', filename: 'v.mp4', duration: '12', fps: 25, dimensions: { width: 1, height: 1 } };
		doc.phrases[0].segments[0].endTime = '2';
		const before = JSON.stringify(doc);
		const out = await migrate(doc);
		expect(JSON.stringify(doc)).toBe(before);
		expect([out.video.source!.duration, out.phrases[0].segments[0].endTime]).toEqual([12, 2]);
	});

	it('gives an empty or repeated role, loop or bookmark id a new id; the first keeps its id and what named it', async () => {
		const doc = makeDoc({
			roles: [role({ id: 'r0', name: 'Marc' }), role({ id: 'r0', name: 'Léa' }), role({ id: '', name: 'Sans' }), role({ id: 'r1', name: 'Zoé' })],
			tracks: [trackAt(0, { roleId: 'r0' }), trackAt(1)],
			phrases: [phrase({ id: 'p', roleId: 'r0', startTime: 1, endTime: 2 }), phrase({ id: 'q', roleId: 'r1', startTime: 3, endTime: 4 })],
			bookmarks: [bookmark('b', 1), bookmark('b', 2), bookmark('', 3)],
			loops: [loop('l', 0, 5, 1), loop('l', 5, 10, 2)]
		});
		const out = await readProjectDocument(doc, { yieldFrame: noFrame });
		const ids = out.roles.map((r) => r.id);
		expect(ids[0]).toBe('r0');
		expect(ids[3]).toBe('r1');
		expect(new Set(ids).size).toBe(4);
		expect(ids.every((id) => typeof id === 'string' && id !== '')).toBe(true);
		const roleOf = (id: string | undefined) => out.roles.find((r) => r.id === id)?.name;
		expect(out.phrases.map((p) => roleOf(p.roleId))).toEqual(['Marc', 'Zoé']);
		expect(roleOf(out.timeline.tracks[0].roleId)).toBe('Marc');
		expect(out.bookmarks[0].id).toBe('b');
		expect(new Set(out.bookmarks.map((b) => b.id)).size).toBe(3);
		expect(out.loops[0].id).toBe('l');
		expect(new Set(out.loops.map((l) => l.id)).size).toBe(2);
		expect(out.bookmarks.concat().every((b) => b.id !== '')).toBe(true);
		const again = await readProjectDocument(JSON.parse(JSON.stringify(out)), { yieldFrame: noFrame });
		expect(again.roles.map((r) => r.id)).toEqual(ids);
	});

	it('a new project from the template survives its first save and load byte for byte', async () => {
		const saved = serialiseProject(buildProjectTemplate('Nouveau', 'Alice'));
		const reloaded = await readProjectDocument(JSON.parse(saved), { yieldFrame: noFrame });
		expect(serialiseProject(reloaded)).toBe(saved);
	});

	it('refuses a newer major before looking at the structure', async () => {
		await expect(readProjectDocument({ metadata: { version: '4.0.0' } }, { yieldFrame: noFrame })).rejects.toThrow(
			ProjectVersionTooNewError
		);
	});

	it('refuses a broken structure with the caller words', async () => {
		await expect(readProjectDocument({ metadata: {} }, { yieldFrame: noFrame })).rejects.toThrow(
			new ProjectStructureError('Le fichier de projet a une structure invalide')
		);
		await expect(
			readProjectDocument({}, { yieldFrame: noFrame, structureMessage: 'Le fichier projet a une structure invalide' })
		).rejects.toThrow('Le fichier projet a une structure invalide');
	});

	it('refuses x.1.0 in the migration with the version message', async () => {
		await expect(readProjectDocument(makeDoc({ version: 'x.1.0' }), { yieldFrame: noFrame })).rejects.toThrow(
			'Ce format de projet nécessite une version plus récente de Velmaris.'
		);
	});

	it('a current document survives save and load byte for byte', async () => {
		const doc = withAdaptation(
			makeDoc({
				roles: [role({ id: 'r1' })],
				phrases: [
					phrase({ id: 'p1', roleId: 'r1', startTime: 0.5, endTime: 2.25, segments: [seg('Bonjour ', 0.5, 1, { runs: [{ start: 0, end: 7, bold: true }] }), seg('toi', 1.2, 2.25)] }),
					phrase({ id: 'p2', startTime: 3, endTime: 4, text: 'Ça va ?' })
				]
			})
		);
		doc.metadata.version = '3.0.0';
		const saved = serialiseProject(await migrate(doc));
		const reloaded = await readProjectDocument(JSON.parse(saved), { yieldFrame: noFrame });
		expect(serialiseProject(reloaded)).toBe(saved);
		const again = await readProjectDocument(JSON.parse(saved), { yieldFrame: noFrame });
		expect(serialiseProject(await migrate(again))).toBe(saved);
	});
});

describe('multilingual documents', () => {
	it('a successful migration leaves the caller object untouched too', async () => {
		const doc = withAdaptation(
			makeDoc({
				roles: [role({ id: 'r1', font: 'Rounded', isVisible: false })],
				phrases: [phrase({ id: 'p1', startTime: 3, endTime: 5, segments: [seg('a', 2, 4), seg('b', 4, 6)], sign: 'x' })],
				bookmarks: [{ id: 'b', timecode: 1, timecodeString: '', label: '' }]
			})
		) as any;
		doc.adaptation!.versions[0].phrases[0].segments = [seg('a', 3, 4), seg('b', 4, 5)];
		doc.metadata.version = '2.0.0';
		delete doc.ui.panels.sidePanel;
		doc.ui.preferences.keyboardShortcuts = { nextRole: 'N' };
		const before = JSON.stringify(doc);
		const out = await migrate(doc);
		expect(JSON.stringify(doc)).toBe(before);
		expect(out.metadata.version).toBe('3.0.0');
		expect(out.phrases[0].segments.map((s) => [s.startTime, s.endTime])).toEqual([[3, 4], [4, 5]]);
		expect(out.roles[0]).toMatchObject({ font: 'Verdana, Geneva, sans-serif', isVisible: true });
		expect(out.ui.preferences.keyboardShortcuts).toEqual({});
	});
});
