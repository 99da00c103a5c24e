// The local separation: a run against a mocked engine, and the arithmetic of its times (download
// rate, overall percent, history of earlier runs, live estimate).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../document/fixtures/builders';
import { FakeEvents } from './testing/fakes';

const events = new FakeEvents();
vi.mock('../ipc', async (importOriginal) => ({
	...(await importOriginal<typeof import('../ipc')>()),
	invoke: vi.fn(),
	listen: vi.fn((e: string, h: never) => events.listen(e, h))
}));
import { invoke } from '../ipc';
import { currentProject, loadProject } from '../state/project';
import {
	acquisitionPercent,
	ETA_HISTORY_KEY,
	estimatorRemaining,
	RateMeter,
	readHistory,
	recordHistory,
	roundRemaining,
	startEstimator,
	updateEstimator
} from './localEstimates';
import { cancelLocalSeparation, localFailureText, LocalSeparationFailed, localSeparationPorts, pauseLocalDownload, runLocalSeparation } from './localSeparation';
import { separationProgress, type AcquisitionItem } from './separationProgress';
import { separationJobEntry, separationPercent } from './separationEntry';

let commands: Record<string, (args: Record<string, unknown>) => unknown>;
const calls = (cmd: string) => vi.mocked(invoke).mock.calls.filter(([c]) => c === cmd).map(([, a]) => a as Record<string, unknown>);
const item = (fields: Partial<AcquisitionItem>): AcquisitionItem => ({ kind: 'model', id: 'm', label: 'M', phase: 'pending', percent: 0, bytes: 0, bytesTotal: 0, error: null, ...fields });
const REQUEST = { projectId: 'proj', sourceId: 'src', videoPath: '/films/ep1.mkv', audioIndex: 0, modelId: 'fast-model' };

beforeEach(() => {
	localStorage.clear();
	separationProgress.clear();
	events.handlers.clear();
	let now = 0;
	localSeparationPorts.now = () => (now += 1000);
	commands = {
		local_sep_list_pipelines: () => [{ id: 'best', displayName: 'Qualité', modelIds: ['m1', 'm2'] }],
		local_sep_ensure_assets: () => null,
		local_sep_model_sample_rate: () => 44100,
		local_sep_runtime_status: () => ({ installedVariant: 'cpu', neededVariant: 'cpu', neededBytes: 0 }),
		extract_audio_for_separation: () => ({ path: '/cache/sep/in.wav', duration_seconds: 120, bytes: 10 }),
		start_local_separation: (a) => ({ instrumental: `/stems/${a.stemId}.wav`, vocals: `/stems/${a.stemId}-vocals.wav` }),
		delete_temp_separation_audio: () => null,
		delete_stem_file: () => null,
		cancel_local_separation: () => null,
		local_sep_pause_download: () => null
	};
	vi.mocked(invoke).mockReset();
	vi.mocked(invoke).mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
		if (!commands[cmd]) throw new Error(`unexpected ${cmd}`);
		return commands[cmd](args ?? {}) as never;
	});
	const doc = makeDoc({ id: 'proj' });
	doc.video.source = { path: '/films/ep1.mkv', filename: 'ep1.mkv', duration: 120, fps: 25, dimensions: { width: 1, height: 1 } };
	doc.audio.sources = [{ id: 'src', kind: 'video-embedded', name: 'ep1.mkv', channels: 2, sampleRate: 48000, duration: 120 }];
	doc.audio.stems = [{ id: 'orig', sourceId: 'src', kind: 'original', filePath: '', isMuted: false, isSolo: false, volume: 1, status: 'ready' }];
	loadProject(doc);
});

afterEach(() => vi.restoreAllMocks());

describe('a local run', () => {
	it('installs the pipeline’s models, extracts at the first model’s rate and imports both stems', async () => {
		await runLocalSeparation({ ...REQUEST, pipelineId: 'best' });
		expect(calls('local_sep_ensure_assets')).toEqual([{ modelIds: ['m1', 'm2'] }]);
		expect(calls('local_sep_model_sample_rate')).toEqual([{ modelId: 'm1' }]);
		expect(calls('extract_audio_for_separation')[0]).toMatchObject({ sampleRate: 44100, progressEvent: 'local-separation://extract-progress' });
		const start = calls('start_local_separation')[0];
		expect(start).toMatchObject({ projectId: 'proj', modelId: 'fast-model', inWav: '/cache/sep/in.wav', pipelineId: 'best' });
		expect(separationProgress.get().currentJob).toMatchObject({ mode: 'local', status: 'done', phase: 'done', progress: 100 });
		const stems = get(currentProject)!.audio.stems;
		expect(stems.slice(1).map((s) => [s.kind, s.id, s.filePath])).toEqual([
			['instrumental', start.stemId, `/stems/${start.stemId}.wav`],
			['voice', `${start.stemId}-vocals`, `/stems/${start.stemId}-vocals.wav`]
		]);
		expect(calls('delete_temp_separation_audio')).toEqual([{ path: '/cache/sep/in.wav' }]);
		expect(get(currentProject)!.audio.jobs).toEqual([]);
	});

	it('fails an unknown pipeline before anything is downloaded', async () => {
		await expect(runLocalSeparation({ ...REQUEST, pipelineId: 'nope' })).rejects.toThrow('Pipeline introuvable: nope');
		expect(calls('local_sep_ensure_assets')).toEqual([]);
		expect(calls('extract_audio_for_separation')).toEqual([]);
		expect(separationProgress.get().currentJob).toMatchObject({ status: 'failed', error: { code: 'local', message: 'Pipeline introuvable: nope' } });
	});

	it('fails with the engine’s text and still deletes the extracted audio', async () => {
		commands.start_local_separation = () => {
			throw new Error('moteur interrompu');
		};
		await expect(runLocalSeparation(REQUEST)).rejects.toThrow('moteur interrompu');
		expect(separationProgress.get().currentJob).toMatchObject({ status: 'failed', error: { code: 'local', message: 'moteur interrompu' } });
		expect(calls('delete_temp_separation_audio')).toEqual([{ path: '/cache/sep/in.wav' }]);
	});

	it('an engine that stops half-way says where in one French sentence; its standard error goes to the log', async () => {
		const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
		const stderr = 'sidecar failed: Traceback (most recent call last):\n  File "/home/ana/.local/share/app.velmaris/runtime/separator-py/x.py", line 3\nRuntimeError: CUDA';
		commands.start_local_separation = () => {
			events.emit('local-separation://progress', { phase: 'inferring', percent: 50, chunk: 2, chunkCount: 4 });
			return Promise.reject(stderr);
		};
		const run = runLocalSeparation(REQUEST);
		await expect(run).rejects.toBeInstanceOf(LocalSeparationFailed);
		const job = separationProgress.get().currentJob!;
		expect(job.status).toBe('failed');
		expect(job.error?.message).toMatch(/^Le moteur de séparation s'est arrêté à \d+ %\.$/);
		expect(job.error?.message).not.toContain('/home/');
		expect(logged).toHaveBeenCalledWith('[separation] moteur local :', stderr);
	});

	it('the failure texts: where the engine stopped, a start that failed, other causes as they are', () => {
		expect(localFailureText('sidecar failed: boom', 50.4)).toBe("Le moteur de séparation s'est arrêté à 50 %.");
		expect(localFailureText('sidecar failed: ', 0)).toBe("Le moteur de séparation s'est arrêté avant de commencer.");
		expect(localFailureText('sidecar failed: outputs missing', 100)).toBe("Le moteur de séparation s'est arrêté à 99 %.");
		expect(localFailureText('spawn sidecar: Permission denied', 0)).toBe("Le moteur de séparation n'a pas pu démarrer.");
		expect(localFailureText('Pipeline introuvable: nope', 0)).toBe('Pipeline introuvable: nope');
	});

	it('keeps the rate at 0 while paused, though the items still change', async () => {
		let release!: () => void;
		commands.local_sep_ensure_assets = () => new Promise<null>((r) => (release = () => r(null)));
		const run = runLocalSeparation(REQUEST);
		await vi.waitFor(() => expect(calls('local_sep_ensure_assets')).toHaveLength(1));
		events.emit('local-separation://acquire-progress', item({ phase: 'downloading', bytes: 0, bytesTotal: 1000 }));
		await pauseLocalDownload();
		events.emit('local-separation://acquire-progress', item({ phase: 'downloading', bytes: 900, bytesTotal: 1000 }));
		expect(separationProgress.get().currentJob).toMatchObject({ paused: true, acqBytesPerSec: 0, acqEtaSeconds: null, acquisition: [{ bytes: 900 }] });
		release();
		await run;
	});

	it('ends quietly when cancelled while the engine runs', async () => {
		let interrupt!: (err: Error) => void;
		commands.start_local_separation = () => new Promise((_, reject) => (interrupt = reject));
		const run = runLocalSeparation(REQUEST);
		await vi.waitFor(() => expect(calls('start_local_separation')).toHaveLength(1));
		await cancelLocalSeparation();
		interrupt(new Error('séparation annulée'));
		await expect(run).resolves.toBeUndefined();
		expect(separationProgress.get().currentJob).toBeNull();
		expect(calls('delete_temp_separation_audio')).toEqual([{ path: '/cache/sep/in.wav' }]);
	});

	it('cancels: the engine told, the job gone', async () => {
		separationProgress.setJob({ id: 'j', mode: 'local', projectId: 'proj', sourceId: 'src', status: 'separating', progress: 30 });
		await cancelLocalSeparation();
		expect(calls('cancel_local_separation')).toHaveLength(1);
		expect(separationProgress.get().currentJob).toBeNull();
	});

	it('records its times under the model and runtime variant', async () => {
		commands.start_local_separation = (a) => {
			events.emit('local-separation://progress', { phase: 'inferring', percent: 10, chunk: 1, chunkCount: 4 });
			return { instrumental: `/stems/${a.stemId}.wav`, vocals: `/stems/${a.stemId}-vocals.wav` };
		};
		await runLocalSeparation(REQUEST);
		expect(Object.keys(readHistory()!)).toEqual(['fast-model:cpu']);
	});
});

describe('the times of a local run', () => {
	it.each([
		[42, 50],
		[61.4, 61],
		[59.5, 60],
		[0, 0],
		[3, 10]
	])('%s s is shown as %s s', (raw, shown) => {
		expect(roundRemaining(raw)).toBe(shown);
	});

	it('has no estimate without history or duration until inference ran 10 s or reached 5 %', () => {
		let eta = startEstimator(null, null, 0);
		expect(estimatorRemaining(eta, 1000)).toBeNull();
		eta = updateEstimator(eta, { phase: 'inferring', percent: 1 }, 1000);
		eta = updateEstimator(eta, { phase: 'inferring', percent: 2 }, 2000);
		expect(estimatorRemaining(eta, 2000)).toBeNull();
		eta = updateEstimator(eta, { phase: 'inferring', percent: 5 }, 3000);
		// 1 %/s then 3 %/s, smoothed 0.7/0.3: 1.6 %/s, so 95 % left is about 59.4 s.
		expect(estimatorRemaining(eta, 3000)).toBe(60);
	});

	it('shows no remaining time once the engine stalls, never "0 s"', () => {
		let eta = startEstimator(null, 120, 0);
		for (let i = 1; i <= 50; i++) eta = updateEstimator(eta, { phase: 'inferring', percent: i }, i * 1000);
		// 1 %/s at 50 %: 50 s left, then counted down while the engine says nothing.
		expect(estimatorRemaining(eta, 50_000)).toBe(50);
		expect(estimatorRemaining(eta, 65_000)).toBe(40);
		// Silent for 20 s, far beyond its pace of one point a second: stalled.
		expect(estimatorRemaining(eta, 71_000)).toBeNull();
		expect(estimatorRemaining(eta, 200_000)).toBeNull();
		// A history estimate that ran out says nothing more either.
		const hist = updateEstimator(startEstimator({ loadSeconds: 1, inferSecondsPerAudioSecond: 0.1, samples: 1 }, 100, 0), { phase: 'inferring', percent: 0 }, 1000);
		expect(estimatorRemaining(hist, 5000)).toBe(10);
		expect(estimatorRemaining(hist, 12_000)).toBeNull();
	});

	it('estimates before inference from the history and the duration', () => {
		const eta = startEstimator({ loadSeconds: 20, inferSecondsPerAudioSecond: 0.5, samples: 2 }, 120, 0);
		expect(estimatorRemaining(eta, 5000)).toBe(75); // 15 s of loading left + 60 s of inference
	});

	it('replaces corrupt history at the next recorded run and averages a usable entry', () => {
		localStorage.setItem(ETA_HISTORY_KEY, '{corrupt');
		expect(readHistory()).toBeNull();
		recordHistory('m:cpu', 10, 60, 120);
		expect(readHistory()).toEqual({ 'm:cpu': { loadSeconds: 10, inferSecondsPerAudioSecond: 0.5, samples: 1 } });
		recordHistory('m:cpu', 20, 120, 120);
		expect(readHistory()!['m:cpu']).toEqual({ loadSeconds: 14, inferSecondsPerAudioSecond: 0.7, samples: 2 });
		recordHistory('m:cpu', 1, 1, 0);
		expect(readHistory()!['m:cpu'].samples).toBe(2);
	});

	it('gives the job tray the percent the panel shows, the asset download’s while it runs', () => {
		const job = { id: 'j', mode: 'local' as const, projectId: 'p', sourceId: 's', status: 'separating' as const, progress: 0 };
		separationProgress.setJob({ ...job, acquisition: [item({ kind: 'runtime', phase: 'verifying', percent: 50 }), item({ phase: 'done' })] });
		expect([get(separationPercent), get(separationJobEntry)?.progress]).toEqual([75, 75]);
		separationProgress.setJob({ ...job, progress: 50 });
		expect([get(separationPercent), get(separationJobEntry)?.progress]).toEqual([50, 50]);
		separationProgress.clear();
	});

	it('weighs the overall percent by bytes, the runtime over three phases', () => {
		expect(acquisitionPercent([])).toBe(0);
		expect(acquisitionPercent([item({ kind: 'runtime', phase: 'verifying', percent: 50 }), item({ phase: 'done' })])).toBe(75);
		expect(acquisitionPercent([item({ kind: 'runtime', phase: 'downloading', percent: 60, bytesTotal: 300 }), item({ phase: 'installing', percent: 100, bytesTotal: 100 })])).toBe(40);
	});

	it('measures the download rate from the second measure on, and none when nothing downloads', () => {
		const meter = new RateMeter();
		const at = (bytes: number) => [item({ phase: 'downloading', bytes, bytesTotal: 10_000 })];
		expect(meter.measure(at(0), 0)).toEqual({ bytesPerSec: 0, etaSeconds: null });
		expect(meter.measure(at(1000), 1000)).toEqual({ bytesPerSec: 1000, etaSeconds: 9 });
		expect(meter.measure([item({ phase: 'done', bytesTotal: 10_000 })], 2000)).toEqual({ bytesPerSec: 0, etaSeconds: null });
	});
});
