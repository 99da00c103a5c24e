import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc, loop, trackAt, withAdaptation, phrase } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import { failureMessage } from '../text';
import { proxyJobs } from '../playback/proxyJobs';
import { clearMocks } from '../testing/ipc-mock';
import { notices } from '../shell/notices';

// The writers and the audio run, answered by each test.
const runs = vi.hoisted(() => ({
	writeDocument: null as null | ((format: string, project: unknown, options: unknown) => Promise<unknown>),
	audio: null as null | ((project: unknown, options: Record<string, unknown>) => Promise<unknown>)
}));
vi.mock('./writers/documents', () => ({ writeDocument: (f: string, p: unknown, o: unknown) => runs.writeDocument!(f, p, o) }));
vi.mock('./dialog/audioTrackExport', () => ({ runAudioTrackExport: (p: unknown, o: Record<string, unknown>) => runs.audio!(p, o) }));

import { documentExportMessage, prepareForScope, runAudioExport, runBandExport, runDocumentExport, startExport, type EntryContext } from './entryPoints';
import { audioExportRequest, bandExportRequest, documentExportRequest, type BandExportRequest } from './requests';
import { clearProjectRange, globalExportSettings, setProjectRange, testing as settingsTesting, updateLastUsedOptions } from './exportSettings';
import { exportToast } from './overlay/exportStores';
import { clearExportHistory, exportHistory } from './job/history';
import { setPresentationLinkPorts, testing as linkTesting } from './job/presentationLink';
import { setExportSourcePorts, testing as sourceTesting } from './job/exportSource';
import { testing as backgroundTesting } from './job/background';
import { testing as fontsTesting } from './engine/fonts';
import { installBackend } from './engine/engineHarness';
import { exportProject } from './engine/testProject';
import { testing as jobTesting } from './job/videoExportJob';
import { testing as storePortsTesting, setStorePorts } from '../state/ports';
import { open as openProject } from '../state/testing';

let doc: ProjectDocument;
let events: string[];

const ctx = (): EntryContext => ({
	project: () => doc,
	commitPendingEdit: () => true,
	track: (name) => void events.push(name),
	notice: (m, kind) => void notices.update((list) => [...list, { id: list.length, message: m, kind } as never]),
	now: () => 0,
	rememberReturnMode: () => void events.push('remember'),
	restoreReturnMode: () => void events.push('restore'),
	originalPicked: () => void events.push('original')
});
const settings = () => get(globalExportSettings);
const told = () => get(notices).map((n) => n.message);
const results = () => get(exportToast);
const history = () => get(exportHistory).map((e) => ({ path: e.path, kind: e.kind }));
const band = (format: 'video' | 'image' = 'video'): BandExportRequest =>
	bandExportRequest(doc, settings(), { scope: { kind: 'source' }, format, sound: true, folder: null });

beforeEach(() => {
	settingsTesting.reset();
	doc = makeDoc({ tracks: [trackAt(0), trackAt(1)], phrases: [phrase({ id: 'a', startTime: 1, endTime: 2 })], totalDuration: 60 });
	events = [];
	notices.set([]);
	exportToast.set(null);
	runs.writeDocument = null;
	runs.audio = null;
	vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
	clearExportHistory();
	linkTesting.reset();
	sourceTesting.reset();
	backgroundTesting.reset();
	fontsTesting.reset();
	jobTesting.reset();
	storePortsTesting.reset();
	proxyJobs.reset();
	clearMocks();
	vi.restoreAllMocks();
});

describe('requests', () => {
	it('fill every track (or every loop) the mode needs when none is chosen, and take the stored range', () => {
		doc.loops = [loop('l1', 1, 2, 1), loop('l2', 5, 6, 2)];
		setProjectRange(doc.metadata.id, { startSec: 4, endSec: 9 });
		expect(band()).toMatchObject({ kind: 'band', mode: 'whole', trackIds: ['0', '1'], loopIds: [], range: { inPoint: 4, outPoint: 9 }, quality: 'high', fps: 60, encoder: 'auto' });
		updateLastUsedOptions({ exportMode: 'loops', selectedTrackIds: [] });
		expect(band()).toMatchObject({ mode: 'loops', trackIds: [], loopIds: ['l1', 'l2'] });
		// the audio export takes the VO and never fills the tracks
		updateLastUsedOptions({ exportMode: 'range' });
		expect(audioExportRequest(doc, settings())).toMatchObject({ kind: 'audio', scope: { kind: 'source' }, trackIds: [], format: 'wav' });
	});
});

describe('document export', () => {
	it('three SRT files are reported and recorded under "srt", with every track chosen', async () => {
		let seen: unknown = null;
		runs.writeDocument = async (_f, _p, o) => ((seen = o), { files: ['/o/a.srt', '/o/b.srt', '/o/c.srt'].map((path) => ({ path })), directory: '/o' });
		await startExport(ctx(), documentExportRequest(doc, settings(), { scope: { kind: 'source' }, format: 'srt' }));
		expect(results()).toEqual({ kind: 'success', message: '3 fichiers SRT exportés', files: ['/o/a.srt', '/o/b.srt', '/o/c.srt'], directory: '/o' });
		expect(history().map((h) => h.kind)).toEqual(['srt', 'srt', 'srt']);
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
		runs.writeDocument = writer;
		await runDocumentExport(ctx(), documentExportRequest(doc, settings(), { scope: { kind: 'source' }, format }));
		expect(results()).toMatchObject({ kind, message });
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
		setPresentationLinkPorts({ publishing: () => true });
		await runBandExport(ctx(), band('image'));
		expect(told()).toEqual(["Un export ou une publication est en cours : attendez la fin avant d'en lancer un autre."]);
		expect([results(), events.length]).toEqual([null, 0]);
	});

	it('a video export without a loaded video asks for one', async () => {
		await runBandExport(ctx(), band());
		expect(results()).toMatchObject({ kind: 'error', message: "Chargez une vidéo source avant d'exporter." });
	});

	it('a video export starts from the source at the first click while its playback proxy is made', async () => {
		doc.video.source = { path: '/films/hevc10.mkv', filename: 'hevc10.mkv', duration: 60, fps: 25, dimensions: { width: 1920, height: 1080 } };
		proxyJobs.setActive({ jobId: 'j', sourcePath: '/films/hevc10.mkv', percent: 0, etaSec: 0, phase: 'encoding', videoOnly: false });
		const asked: string[] = [];
		setExportSourcePorts({ prepare: async (p) => (asked.push(p.video.source?.path ?? ''), null) });
		await runBandExport(ctx(), band());
		expect(asked).toEqual(['/films/hevc10.mkv']);
		expect([told(), results()]).toEqual([[], null]);
	});

	it('runs the request it was handed, whatever the settings became before the job started', async () => {
		fontsTesting.replaceFontsReady(() => Promise.resolve());
		backgroundTesting.replaceIo({ playFile: async () => {}, sleep: async () => {} });
		const backend = installBackend();
		doc = exportProject();
		openProject(doc);
		setStorePorts({ collaboration: { isCloudProject: () => true } });
		setProjectRange(doc.metadata.id, { startSec: 2, endSec: 4 });
		updateLastUsedOptions({ exportMode: 'range', videoQuality: 'low', videoFps: 25 });
		const request = { ...band(), folder: '/out' };
		// The dialog closes and the media is asked for (a cloud project's original): meanwhile the
		// range is cleared and other options chosen.
		setExportSourcePorts({
			prepare: async (project) => {
				clearProjectRange(doc.metadata.id);
				updateLastUsedOptions({ exportMode: 'whole', videoQuality: 'ultra', videoFps: 90, selectedTrackIds: ['1'] });
				return { project };
			}
		});
		await runBandExport(ctx(), request);
		const [config] = backend.configs() as Array<Record<string, unknown>>;
		expect(config).toMatchObject({ inPoint: 2, totalFrames: 50, fps: 25, height: 720, quality: 'low' });
		expect(String(config.outputPath)).toMatch(/^\/out\/.*-plage\.mp4$/);
	});

	it('an audio export in loops mode with no loop reports it without entering the export view', async () => {
		updateLastUsedOptions({ exportMode: 'loops' });
		let ran = 0;
		runs.audio = async () => (ran++, { files: [], directory: null, cancelled: false });
		await runAudioExport(ctx(), audioExportRequest(doc, settings()));
		expect(results()).toEqual({ kind: 'success', message: 'Aucun audio à exporter pour cette portée', files: [], directory: null });
		expect([ran, events.includes('remember')]).toEqual([0, false]);
		doc.loops = [loop('l1', 1, 2, 1)];
		let asked: Record<string, unknown> = {};
		runs.audio = async (_p, o) => ((asked = o), { files: [{ path: '/o/l1.wav' }], directory: '/o', cancelled: false });
		await runAudioExport(ctx(), audioExportRequest(doc, settings()));
		expect(asked).toMatchObject({ exportMode: 'loops', selectedLoopIds: ['l1'], loopPreRollSec: 2, loopPostRollSec: 2 });
		expect(history()).toEqual([{ path: '/o/l1.wav', kind: 'audio' }]);
	});
});
