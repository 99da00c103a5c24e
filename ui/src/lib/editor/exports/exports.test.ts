import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeDoc, loop, trackAt, withAdaptation, phrase } from '../../document/fixtures/builders';
import type { ProjectDocument } from '../../document/types';
import { failureMessage } from '../../text';
import {
	documentExportMessage,
	prepareForScope,
	runAudioExport,
	runBandExport,
	runDocumentExport,
	setExportServices,
	type EntryContext,
	type ExportResult,
	type LastUsedOptions,
	testing as exportEntryTesting
} from './entryPoints';

let doc: ProjectDocument;
let options: LastUsedOptions;
let results: ExportResult[];
let history: { files: string[]; kind: string }[];
let events: string[];
let notices: string[];

const ctx = (): EntryContext => ({
	project: () => doc,
	commitPendingEdit: () => true,
	track: (name) => void events.push(name),
	notice: (m) => void notices.push(m),
	now: () => 0,
	rememberReturnMode: () => void events.push('remember'),
	restoreReturnMode: () => void events.push('restore')
});

beforeEach(() => {
	doc = makeDoc({ tracks: [trackAt(0), trackAt(1)], phrases: [phrase({ id: 'a', startTime: 1, endTime: 2 })], totalDuration: 60 });
	options = {};
	results = [];
	history = [];
	events = [];
	notices = [];
	setExportServices({
		settings: () => ({ lastUsed: { options }, appearance: {} }),
		updateLastUsedOptions: (o) => void (options = { ...options, ...o }),
		setResult: (r) => void results.push(r),
		recordHistory: (files, kind) => void history.push({ files, kind })
	});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
	exportEntryTesting.reset();
	vi.restoreAllMocks();
});

describe('document export', () => {
	it('three SRT files are reported and recorded under "srt", with every track chosen and remembered', async () => {
		let seen: unknown = null;
		setExportServices({ writeDocument: async (_f, _p, o) => ((seen = o), { files: ['/o/a.srt', '/o/b.srt', '/o/c.srt'], directory: '/o' }) });
		await runDocumentExport(ctx(), 'srt');
		expect(results).toEqual([{ kind: 'success', message: '3 fichiers SRT exportés', files: ['/o/a.srt', '/o/b.srt', '/o/c.srt'], directory: '/o' }]);
		expect(history).toEqual([{ files: ['/o/a.srt', '/o/b.srt', '/o/c.srt'], kind: 'srt' }]);
		expect(options.selectedTrackIds).toEqual(['0', '1']);
		expect(seen).toMatchObject({ exportMode: 'whole', selectedTrackIds: ['0', '1'], inPoint: 0, outPoint: 60, rolePrefix: true });
		expect(events).toEqual(['export.started', 'export.completed', 'perf.export_duration']);
	});

	it.each([
		['repliques', 1, 'Feuille de timecodes exportée'],
		['repliques', 4, '4 feuilles de timecodes exportées'],
		['ass', 2, '2 fichiers ASS exportés'],
		['pdf', 3, 'PDF exporté'],
		['cachets', 2, 'Résumé des cachets exporté']
	] as const)('%s with %d files says "%s"', (format, n, message) => {
		expect(documentExportMessage(format, n)).toBe(message);
	});

	type Writer = () => Promise<unknown>;
	it.each<[string, 'srt' | 'rtf' | 'pdf' | 'detx', Writer, string, string]>([
		['nothing written for a subtitle format', 'srt', async () => null, 'success', 'Aucune réplique à exporter'],
		['nothing written for a document format', 'rtf', async () => ({ files: [], directory: '/o' }), 'success', 'Aucune donnée à exporter'],
		['a writer error with a text', 'pdf', async () => { throw new Error('Disque plein'); }, 'error', 'Disque plein'],
		['a writer rejecting with an object', 'detx', async () => { throw { code: 7 }; }, 'error', '{\n  "code": 7\n}'],
		['a writer rejecting with nothing', 'detx', async () => { throw ''; }, 'error', 'Export DETX échoué.']
	])('%s', async (_name, format, writer, kind, message) => {
		setExportServices({ writeDocument: writer as never });
		await runDocumentExport(ctx(), format);
		expect(results[0]).toMatchObject({ kind, message });
	});

	it('a version scope exports its phrases and tracks, without the multilingual part', () => {
		const d = withAdaptation(makeDoc({ phrases: [phrase({ id: 's1', startTime: 0, endTime: 1 })] }), 'v-en');
		const scoped = prepareForScope(d, { kind: 'adaptation', versionId: 'v-en' }, (t) => t);
		expect(scoped.phrases.map((p) => p.id)).toEqual(['v-en-s1']);
		expect(scoped.adaptation).toBeUndefined();
		expect(() => prepareForScope(d, { kind: 'adaptation', versionId: 'gone' }, (t) => t)).toThrow('Cette version n’existe plus.');
		expect(failureMessage(new Error('  '), 'x')).toBe('x');
	});
});

describe('band and audio exports', () => {
	it('a band export while another export runs only says so', async () => {
		let started = 0;
		setExportServices({ busy: () => true, resolverHostPresent: () => true, startBandExport: async () => void started++ });
		await runBandExport(ctx());
		expect(notices).toEqual(["Un export ou une publication est en cours : attendez la fin avant d'en lancer un autre."]);
		expect([started, results.length, events.length]).toEqual([0, 0, 0]);
	});

	it('a video export without a loaded video asks for one', async () => {
		options = {};
		setExportServices({ resolverHostPresent: () => true, settings: () => ({ lastUsed: { type: 'video', options }, appearance: {} }) });
		await runBandExport(ctx());
		expect(results[0]).toMatchObject({ kind: 'error', message: "Chargez une vidéo source avant d'exporter." });
	});

	it('a video export starts from the source at the first click while its playback proxy is made', async () => {
		doc.video.source = { path: '/films/hevc10.mkv', filename: 'hevc10.mkv', duration: 60, fps: 25, dimensions: { width: 1920, height: 1080 } };
		const started: string[] = [];
		setExportServices({
			resolverHostPresent: () => true,
			proxyJobActive: () => true,
			sharedVideoHasSource: () => false,
			settings: () => ({ lastUsed: { type: 'video', options }, appearance: {} }),
			startBandExport: async (p, format) => void started.push(`${format} ${p.video.source?.path}`)
		});
		await runBandExport(ctx());
		expect(started).toEqual(['video /films/hevc10.mkv']);
		expect([notices, results]).toEqual([[], []]);
	});

	it('an audio export in loops mode with no loop reports it without entering the export view', async () => {
		options = { exportMode: 'loops' };
		let ran = 0;
		setExportServices({ audioPlanEmpty: (_p, o) => o.selectedLoopIds.length === 0, runAudioExport: async () => (ran++, null) });
		await runAudioExport(ctx());
		expect(results).toEqual([{ kind: 'success', message: 'Aucun audio à exporter pour cette portée', files: [], directory: null }]);
		expect([ran, events.includes('remember')]).toEqual([0, false]);
		doc.loops = [loop('l1', 1, 2, 1)];
		results = [];
		setExportServices({ runAudioExport: async () => ({ files: ['/o/l1.wav'], directory: '/o', cancelled: false }) });
		await runAudioExport(ctx());
		expect(options.selectedLoopIds).toEqual(['l1']);
		expect(history).toEqual([{ files: ['/o/l1.wav'], kind: 'audio' }]);
	});
});
