// The cloud separation client against a hand-driven socket, a scripted job service and a mocked
// back end: following a job, importing its stems, resuming after a restart, cancelling.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import { FakeEvents, FakeJobService, FakeSocket } from './testing/fakes';

const events = new FakeEvents();
vi.mock('../ipc', async (importOriginal) => ({
	...(await importOriginal<typeof import('../ipc')>()),
	invoke: vi.fn(),
	listen: vi.fn((e: string, h: never) => events.listen(e, h))
}));
import { invoke } from '../ipc';
import { currentProject, loadProject } from '../state/project';
import { testing as cloudJobPortsTesting } from './cloudJobPorts';
import {
	ALREADY_RUNNING,
	cancelCloudSeparation,
	followJob,
	PENDING_JOB_KEY,
	PENDING_META_KEY,
	readPendingJob,
	resumePendingDownload,
	resumePendingJob,
	startCloudSeparation,
	testing
} from './cloudSeparation';
import { separationProgress } from './separationProgress';
import { launchErrorMessage } from './uploadErrors';

const BASE = 'https://cloud.example.test';
let service: FakeJobService;
let commands: Record<string, (args: Record<string, unknown>) => unknown>;

function projectWithVideo(): ProjectDocument {
	const doc = makeDoc({ id: 'proj' });
	doc.video.source = { path: '/films/ep1.mkv', filename: 'ep1.mkv', duration: 600, fps: 25, dimensions: { width: 1920, height: 1080 } };
	doc.audio.sources = [{ id: 'src', kind: 'video-embedded', name: 'ep1.mkv', channels: 2, sampleRate: 48000, duration: 600 }];
	doc.audio.stems = [
		{ id: 'orig', sourceId: 'src', kind: 'original', filePath: '', isMuted: false, isSolo: false, volume: 1, status: 'ready' },
		{ id: 'old-inst', sourceId: 'src', kind: 'instrumental', filePath: '/stems/old-inst.wav', isMuted: false, isSolo: false, volume: 1, status: 'ready' }
	];
	return doc;
}

function calls(cmd: string): Array<Record<string, unknown>> {
	return vi.mocked(invoke).mock.calls.filter(([c]) => c === cmd).map(([, a]) => a as Record<string, unknown>);
}

function runningJob(id = 'job-1'): void {
	separationProgress.setJob({ id, mode: 'cloud', projectId: 'proj', sourceId: 'src', status: 'separating', progress: 50 });
}

const flush = async () => {
	for (let i = 0; i < 20; i++) await Promise.resolve();
};

beforeEach(() => {
	vi.useFakeTimers();
	localStorage.clear();
	testing.reset();
	FakeSocket.all = [];
	service = new FakeJobService();
	commands = {
		download_separation_stem: (a) => `/stems/${a.stemId}.wav`,
		delete_stem_file: () => null,
		delete_temp_separation_audio: () => null,
		extract_audio_for_separation: () => ({ path: '/cache/sep/a.wav', duration_seconds: 599.6, bytes: 1000 }),
		upload_audio_for_separation: () => ({ jobId: 'job-1', status: 'queued', wsUrl: 'wss://ignored' }),
		cancel_separation: () => null
	};
	vi.mocked(invoke).mockReset();
	vi.mocked(invoke).mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
		const answer = commands[cmd];
		if (!answer) throw new Error(`unexpected ${cmd}`);
		return answer(args ?? {}) as never;
	});
	cloudJobPortsTesting.use({
		baseUrl: () => BASE,
		bearerToken: async () => 'tok',
		fetch: service.fetch,
		openSocket: (url, protocols) => new FakeSocket(url, protocols)
	});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'info').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
	loadProject(projectWithVideo());
});

afterEach(() => {
	testing.reset();
	vi.useRealTimers();
	vi.restoreAllMocks();
});

describe('following a job', () => {
	it('opens the stream with the token as subprotocol and polls when the socket never opens within 5 s', async () => {
		runningJob();
		await followJob('job-1');
		const socket = FakeSocket.last()!;
		expect(socket.url).toBe('wss://cloud.example.test/api/v1/separations/job-1/stream');
		expect(socket.protocols).toEqual(['bearer.tok']);
		service.answer({ status: 200, body: { jobId: 'job-1', status: 'separating', progress: 62.5, etaSeconds: 30 } });
		await vi.advanceTimersByTimeAsync(4999);
		expect(service.requests).toHaveLength(0);
		await vi.advanceTimersByTimeAsync(1);
		await flush();
		expect(socket.closed).toBe(true);
		expect(service.requests[0]).toEqual({ url: `${BASE}/api/v1/separations/job-1`, authorization: 'Bearer tok' });
		expect(separationProgress.get().currentJob?.progress).toBe(62.5);
		// Polling goes on at the delay in force, 3 s.
		await vi.advanceTimersByTimeAsync(3000);
		expect(service.requests).toHaveLength(2);
	});

	it('falls back to polling at the third socket error, and not before', async () => {
		runningJob();
		await followJob('job-1');
		const socket = FakeSocket.last()!;
		socket.open();
		service.answer({ status: 200, body: { status: 'separating', progress: 70 } });
		socket.fail();
		socket.fail();
		await flush();
		expect(service.requests).toHaveLength(0);
		socket.fail();
		await flush();
		expect(service.requests).toHaveLength(1);
	});

	it('reconnects after a close, first after 4.5 s', async () => {
		runningJob();
		await followJob('job-1');
		FakeSocket.last()!.open();
		FakeSocket.last()!.onclose?.({ code: 1006, reason: '' });
		await vi.advanceTimersByTimeAsync(4499);
		expect(FakeSocket.all).toHaveLength(1);
		await vi.advanceTimersByTimeAsync(1);
		expect(FakeSocket.all).toHaveLength(2);
	});

	it('keeps a state event pushed while a poll is on its way over that poll’s older answer', async () => {
		runningJob();
		await followJob('job-1');
		let release!: () => void;
		service.answer(() => new Promise((resolve) => (release = () => resolve({ status: 200, body: { status: 'separating', progress: 55 } }))));
		// Three errors start the poll while the socket, still open, keeps pushing events.
		const socket = FakeSocket.last()!;
		socket.open();
		socket.fail();
		socket.fail();
		socket.fail();
		await flush();
		expect(service.requests).toHaveLength(1);
		socket.send({ type: 'state', jobId: 'job-1', status: 'separating', progress: 80 });
		release();
		await flush();
		expect(separationProgress.get().currentJob?.progress).toBe(80);
	});

	it('ignores a state event of another job and a terminal status inside a state event', async () => {
		runningJob();
		await followJob('job-1');
		const socket = FakeSocket.last()!;
		socket.open();
		socket.send({ type: 'state', jobId: 'job-0', status: 'separating', progress: 99 });
		socket.send({ type: 'state', jobId: 'job-1', status: 'done', progress: 100 });
		expect(separationProgress.get().currentJob).toMatchObject({ status: 'separating', progress: 50 });
	});
});

describe('the stems of a finished job', () => {
	async function finish(stems: unknown[]): Promise<void> {
		localStorage.setItem(PENDING_JOB_KEY, 'job-1');
		localStorage.setItem(PENDING_META_KEY, JSON.stringify({ projectId: 'proj', sourceId: 'src' }));
		runningJob();
		await followJob('job-1');
		FakeSocket.last()!.open();
		FakeSocket.last()!.send({ type: 'done', jobId: 'job-1', stems });
		await flush();
	}

	it('sends the token only to the service, rebuilding the service’s stem paths on its base', async () => {
		await finish([
			{ kind: 'instrumental', downloadUrl: 'https://old-host.example/api/v1/separations/job-1/stems/instrumental?sig=1', sizeBytes: 10 },
			{ kind: 'voice', downloadUrl: 'https://cdn.elsewhere.example/voice.wav', sizeBytes: 10 },
			{ kind: 'other', downloadUrl: `${BASE}/x` }
		]);
		expect(calls('download_separation_stem').map((a) => [a.stemKind, a.downloadUrl, a.bearerToken])).toEqual([
			['instrumental', `${BASE}/api/v1/separations/job-1/stems/instrumental?sig=1`, 'tok'],
			['voice', 'https://cdn.elsewhere.example/voice.wav', '']
		]);
		expect(separationProgress.get().currentJob?.status).toBe('done');
		const stems = get(currentProject)!.audio.stems;
		expect(stems.map((s) => [s.kind, s.isMuted])).toEqual([
			['original', true],
			['instrumental', false],
			['voice', true]
		]);
		expect(calls('delete_stem_file')).toEqual([{ projectId: 'proj', stemId: 'old-inst' }]);
		expect(readPendingJob()).toBeNull();
	});

	it('fails the job and deletes the voice when the instrumental does not arrive', async () => {
		commands.download_separation_stem = (a) => {
			if (a.stemKind === 'instrumental') throw new Error('download: not a WAV file');
			return `/stems/${a.stemId}.wav`;
		};
		await finish([
			{ kind: 'instrumental', downloadUrl: `${BASE}/api/v1/separations/job-1/stems/i` },
			{ kind: 'voice', downloadUrl: `${BASE}/api/v1/separations/job-1/stems/v` }
		]);
		const voiceId = calls('download_separation_stem').find((a) => a.stemKind === 'voice')!.stemId;
		expect(calls('delete_stem_file')).toEqual([{ projectId: 'proj', stemId: voiceId }]);
		expect(separationProgress.get().currentJob).toMatchObject({ status: 'failed', error: { code: 'download_failed', message: 'Téléchargement des stems échoué' } });
		expect(get(currentProject)!.audio.stems.map((s) => s.id)).toEqual(['orig', 'old-inst']);
		expect(get(currentProject)!.audio.jobs).toEqual([]);
	});

	it('ends done with the instrumental alone when only the voice fails', async () => {
		commands.download_separation_stem = (a) => {
			if (a.stemKind === 'voice') throw new Error('download: 403');
			return `/stems/${a.stemId}.wav`;
		};
		await finish([
			{ kind: 'instrumental', downloadUrl: `${BASE}/i` },
			{ kind: 'voice', downloadUrl: `${BASE}/v` }
		]);
		expect(separationProgress.get().currentJob?.status).toBe('done');
		expect(get(currentProject)!.audio.stems.map((s) => s.kind)).toEqual(['original', 'instrumental']);
	});

	it('keeps the pending job after an import into another project, and imports it when that project opens', async () => {
		const other = makeDoc({ id: 'other' });
		loadProject(other);
		await finish([{ kind: 'instrumental', downloadUrl: `${BASE}/i` }]);
		expect(separationProgress.get().currentJob).toMatchObject({ status: 'failed', error: { code: 'integration_failed' } });
		expect(readPendingJob()?.jobId).toBe('job-1');
		loadProject(projectWithVideo());
		service.answer({ status: 200, body: { status: 'done', stems: [{ kind: 'instrumental', downloadUrl: `${BASE}/i` }] } });
		await resumePendingDownload('proj');
		expect(separationProgress.get().currentJob?.status).toBe('done');
		expect(readPendingJob()).toBeNull();
	});
});

describe('the job kept over a restart', () => {
	beforeEach(() => {
		localStorage.setItem(PENDING_JOB_KEY, 'job-1');
		localStorage.setItem(PENDING_META_KEY, JSON.stringify({ projectId: 'proj', sourceId: 'src' }));
	});

	it('is followed again while it runs', async () => {
		service.answer({ status: 200, body: { jobId: 'job-1', status: 'separating', progress: 60 } });
		await resumePendingJob();
		expect(separationProgress.get().currentJob).toMatchObject({ id: 'job-1', mode: 'cloud', projectId: 'proj', sourceId: 'src', status: 'separating', progress: 60 });
		expect(FakeSocket.last()?.url).toBe('wss://cloud.example.test/api/v1/separations/job-1/stream');
		expect(readPendingJob()?.jobId).toBe('job-1');
	});

	it.each([
		['offline', new Error('offline'), true],
		['a server error', { status: 503 }, true],
		['an expired session', { status: 401 }, true],
		['an unknown job', { status: 404 }, false],
		['a failed job', { status: 200, body: { status: 'failed', errorCode: 'x' } }, false],
		['a cancelled job', { status: 200, body: { status: 'canceled' } }, false],
		['a job done meanwhile', { status: 200, body: { status: 'done', stems: [] } }, true]
	])('after %s is kept: %s', async (_label, answer, kept) => {
		service.answer(answer as never);
		await resumePendingJob();
		expect(readPendingJob() !== null).toBe(kept);
	});

	it('keeps nothing and starts nothing without a stored job', async () => {
		localStorage.clear();
		await resumePendingJob();
		expect(service.requests).toHaveLength(0);
		expect(separationProgress.get().currentJob).toBeNull();
	});
});

describe('cancelling', () => {
	it.each([
		['gone from the service (404)', { status: 404 }, true],
		['already cancelled', { status: 200, body: { status: 'canceled' } }, true],
		['still running, its event to come', { status: 200, body: { status: 'separating', progress: 50 } }, false]
	])('a job %s counts as cancelled: %s', async (_label, answer, cleared) => {
		localStorage.setItem(PENDING_JOB_KEY, 'job-1');
		runningJob();
		service.answer(answer as never);
		await cancelCloudSeparation('job-1');
		expect(calls('cancel_separation')).toEqual([{ jobId: 'job-1', bearerToken: 'tok', baseUrl: BASE }]);
		expect(separationProgress.get().currentJob === null).toBe(cleared);
		expect(readPendingJob() === null).toBe(cleared);
	});

	it('passes on a refusal and keeps the job', async () => {
		commands.cancel_separation = () => {
			throw new Error('Annulation refusée (500)');
		};
		runningJob();
		await expect(cancelCloudSeparation('job-1')).rejects.toThrow('Annulation refusée (500)');
		expect(separationProgress.get().currentJob?.id).toBe('job-1');
	});

	it('sends nothing without a token', async () => {
		cloudJobPortsTesting.use({ bearerToken: async () => null });
		await cancelCloudSeparation('job-1');
		expect(calls('cancel_separation')).toEqual([]);
	});
});

describe('starting', () => {
	it('extracts, uploads the rounded duration and answers the stream address', async () => {
		const started = await startCloudSeparation({ projectId: 'proj', sourceId: 'src', audioIndex: 1, videoPath: '/films/ep1.mkv' });
		expect(started).toEqual({ jobId: 'job-1', wsUrl: 'wss://cloud.example.test/api/v1/separations/job-1/stream' });
		const upload = calls('upload_audio_for_separation')[0];
		expect(JSON.parse(String(upload.payloadJson))).toMatchObject({ mode: 'voice_mne', audioDurationSeconds: 600 });
		expect(calls('extract_audio_for_separation')[0]).toMatchObject({ audioIndex: 1, progressEvent: 'separation://extract-progress', totalDurationSeconds: 600 });
		expect(calls('delete_temp_separation_audio')).toEqual([{ path: '/cache/sep/a.wav' }]);
		expect(separationProgress.get()).toMatchObject({ isLaunching: false, currentJob: { status: 'pending', progress: 5 } });
		expect(readPendingJob()).toEqual({ jobId: 'job-1', projectId: 'proj', sourceId: 'src' });
	});

	it('refuses a second launch at once', async () => {
		runningJob();
		await expect(startCloudSeparation({ projectId: 'proj', sourceId: 'src', audioIndex: 0, videoPath: '/v' })).rejects.toThrow(ALREADY_RUNNING);
		expect(calls('extract_audio_for_separation')).toEqual([]);
	});

	it('deletes the extracted audio and translates an upload refusal', async () => {
		commands.upload_audio_for_separation = () => {
			throw { kind: 'JobInProgress', active_job_id: 'a7' };
		};
		await expect(startCloudSeparation({ projectId: 'proj', sourceId: 'src', audioIndex: 0, videoPath: '/v' })).rejects.toThrow(/déjà en cours pour ton compte/);
		expect(calls('delete_temp_separation_audio')).toEqual([{ path: '/cache/sep/a.wav' }]);
		expect(separationProgress.get()).toMatchObject({ isLaunching: false, uploadProgress: null, currentJob: null });
	});

	it.each([
		[{ kind: 'AudioTooLarge' }, 'Fichier audio trop volumineux pour être envoyé.'],
		[{ kind: 'Http', status: 401, body: '' }, 'Session expirée, reconnecte-toi.'],
		[{ kind: 'Http', status: 403, body: '' }, 'Accès refusé.'],
		[{ kind: 'Http', status: 502, body: '' }, 'Service temporairement indisponible. Réessaye dans quelques instants.'],
		[{ kind: 'Http', status: 409, body: '' }, 'Erreur serveur (409).'],
		[{ kind: 'Http', status: 0, body: '' }, 'Erreur serveur (inconnue).'],
		[{ kind: 'Network', message: 'refused: /etc/passwd' }, 'Problème réseau : refused: /etc/passwd'],
		[{ kind: 'Network', message: '' }, 'Problème réseau.'],
		['texte', 'texte'],
		[42, 'Erreur inconnue'],
		[{}, 'Erreur inconnue']
	])('%j reads %s', (err, text) => {
		expect(launchErrorMessage(err)).toBe(text);
	});
});
