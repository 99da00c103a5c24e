// A new separation over a source that already has separated stems, through the launch, the cloud
// client and the import together: a job that ended is no obstacle, the earlier stems and their
// files stay until the new ones are in, a refused or failed launch loses nothing, and the active
// mix never names a stem the project no longer has.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../document/fixtures/builders';
import type { AudioStem, ProjectDocument } from '../document/types';

vi.mock('../ipc', async (importOriginal) => ({
	...(await importOriginal<typeof import('../ipc')>()),
	invoke: vi.fn(),
	listen: vi.fn(async () => () => {})
}));
vi.mock('../shell/notices', () => ({ showNotice: vi.fn() }));
vi.mock('../playback/waveformSource', async (importOriginal) => ({
	...(await importOriginal<typeof import('../playback/waveformSource')>()),
	resolveLocalOriginalPath: vi.fn(async () => '/films/ep1.mkv')
}));
import { invoke } from '../ipc';
import { showNotice } from '../shell/notices';
import { currentProject, loadProject } from '../state/project';
import { testing as cloudJobPortsTesting } from './cloudJobPorts';
import { ALREADY_RUNNING, finishDoneJob, testing as cloudTesting } from './cloudSeparation';
import { launchSeparation, openSeparationDialog, testing as launchTesting, VOICE_READY } from './separationLaunch';
import { transcriptionUi } from './transcriptionUi';
import { separationProgress, type SeparationStatus } from './separationProgress';

const stem = (id: string, kind: string): AudioStem => ({ id, sourceId: 'src', kind, filePath: `/stems/${id}.wav`, isMuted: kind === 'voice', isSolo: false, volume: 1, status: 'ready' });

function project(): ProjectDocument {
	const doc = makeDoc({ id: 'proj' });
	doc.video.source = { path: '/films/ep1.mkv', filename: 'ep1.mkv', duration: 600, fps: 25, dimensions: { width: 1, height: 1 } };
	doc.audio.sources = [{ id: 'src', kind: 'video-embedded', name: 'ep1.mkv', channels: 6, sampleRate: 48000, duration: 600 }];
	doc.audio.stems = [stem('orig', 'original'), stem('old-inst', 'instrumental'), stem('old-voice', 'voice')];
	doc.audio.activeMix = { entries: [{ source: { kind: 'stem', stemId: 'old-inst' }, gain: 1 }] };
	return doc;
}

let commands: Record<string, (args: Record<string, unknown>) => unknown>;
const calls = (cmd: string) => vi.mocked(invoke).mock.calls.filter(([c]) => c === cmd).map(([, a]) => a as Record<string, unknown>);
const stemIds = () => get(currentProject)!.audio.stems.map((s) => s.id);

function mixNamesOnlyKnownStems(): void {
	const doc = get(currentProject)!;
	const known = new Set(doc.audio.stems.map((s) => s.id));
	for (const e of doc.audio.activeMix?.entries ?? []) if (e.source.kind === 'stem') expect(known).toContain(e.source.stemId);
}

beforeEach(() => {
	localStorage.clear();
	cloudTesting.reset();
	launchTesting.reset();
	transcriptionUi.set({ dialogOpen: false, presetAudioIndex: null, reviewOpen: false });
	commands = {
		download_separation_stem: (a) => `/stems/${a.stemId}.wav`,
		delete_stem_file: () => null,
		delete_temp_separation_audio: () => null,
		extract_audio_for_separation: () => ({ path: '/cache/sep/a.wav', duration_seconds: 600, bytes: 1000 }),
		upload_audio_for_separation: () => ({ jobId: 'job-2', status: 'queued', wsUrl: 'wss://ignored' })
	};
	vi.mocked(invoke).mockReset();
	vi.mocked(invoke).mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
		const answer = commands[cmd];
		if (!answer) throw new Error(`unexpected ${cmd}`);
		return answer(args ?? {}) as never;
	});
	vi.mocked(showNotice).mockReset();
	cloudJobPortsTesting.use({
		baseUrl: () => 'https://cloud.example.test',
		bearerToken: async () => 'tok',
		// The new job is followed by polling; it stays "separating" until the test ends it.
		fetch: async () => ({ ok: true, status: 200, json: async () => ({ jobId: 'job-2', status: 'separating', progress: 50 }) }),
		openSocket: () => {
			throw new Error('no socket here');
		}
	});
	for (const level of ['warn', 'info', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
	loadProject(project());
});

afterEach(() => {
	cloudTesting.reset();
	vi.restoreAllMocks();
});

describe('a new separation over separated stems', () => {
	it.each<[string, 'local' | 'cloud', SeparationStatus]>([
		['a local run ended "Terminé"', 'local', 'done'],
		['a cloud job failed', 'cloud', 'failed'],
		['a cloud job cancelled', 'cloud', 'canceled']
	])('after %s starts, and its stems replace the earlier ones only once they are in', async (_name, mode, status) => {
		separationProgress.setJob({ id: 'job-1', mode, projectId: 'proj', sourceId: 'src', status, progress: 100 });
		await launchSeparation({ method: 'ai', audioIndex: 0, mode: 'cloud' });
		expect(showNotice).not.toHaveBeenCalled();
		expect(separationProgress.get().currentJob).toMatchObject({ id: 'job-2', mode: 'cloud' });
		expect(stemIds()).toEqual(['orig', 'old-inst', 'old-voice']);
		expect(calls('delete_stem_file')).toEqual([]);
		mixNamesOnlyKnownStems();

		await finishDoneJob('job-2', {
			type: 'done',
			jobId: 'job-2',
			stems: [
				{ kind: 'instrumental', downloadUrl: 'https://cloud.example.test/api/v1/separations/job-2/stems/instrumental', sizeBytes: 10 },
				{ kind: 'voice', downloadUrl: 'https://cloud.example.test/api/v1/separations/job-2/stems/voice', sizeBytes: 10 }
			]
		});
		const doc = get(currentProject)!;
		expect(doc.audio.stems.map((s) => s.kind)).toEqual(['original', 'instrumental', 'voice']);
		expect(stemIds()).not.toContain('old-inst');
		expect(calls('delete_stem_file').map((a) => a.stemId).sort()).toEqual(['old-inst', 'old-voice']);
		mixNamesOnlyKnownStems();
		expect(doc.audio.activeMix?.entries[0].source).toEqual({ kind: 'stem', stemId: doc.audio.stems[1].id });
	});

	it.each([
		['refused while a job runs', () => separationProgress.setJob({ id: 'job-1', mode: 'cloud', projectId: 'proj', sourceId: 'src', status: 'separating', progress: 40 }), ALREADY_RUNNING],
		[
			'failing at the upload',
			() => {
				commands.upload_audio_for_separation = () => {
					throw { kind: 'Http', status: 403, body: '' };
				};
			},
			'Accès refusé.'
		]
	])('a launch %s deletes nothing', async (_name, arrange, message) => {
		arrange();
		await launchSeparation({ method: 'ai', audioIndex: 0, mode: 'cloud' });
		expect(vi.mocked(showNotice).mock.calls[0]?.[0]).toBe(message);
		expect(stemIds()).toEqual(['orig', 'old-inst', 'old-voice']);
		expect(calls('delete_stem_file')).toEqual([]);
		expect(get(currentProject)!.audio.activeMix).toEqual({ entries: [{ source: { kind: 'stem', stemId: 'old-inst' }, gain: 1 }] });
	});

	it.each([
		['asked from the transcription dialog offers to transcribe the voice once it is in', true],
		['opened from the audio tab offers nothing', false]
	])('the dialog %s', async (_name, thenTranscribe) => {
		openSeparationDialog({ thenTranscribe });
		await launchSeparation({ method: 'ai', audioIndex: 0, mode: 'cloud' });
		expect(showNotice).not.toHaveBeenCalled();
		await finishDoneJob('job-2', {
			type: 'done',
			jobId: 'job-2',
			stems: [
				{ kind: 'instrumental', downloadUrl: 'https://cloud.example.test/api/v1/separations/job-2/stems/instrumental', sizeBytes: 10 },
				{ kind: 'voice', downloadUrl: 'https://cloud.example.test/api/v1/separations/job-2/stems/voice', sizeBytes: 10 }
			]
		});
		const offers = vi.mocked(showNotice).mock.calls.filter(([text]) => text === VOICE_READY);
		expect(offers.map(([, kind, ms, action]) => [kind, ms, action?.label])).toEqual(thenTranscribe ? [['info', 12000, 'Transcrire']] : []);
		offers[0]?.[3]?.onClick();
		expect(get(transcriptionUi).dialogOpen).toBe(thenTranscribe);
	});
});
