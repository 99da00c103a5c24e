// Following a transcription job: the stored record, the resume rule (offline keeps the job, a 404
// forgets it), the socket and the polling that backs it, the cancellation, and the stage texts.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../ipc', () => ({ invoke: vi.fn(), emit: vi.fn(), listen: vi.fn(async () => () => {}) }));
import { invoke } from '../ipc';
import { jobTrayState } from '../shell/jobSources';
import {
	cancelTranscription,
	resumeTranscription,
	standardHandlers,
	startTranscription,
	subscribeToJob,
	testing
} from './transcriptionJob';
import { checkedText, elapsedText, failedJobMessage, launchErrorMessage, stageText } from './transcriptionTexts';
import {
	PENDING_KEY,
	readPendingTranscription,
	setTranscriptionJob,
	setTranscriptionProject,
	transcription,
	writePendingTranscription
} from './transcriptionStore';

const BASE = 'http://127.0.0.1:9';

class FakeSocket {
	static all: FakeSocket[] = [];
	onopen: ((e: unknown) => void) | null = null;
	onmessage: ((e: { data: unknown }) => void) | null = null;
	onclose: ((e: unknown) => void) | null = null;
	onerror: ((e: unknown) => void) | null = null;
	closed = false;
	constructor(readonly url: string, readonly protocols: string[]) {
		FakeSocket.all.push(this);
	}
	send(msg: object): void {
		this.onmessage?.({ data: JSON.stringify(msg) });
	}
	close(): void {
		this.closed = true;
	}
}

type Answer = { status: number; body?: unknown } | Error;
let answers: Array<Answer | Promise<Answer>> = [];
let requests: Array<{ url: string; method: string; auth: string | null }> = [];

function response(a: Answer): Response {
	if (a instanceof Error) throw a;
	return new Response(JSON.stringify(a.body ?? {}), { status: a.status, headers: { 'Content-Type': 'application/json' } });
}

const flush = async () => {
	for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => {
	vi.useFakeTimers();
	testing.reset();
	localStorage.clear();
	FakeSocket.all = [];
	answers = [];
	requests = [];
	jobTrayState.set({ expanded: false });
	setTranscriptionProject('proj');
	testing.use({
		baseUrl: () => BASE,
		bearerToken: async () => 'tok',
		now: () => Date.now(),
		createSocket: (url, protocols) => new FakeSocket(url, protocols) as unknown as WebSocket,
		fetch: (async (url: string, init?: RequestInit) => {
			requests.push({ url, method: init?.method ?? 'GET', auth: new Headers(init?.headers).get('Authorization') });
			const next = answers.shift();
			if (!next) return new Promise(() => {});
			return response(await next);
		}) as typeof fetch
	});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
	testing.reset();
	vi.useRealTimers();
	vi.restoreAllMocks();
});

describe('the stored record', () => {
	it.each([
		['a complete record', { jobId: 'j', projectId: 'p', offsetSeconds: 3, dismissed: true, startedAt: 5 }, { jobId: 'j', projectId: 'p', offsetSeconds: 3, dismissed: true, startedAt: 5 }],
		['defaults for the rest', { jobId: 'j', projectId: 'p', offsetSeconds: 'x', dismissed: 'yes', startedAt: -1 }, { jobId: 'j', projectId: 'p', offsetSeconds: 0, dismissed: false }],
		['an empty project id', { jobId: 'j', projectId: '' }, null],
		['no job id', { projectId: 'p' }, null]
	])('%s', (_name, stored, expected) => {
		localStorage.setItem(PENDING_KEY, JSON.stringify(stored));
		expect(readPendingTranscription()).toEqual(expected);
	});

	it('drops the older keys on every write', () => {
		localStorage.setItem('velmaris.pendingTranscriptionJobId', 'old');
		localStorage.setItem('velmaris.pendingTranscriptionOffsetSeconds', '4');
		writePendingTranscription({ jobId: 'j', projectId: 'p', offsetSeconds: 0, dismissed: false });
		expect(localStorage.getItem('velmaris.pendingTranscriptionJobId')).toBeNull();
		expect(localStorage.getItem('velmaris.pendingTranscriptionOffsetSeconds')).toBeNull();
	});
});

describe('resuming a stored job when its project opens', () => {
	beforeEach(() => writePendingTranscription({ jobId: 'job-1', projectId: 'proj', offsetSeconds: 12, dismissed: false, startedAt: 1000 }));

	it('keeps the job and follows it when the service cannot be reached', async () => {
		answers.push(new TypeError('Failed to fetch'));
		await resumeTranscription('proj');
		await flush();
		const job = get(transcription).currentJob!;
		expect(job).toMatchObject({ id: 'job-1', resuming: false, offsetSeconds: 12, startedAt: 1000 });
		expect(job.trackingError).toContain('Le suivi est momentanément indisponible');
		expect(readPendingTranscription()?.jobId).toBe('job-1');
		expect(FakeSocket.all.map((s) => [s.url, s.protocols])).toEqual([['ws://127.0.0.1:9/api/v1/transcriptions/job-1/stream', ['bearer.tok']]]);
	});

	it('forgets the job the service no longer knows', async () => {
		answers.push({ status: 404 });
		await resumeTranscription('proj');
		expect(get(transcription).currentJob).toBeNull();
		expect(localStorage.getItem(PENDING_KEY)).toBeNull();
	});

	it('takes a finished job as it is and offers its result', async () => {
		answers.push({ status: 200, body: { jobId: 'job-1', status: 'done', progress: 100, result: { version: 3, words: [] } } });
		await resumeTranscription('proj');
		expect(get(transcription).currentJob).toMatchObject({ status: 'done', progress: 100, resuming: false, offsetSeconds: 12, result: { version: 3 } });
		expect(FakeSocket.all).toHaveLength(0);
	});

	it('turns a failed job into its message and expands the panels', async () => {
		answers.push({ status: 200, body: { jobId: 'job-1', status: 'failed', errorCode: 'no_speech', errorMessage: 'No speech detected' } });
		await resumeTranscription('proj');
		expect(get(transcription).currentJob).toMatchObject({ status: 'failed', error: { code: 'no_speech', detail: 'No speech detected' } });
		expect(get(transcription).currentJob!.error!.message).toContain('Aucune parole exploitable');
		expect(get(jobTrayState).expanded).toBe(true);
		expect(localStorage.getItem(PENDING_KEY)).toBeNull();
	});

	it('is forgotten by another project and found again when its project reopens', async () => {
		answers.push({ status: 200, body: { status: 'transcribing', progress: 30 } });
		await resumeTranscription('proj');
		expect(get(transcription).currentJob).toMatchObject({ id: 'job-1', status: 'transcribing' });
		setTranscriptionProject('another');
		expect(get(transcription).currentJob).toBeNull();
		await resumeTranscription('another');
		expect(get(transcription).currentJob).toBeNull();
		setTranscriptionProject('proj');
		answers.push({ status: 200, body: { status: 'transcribed', progress: 90 } });
		await resumeTranscription('proj');
		expect(get(transcription).currentJob).toMatchObject({ id: 'job-1', status: 'transcribed', offsetSeconds: 12 });
	});

	it('leaves another project’s record alone', async () => {
		await resumeTranscription('another');
		expect(get(transcription).currentJob).toBeNull();
		expect(requests).toHaveLength(0);
	});
});

function runningJob(): void {
	setTranscriptionJob({ id: 'job-1', status: 'pending', progress: 5, startedAt: 1, offsetSeconds: 0, projectId: 'proj', dismissed: false });
}

describe('following a job', () => {
	it('lets a state message that arrives during a poll win over the poll’s answer', async () => {
		runningJob();
		let answer!: (a: Answer) => void;
		answers.push(new Promise<Answer>((r) => (answer = r)));
		subscribeToJob('job-1', 'ws://x', standardHandlers());
		await flush();
		FakeSocket.all[0].send({ type: 'state', jobId: 'job-1', status: 'transcribing', progress: 40 });
		answer({ status: 200, body: { status: 'uploading', progress: 20 } });
		await flush();
		expect(get(transcription).currentJob).toMatchObject({ status: 'transcribing', progress: 40 });
	});

	it('ignores another job’s messages and fetches a result announced without one', async () => {
		runningJob();
		answers.push({ status: 200, body: { status: 'transcribing' } });
		subscribeToJob('job-1', 'ws://x', standardHandlers());
		await flush();
		const socket = FakeSocket.all[0];
		socket.send({ type: 'state', jobId: 'other', status: 'transcribed' });
		expect(get(transcription).currentJob!.status).toBe('transcribing');
		answers.push({ status: 200, body: { status: 'done', result: { version: 2, phrases: [] } } });
		socket.send({ type: 'done', jobId: 'job-1' });
		expect(socket.closed).toBe(true);
		await flush();
		expect(get(transcription).currentJob).toMatchObject({ status: 'done', progress: 100 });
		expect(requests).toHaveLength(2);
	});

	it('polls every 15 s behind an open socket and every 3 s once it failed', async () => {
		runningJob();
		const state = { status: 200, body: { status: 'transcribing' } };
		answers.push(state, state, state, state);
		subscribeToJob('job-1', 'ws://x', standardHandlers());
		await flush();
		expect(requests).toHaveLength(1);
		await vi.advanceTimersByTimeAsync(14_999);
		expect(requests).toHaveLength(1);
		await vi.advanceTimersByTimeAsync(1);
		expect(requests).toHaveLength(2);
		FakeSocket.all[0].onclose?.({});
		await flush();
		expect(requests).toHaveLength(3);
		await vi.advanceTimersByTimeAsync(3_000);
		expect(requests).toHaveLength(4);
	});

	it('says the session expired on a 401 and keeps polling', async () => {
		runningJob();
		answers.push({ status: 401 });
		subscribeToJob('job-1', 'ws://x', standardHandlers());
		await flush();
		expect(get(transcription).currentJob!.trackingError).toBe('Votre session a expiré. Reconnectez-vous pour retrouver le suivi de cette transcription.');
		answers.push({ status: 200, body: { status: 'transcribing' } });
		await vi.advanceTimersByTimeAsync(15_000);
		expect(get(transcription).currentJob!.trackingError).toBeNull();
	});
});

describe('cancelling', () => {
	it.each([
		[204, null],
		[404, null],
		[409, 'Annulation refusée (409)']
	])('an answer %s', async (status, error) => {
		runningJob();
		writePendingTranscription({ jobId: 'job-1', projectId: 'proj', offsetSeconds: 0, dismissed: false });
		answers.push({ status });
		const outcome = await cancelTranscription('job-1').then(() => null, (e: Error) => e.message);
		expect(outcome).toBe(error);
		expect(requests[0]).toEqual({ url: `${BASE}/api/v1/transcriptions/job-1`, method: 'DELETE', auth: 'Bearer tok' });
		expect(get(transcription).currentJob === null).toBe(error === null);
		expect(localStorage.getItem(PENDING_KEY) === null).toBe(error === null);
	});
});

describe('launching', () => {
	it('extracts the portion, uploads it and records the job for its project', async () => {
		vi.mocked(invoke).mockImplementation(async (cmd) => {
			if (cmd === 'extract_audio_for_transcription') return { path: '/cache/a.m4a', duration_seconds: 9.6, bytes: 10 };
			if (cmd === 'upload_audio_for_transcription') return { jobId: 'new', status: 'pending', wsUrl: 'ignored' };
			return null;
		});
		const out = await startTranscription({ source: { kind: 'embedded', videoPath: '/v.mkv', audioIndex: 1 }, inSeconds: 3, outSeconds: 12.6, projectId: 'proj' });
		expect(out).toEqual({ jobId: 'new', wsUrl: 'ws://127.0.0.1:9/api/v1/transcriptions/new/stream' });
		const calls = vi.mocked(invoke).mock.calls;
		expect(calls[0]).toEqual(['extract_audio_for_transcription', { inputPath: '/v.mkv', audioIndex: 1, inSeconds: 3, outSeconds: 12.6 }]);
		const upload = calls[1][1] as Record<string, string>;
		expect(JSON.parse(upload.payloadJson)).toMatchObject({ mode: 'transcribe', audioDurationSeconds: 10 });
		expect(JSON.parse(upload.payloadJson)).not.toHaveProperty('forcedSourceLang');
		expect(upload).toMatchObject({ audioPath: '/cache/a.m4a', bearerToken: 'tok', baseUrl: BASE });
		expect(calls).toContainEqual(['delete_temp_audio', { path: '/cache/a.m4a' }]);
		expect(readPendingTranscription()).toMatchObject({ jobId: 'new', projectId: 'proj', offsetSeconds: 3 });
		expect(get(transcription)).toMatchObject({ isLaunching: false, uploadProgress: null, currentJob: { id: 'new', status: 'pending', progress: 5 } });
		await expect(startTranscription({ source: { kind: 'stem', filePath: '/s.wav' }, projectId: 'proj' })).rejects.toThrow('Une transcription est déjà en cours');
	});

	it('translates the upload’s refusal and deletes the extracted audio', async () => {
		vi.mocked(invoke).mockImplementation(async (cmd) => {
			if (cmd === 'extract_audio_for_transcription') return { path: '/cache/b.m4a', duration_seconds: 1, bytes: 1 };
			if (cmd === 'upload_audio_for_transcription') throw { kind: 'AudioTooLarge' };
			return null;
		});
		await expect(startTranscription({ source: { kind: 'stem', filePath: '/s.wav' }, projectId: 'proj' })).rejects.toThrow('Fichier audio trop volumineux (max 500 Mo).');
		expect(vi.mocked(invoke).mock.calls).toContainEqual(['delete_temp_audio', { path: '/cache/b.m4a' }]);
		expect(get(transcription).isLaunching).toBe(false);
	});
});

describe('texts', () => {
	it.each([
		[{ kind: 'JobInProgress' }, "Une transcription est déjà en cours pour ton compte. Annule-la avant d'en lancer une nouvelle."],
		[{ kind: 'Http', status: 401 }, 'Session expirée, reconnecte-toi.'],
		[{ kind: 'Http', status: 502 }, 'Service temporairement indisponible. Réessaye dans quelques instants.'],
		[{ kind: 'Http', status: 0 }, 'Erreur serveur (inconnue).'],
		[{ kind: 'Http', status: 418 }, 'Erreur serveur (418).'],
		[{ kind: 'Network', message: 'refused: /etc/passwd' }, 'Problème réseau : refused: /etc/passwd'],
		[{ kind: 'Network' }, 'Problème réseau.'],
		[42, 'Erreur inconnue']
	])('launch failure %j', (err, text) => expect(launchErrorMessage(err)).toBe(text));

	it.each([
		['language_detection', '', 'La langue de l’audio'],
		['x', 'Audio too short', 'Aucune parole exploitable'],
		['decode_error', '', 'Le service n’a pas pu lire'],
		['job_not_found', '', 'Cette transcription n’est plus disponible'],
		['x', 'Request timed out', 'Le service n’a pas terminé'],
		['boom', '', 'La transcription a échoué. Vérifiez']
	])('failed job %s %s', (code, message, start) => expect(failedJobMessage(code, message).startsWith(start)).toBe(true));

	it.each([
		[{ isLaunching: true, uploadProgress: null, currentJob: null }, 'Préparation de l’audio', null],
		[{ isLaunching: true, uploadProgress: { bytesSent: 5, totalBytes: 10, percent: 50 }, currentJob: null }, 'Envoi de l’audio', 50],
		[{ isLaunching: true, uploadProgress: { bytesSent: 10, totalBytes: 10, percent: 100 }, currentJob: null }, 'Envoi terminé', null],
		[{ isLaunching: false, uploadProgress: null, currentJob: { status: 'transcribing' } }, 'Transcription en cours', null],
		[{ isLaunching: false, uploadProgress: null, currentJob: { status: 'done_partial' } }, 'Transcription partielle', 100],
		[{ isLaunching: false, uploadProgress: null, currentJob: { status: 'mystery' } }, 'Transcription', null]
	])('stage of %j', (state, label, percent) => {
		const s = stageText(state as never);
		expect([s.label, s.percent]).toEqual([label, percent]);
	});

	it('words the elapsed time and the last check', () => {
		expect(elapsedText(65_400)).toBe('1 min 05 s');
		expect(checkedText(10_000, 14_999)).toBe('État vérifié à l’instant.');
		expect(checkedText(10_000, 22_000)).toBe('État vérifié il y a 12 s.');
	});
});
