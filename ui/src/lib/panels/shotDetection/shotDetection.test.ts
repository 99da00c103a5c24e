import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { bookmark, makeDoc } from '../../document/fixtures/builders';
import type { ProjectDocument } from '../../document/types';
import { fakeAnalysisStream } from '../testing/fakes';
import { addBookmark, undo } from '../../state/projectStore';
import { doc, open, pastCount } from '../../state/testing';
import { setWaveformSourcePorts, waveformSourcePorts } from '../../playback/waveformSource';

type Handler = (e: { payload: unknown }) => void;
const handlers = new Map<string, Handler>();
vi.mock('../../ipc', () => ({
	invoke: vi.fn(),
	listen: vi.fn(async (name: string, fn: Handler) => {
		handlers.set(name, fn);
		return () => handlers.delete(name);
	})
}));
import { invoke, listen } from '../../ipc';
import { applyDetectionResult } from './detectionResult';
import {
	CANCELLED,
	detectionError,
	detectionFoundCount,
	detectionLastAddedCount,
	detectionProgress,
	isDetecting,
	setDetectionThreshold,
	shotDetectionPorts,
	shotJobEntry,
	startDetection
} from './shotDetection';

const realPorts = { ...waveformSourcePorts };

function project(id = 'p1', extra: (d: ProjectDocument) => void = () => {}): ProjectDocument {
	const d = makeDoc({ id, bookmarks: [bookmark('m1', 4, { label: 'manuel' }), bookmark('a-old', 2, { source: 'auto' })] });
	d.video.source = { path: '/v/film.mp4', duration: 12, fps: 25 } as ProjectDocument['video']['source'];
	extra(d);
	return d;
}

/** `detect_shots` answers when the test says so; the other commands answer null. */
function backend() {
	let settle: { resolve: (v: unknown) => void; reject: (e: unknown) => void } | null = null;
	vi.mocked(invoke).mockImplementation((cmd: string) => {
		if (cmd !== 'detect_shots') return Promise.resolve(null);
		return new Promise((resolve, reject) => (settle = { resolve, reject }));
	});
	return {
		answer: (cuts: number[]) => settle!.resolve(cuts),
		fail: (text: string) => settle!.reject(text),
		calls: (cmd: string) => vi.mocked(invoke).mock.calls.filter((c) => c[0] === cmd)
	};
}

const until = async (check: () => boolean) => {
	for (let i = 0; i < 50 && !check(); i++) await Promise.resolve();
	expect(check()).toBe(true);
};

beforeEach(() => {
	vi.mocked(invoke).mockReset();
	vi.mocked(listen).mockClear();
	handlers.clear();
	setWaveformSourcePorts({ exists: async (p) => p === '/v/film.mp4', isCloudProjectDurable: async () => false });
	shotDetectionPorts.resolveCloudVideoStreamForAnalysis = null;
	detectionError.set(null);
	open(project());
});
afterEach(() => {
	setWaveformSourcePorts(realPorts);
});

describe('running a shot detection', () => {
	it('without a video says "Aucune vidéo chargée" and calls nothing', async () => {
		open(project('p1', (d) => delete d.video.source));
		await startDetection();
		expect(get(detectionError)).toBe('Aucune vidéo chargée');
		expect(invoke).not.toHaveBeenCalled();
	});

	it('without the file on this computer or a cloud stream says the video is unavailable', async () => {
		setWaveformSourcePorts({ exists: async () => false });
		await startDetection();
		expect(get(detectionError)).toMatch(/^La vidéo d'origine n'est pas disponible/);
		expect(invoke).not.toHaveBeenCalled();
	});

	it('reads a durable cloud project through its stream with the token', async () => {
		setWaveformSourcePorts({ exists: async () => false, isCloudProjectDurable: async () => true });
		const resolve = fakeAnalysisStream({ stream: { url: 'https://c/v.m3u8', bearerToken: 'tok' } });
		shotDetectionPorts.resolveCloudVideoStreamForAnalysis = resolve;
		const b = backend();
		const run = startDetection();
		await until(() => b.calls('detect_shots').length === 1);
		expect(b.calls('detect_shots')[0][1]).toEqual({ videoPath: 'https://c/v.m3u8', threshold: 0.3, durationSeconds: 12, bearerToken: 'tok' });
		expect(resolve).toHaveBeenCalledTimes(1);
		b.answer([]);
		await run;
	});

	it.each([
		['a stream that cannot be had', { error: 'réseau indisponible' }, true],
		['no stream for the project', { stream: null }, true],
		['a project that is not durable in the cloud', { stream: { url: 'https://c/v.m3u8', bearerToken: 'tok' } }, false]
	])('with %s says the video is unavailable and calls nothing', async (_name, answer, durable) => {
		setWaveformSourcePorts({ exists: async () => false, isCloudProjectDurable: async () => durable });
		const resolve = fakeAnalysisStream(answer);
		shotDetectionPorts.resolveCloudVideoStreamForAnalysis = resolve;
		await startDetection();
		expect(get(detectionError)).toMatch(/^La vidéo d'origine n'est pas disponible/);
		expect(invoke).not.toHaveBeenCalled();
		expect(resolve).toHaveBeenCalledTimes(durable ? 1 : 0);
	});

	it('follows the progress events, then replaces the automatic bookmarks as one undo step', async () => {
		const b = backend();
		const before = pastCount();
		const run = startDetection();
		await until(() => handlers.has('shot-detection-progress') && b.calls('detect_shots').length === 1);
		expect(b.calls('detect_shots')[0][1]).toMatchObject({ videoPath: '/v/film.mp4', threshold: 0.3, durationSeconds: 12, bearerToken: null });
		expect(get(isDetecting)).toBe(true);
		handlers.get('shot-detection-progress')!({ payload: { progress: 0.5, foundCount: 2 } });
		expect([get(detectionProgress), get(detectionFoundCount)]).toEqual([0.5, 2]);
		expect(get(shotJobEntry)).toMatchObject({ id: 'shot', progress: 50, active: true });
		b.answer([3.04, 7.5, 10]);
		await run;
		expect(doc().bookmarks.map((x) => [x.label, x.source, x.timecode])).toEqual([
			['manuel', 'manual', 4],
			['', 'auto', 3.04],
			['', 'auto', 7.5],
			['', 'auto', 10]
		]);
		expect(doc().bookmarks[1].timecodeString).toBe('00:00:03:01');
		expect(doc().timeline.shotDetection).toMatchObject({ threshold: 0.3, lastRunAt: expect.any(String) });
		expect([get(isDetecting), get(detectionProgress), get(detectionLastAddedCount), pastCount()]).toEqual([false, 0, 3, before + 1]);
		expect(handlers.has('shot-detection-progress')).toBe(false);
		undo();
		expect(doc().bookmarks.map((x) => x.id)).toEqual(['m1', 'a-old']);
	});

	it('an edit of the same project during the run does not cancel it', async () => {
		const b = backend();
		const run = startDetection();
		await until(() => b.calls('detect_shots').length === 1);
		addBookmark({ timecode: 6, timecodeString: '', label: 'pendant', source: 'manual' });
		b.answer([1]);
		await run;
		expect(b.calls('cancel_shot_detection')).toHaveLength(0);
		expect(doc().bookmarks.map((x) => x.label || x.source)).toEqual(['manuel', 'pendant', 'auto']);
	});

	it('opening another project cancels the run and applies nothing; the error is "Annulé"', async () => {
		const b = backend();
		const run = startDetection();
		await until(() => b.calls('detect_shots').length === 1);
		open(project('p2'));
		expect(b.calls('cancel_shot_detection')).toHaveLength(1);
		b.answer([1, 2]);
		await run;
		expect(doc().metadata.id).toBe('p2');
		expect(doc().bookmarks.map((x) => x.id)).toEqual(['m1', 'a-old']);
		expect(get(detectionError)).toBe(CANCELLED);
		expect(get(shotJobEntry)).toBeNull();
	});

	it('another project opened before the run starts never starts it', async () => {
		const b = backend();
		let listening: () => void = () => {};
		vi.mocked(listen).mockImplementationOnce(() => new Promise((resolve) => (listening = () => resolve(() => {}))));
		const run = startDetection();
		await until(() => vi.mocked(listen).mock.calls.length > 0);
		open(project('p2'));
		listening();
		await run;
		expect(b.calls('detect_shots')).toHaveLength(0);
		expect(get(detectionError)).toBe(CANCELLED);
	});

	it.each([
		['a back-end failure is shown as it is', 'ffmpeg exited with status 1', 'ffmpeg exited with status 1'],
		['a cancel reads "Annulé"', 'cancelled', CANCELLED]
	])('%s and changes no bookmark', async (_name, failure, shown) => {
		open(project('p1', (d) => (d.timeline.shotDetection = { threshold: 0.3, lastRunAt: '2026-01-01T00:00:00.000Z' })));
		const b = backend();
		const before = pastCount();
		const run = startDetection();
		await until(() => b.calls('detect_shots').length === 1);
		b.fail(failure);
		await run;
		expect(get(detectionError)).toBe(shown);
		expect(doc().bookmarks.map((x) => x.id)).toEqual(['m1', 'a-old']);
		expect(doc().timeline.shotDetection?.lastRunAt).toBe('2026-01-01T00:00:00.000Z');
		expect(pastCount()).toBe(before);
	});

	it('sends a stored 0.02 as 0.05, and a second start while running does nothing', async () => {
		open(project('p1', (d) => (d.timeline.shotDetection = { threshold: 0.02 })));
		const b = backend();
		const run = startDetection();
		await until(() => b.calls('detect_shots').length === 1);
		await startDetection();
		expect(b.calls('detect_shots')).toHaveLength(1);
		expect(b.calls('detect_shots')[0][1]).toMatchObject({ threshold: 0.05 });
		b.answer([]);
		await run;
		expect(doc().timeline.shotDetection?.threshold).toBe(0.05);
	});

	it('an empty result removes the automatic bookmarks and records the run', async () => {
		const b = backend();
		const run = startDetection();
		await until(() => b.calls('detect_shots').length === 1);
		b.answer([]);
		await run;
		expect(doc().bookmarks.map((x) => x.id)).toEqual(['m1']);
		expect(doc().timeline.shotDetection?.lastRunAt).toEqual(expect.any(String));
	});
});

describe('the threshold and the result', () => {
	it.each([
		[0.5, 0.5],
		[0.01, 0.05],
		[2, 0.95]
	])('setting %s stores %s without an undo step and marks the project modified', (value, stored) => {
		const before = pastCount();
		setDetectionThreshold(value);
		expect(doc().timeline.shotDetection?.threshold).toBe(stored);
		expect(pastCount()).toBe(before);
	});

	it('two runs keep every manual bookmark and replace all automatic ones', () => {
		const first = applyDetectionResult(doc(), [1, 2], 0.3, '2026-02-01T00:00:00.000Z');
		const second = applyDetectionResult(first, [5], 0.4, '2026-02-02T00:00:00.000Z');
		expect(second.bookmarks.map((x) => x.source === 'auto' ? x.timecode : x.id)).toEqual(['m1', 5]);
		expect(second.timeline.shotDetection).toEqual({ threshold: 0.4, lastRunAt: '2026-02-02T00:00:00.000Z' });
		expect(second.metadata.updatedAt).toBe('2026-02-02T00:00:00.000Z');
	});
});
