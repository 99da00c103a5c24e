import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loop, makeDoc } from '../../document/fixtures/builders';
import type { ProjectDocument } from '../../document/types';
import { globalExportSettings, testing as settingsTesting } from '../exportSettings';

const answers: Array<(args: Record<string, unknown>) => unknown> = [];
const calls: Array<[string, Record<string, unknown>]> = [];
// The "audio-export-progress" listener, to report progress from a run.
const progress = vi.hoisted(() => ({ emit: null as ((payload: unknown) => void) | null }));
// The voice-over render: an answer held until its cancel command comes.
const voRender = vi.hoisted(() => ({ answer: (): Promise<unknown> => Promise.resolve('/r.wav'), cancel: () => {} }));
vi.mock('../../ipc', async (importOriginal) => ({
	...(await importOriginal<typeof import('../../ipc')>()),
	invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
		calls.push([cmd, args]);
		if (cmd === 'plugin:fs|exists') return true;
		if (cmd === 'run_audio_export') return answers.shift()!(args);
		if (cmd === 'render_custom_vo') return voRender.answer();
		if (cmd === 'cancel_custom_vo_render') voRender.cancel();
		return null;
	}),
	listen: vi.fn(async (_event: string, fn: (e: { payload: unknown }) => void) => {
		progress.emit = (payload) => fn({ payload });
		return () => {};
	})
}));
import { get } from 'svelte/store';
import { exportAudioTrack, MUTED_MIX, runAudioTrackExport } from './audioTrackExport';
import { exportProgress } from '../overlay/exportStores';
import { counterText } from '../overlay/overlayModel';

function project(): ProjectDocument {
	const doc = makeDoc({ totalDuration: 30, loops: [loop('a', 0, 5, 1), loop('b', 10, 15, 2), loop('c', 20, 20, 3)] });
	doc.metadata.name = 'Film';
	doc.video.source = { path: '/v.mp4', filename: 'v.mp4', duration: 30, fps: 25, dimensions: { width: 1, height: 1 } };
	return doc;
}
const base = { exportMode: 'loops', selectedLoopIds: ['a', 'b'], loopPreRollSec: 0, loopPostRollSec: 0, inPoint: 0, outPoint: 30, format: 'wav' };

beforeEach(() => {
	answers.length = 0;
	calls.length = 0;
	// The folder chosen last, without a write of the settings file.
	globalExportSettings.update((s) => ({ ...s, lastOutputFolder: '/out' }));
});
afterEach(() => settingsTesting.reset());

describe('audio track export', () => {
	it('writes one file per loop from the source track at the master gain', async () => {
		answers.push(() => true, () => true);
		const doc = project();
		doc.audio.masterGain = 1.5;
		const res = await exportAudioTrack(doc, base);
		expect(res).toEqual({
			files: [
				{ path: '/out/film-boucle-1.wav', loopLabel: 'boucle-1', loopIndex: 0, durationSec: 5 },
				{ path: '/out/film-boucle-2.wav', loopLabel: 'boucle-2', loopIndex: 1, durationSec: 5 }
			],
			directory: '/out',
			cancelled: false
		});
		const run = calls.find(([c]) => c === 'run_audio_export')![1].args as Record<string, unknown>;
		expect(run).toMatchObject({ inputPath: '/v.mp4', embeddedAudioIndex: 0, inPoint: 0, outPoint: 5, format: 'wav', gain: 1.5 });
	});

	it.each([
		['the film sends its track', () => {}, { inputPath: '/v.mp4', embeddedAudioIndex: 0 }],
		[
			'a stem file sends no track index',
			(doc: ProjectDocument) => {
				doc.audio.stems = [{ id: 's1', sourceId: 'a', kind: 'instrumental', filePath: '/stems/me.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' }];
				doc.audio.activeMix = { entries: [{ source: { kind: 'stem', stemId: 's1' }, gain: 1 }] };
			},
			{ inputPath: '/stems/me.wav', embeddedAudioIndex: null }
		]
	])('%s', async (_n, prepare, sent) => {
		answers.push(() => true);
		const doc = project();
		prepare(doc);
		await exportAudioTrack(doc, { ...base, exportMode: 'whole' });
		expect(calls.find(([c]) => c === 'run_audio_export')![1].args).toMatchObject(sent);
	});

	it('counts the running file in milliseconds for the export view', async () => {
		let during: string | null = null;
		answers.push(() => {
			progress.emit!({ processedSec: 45.5, totalSec: 90 });
			during = counterText(get(exportProgress), true);
			return true;
		});
		const doc = project();
		doc.video.source!.duration = 120;
		await runAudioTrackExport(doc, { ...base, exportMode: 'range', inPoint: 10, outPoint: 100 });
		expect(during).toBe('0:45 / 1:30');
		expect(get(exportProgress)).toMatchObject({ currentFrame: 45500, totalFrames: 90000 });
	});

	it('refuses a muted mix', async () => {
		const doc = project();
		doc.audio.masterMuted = true;
		await expect(exportAudioTrack(doc, base)).rejects.toThrow(MUTED_MIX);
	});

	it('returns what was written when the run answers cancelled', async () => {
		answers.push(() => true, () => false);
		const res = await exportAudioTrack(project(), base);
		expect([res.files.length, res.cancelled]).toEqual([1, true]);
	});

	it('says where the files already written stay when a later one fails', async () => {
		answers.push(() => true, () => Promise.reject('disque plein'));
		await expect(exportAudioTrack(project(), base)).rejects.toThrow('disque plein\n1 fichier déjà exporté reste dans /out');
	});

	it('plans nothing for loops of no length', async () => {
		expect(await exportAudioTrack(project(), { ...base, selectedLoopIds: ['c'] })).toEqual({ files: [], directory: null, cancelled: false });
	});

	it("stops the voice-over render with its own cancel and answers cancelled", async () => {
		voRender.answer = () =>
			new Promise((_ok, fail) => {
				voRender.cancel = () => fail('annulé');
			});
		const doc = project();
		doc.audio.stems = [
			{ id: 'i', sourceId: 'a', kind: 'instrumental', filePath: '/stems/i.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' },
			{ id: 'v', sourceId: 'a', kind: 'voice', filePath: '/stems/v.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' }
		];
		doc.audio.activeMix = {
			entries: [
				{ source: { kind: 'stem', stemId: 'i' }, gain: 1 },
				{ source: { kind: 'stem', stemId: 'v' }, gain: 1, roleMask: { mutedRoleIds: [], overlap: 'cut' } }
			]
		};
		let stop = false;
		const run = exportAudioTrack(doc, { ...base, exportMode: 'whole', cancelled: () => stop });
		await vi.waitFor(() => expect(calls.some(([c]) => c === 'render_custom_vo')).toBe(true));
		stop = true;
		expect(await run).toEqual({ files: [], directory: null, cancelled: true });
		expect(calls.map(([c]) => c)).toContain('cancel_custom_vo_render');
		expect(calls.some(([c]) => c === 'run_audio_export')).toBe(false);
	});
});
