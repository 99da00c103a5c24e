import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

type Handler = (e: { payload: unknown }) => void;
const handlers = new Map<string, Handler>();
const pending: { cmd: string; args: unknown; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
const invoke = vi.fn((cmd: string, args?: unknown) => {
	if (cmd === 'cancel_dub_export') return Promise.resolve(null);
	return new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject }));
});
vi.mock('../../ipc', () => ({
	invoke: (cmd: string, args?: unknown) => invoke(cmd, args),
	listen: async (name: string, h: Handler) => {
		handlers.set(name, h);
		return () => handlers.delete(name);
	}
}));
import { cancelDubExportRun, dubExportEntry, dubExportJob, runDubExport, testing } from './runner';
import { createDubEta, dubEtaSeconds, dubEtaText, feedDubEta } from './eta';
import type { DubJob } from './types';

const job = (n: number, command: DubJob['command'] = 'export_dub_audio'): DubJob =>
	({ command, outPath: `/out/f${n}.wav`, label: `Fichier ${n}`, config: { outPath: `/out/f${n}.wav`, codec: 'h264' } }) as unknown as DubJob;
const flush = async () => {
	for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => {
	testing.reset();
	handlers.clear();
	pending.length = 0;
	invoke.mockClear();
});
afterEach(() => vi.useRealTimers());

describe('the dub export run', () => {
	it('runs the files in order, with an overall percent that never goes back, and keeps the result', async () => {
		const done = runDubExport('stems', [job(1), job(2)]);
		await flush();
		expect(pending.map((p) => [p.cmd, p.args])).toEqual([['export_dub_audio', { config: job(1).config }]]);
		expect(get(dubExportJob).active).toMatchObject({ currentFile: 1, totalFiles: 2, currentLabel: 'Fichier 1', hasPreview: false });
		handlers.get('dub-export:progress')!({ payload: { percent: 50 } });
		expect(get(dubExportJob).active!.percent).toBe(25);
		expect(get(dubExportEntry)).toMatchObject({ id: 'dub-export', label: 'Export du doublage', progress: 25, active: true });
		pending[0].resolve(null);
		await flush();
		expect(get(dubExportJob).active).toMatchObject({ currentFile: 2, currentLabel: 'Fichier 2' });
		handlers.get('dub-export:progress')!({ payload: { percent: 140 } });
		handlers.get('dub-export:progress')!({ payload: { percent: 10 } });
		expect(get(dubExportJob).active!.percent).toBe(100);
		pending[1].resolve(null);
		await done;
		expect(get(dubExportJob)).toMatchObject({ active: null, lastError: null, lastResult: { kind: 'stems', outPaths: ['/out/f1.wav', '/out/f2.wav'] } });
		expect(handlers.size).toBe(0);
	});

	it('a cancel between two files stops before the next one and leaves no error', async () => {
		const done = runDubExport('stems', [job(1), job(2)]);
		await flush();
		pending[0].resolve(null);
		cancelDubExportRun();
		expect(get(dubExportEntry)).toMatchObject({ label: 'Annulation du doublage' });
		await done;
		expect(pending).toHaveLength(1);
		expect(invoke).toHaveBeenCalledWith('cancel_dub_export', undefined);
		expect(get(dubExportJob)).toMatchObject({ active: null, lastError: null, lastResult: null });
	});

	it.each([
		['the back end answers a cancellation', 'Export annulé par l’utilisateur', false, null],
		['any failure after a cancel request', 'ffmpeg a quitté', true, null],
		['a refusal', 'mix complet demandé sans base (stem ou source)', false, 'mix complet demandé sans base (stem ou source)']
	])('%s', async (_name, message, cancelFirst, lastError) => {
		const done = runDubExport('audio', [job(1), job(2)]);
		await flush();
		if (cancelFirst) cancelDubExportRun();
		pending[0].reject(message);
		await done;
		expect(pending).toHaveLength(1);
		expect(get(dubExportJob)).toMatchObject({ active: null, lastError, lastResult: null });
		expect(get(dubExportEntry)).toEqual(lastError ? { id: 'dub-export', label: 'Export du doublage', progress: null, tone: 'error', active: false } : null);
	});

	it('does nothing without jobs or while another export runs', async () => {
		await runDubExport('video', []);
		expect(get(dubExportJob).active).toBeNull();
		const first = runDubExport('video', [job(1, 'export_dub_video')]);
		await flush();
		await runDubExport('audio', [job(2)]);
		expect(pending).toHaveLength(1);
		expect(get(dubExportJob).active).toMatchObject({ kind: 'video', hasPreview: true });
		pending[0].resolve(null);
		await first;
	});
});

describe('remaining time', () => {
	it('waits for 3 % and 8 s, then counts down from a smoothed speed', () => {
		const eta = createDubEta(0);
		feedDubEta(eta, 2, 4000);
		expect(dubEtaSeconds(eta, 9000)).toBeNull();
		feedDubEta(eta, 10, 10_000);
		// speeds 0.5 then 0.5·0.7 + (8/6)·0.3 = 0.75 %/s; 90 % left
		expect(eta.speed).toBeCloseTo(0.75);
		expect(dubEtaSeconds(eta, 10_000)).toBe(120);
		feedDubEta(eta, 90, 10_100);
		expect(eta).toMatchObject({ lastPercent: 90, lastAt: 10_000 });
		expect(dubEtaSeconds(eta, 10_000)).toBe(20);
		expect(dubEtaText(20)).toBe('≈ 20 s restantes');
		expect(dubEtaText(3900)).toBe('≈ 1 h 05 restantes');
	});
});
