import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { createEtaEstimator, formatElapsedTime, formatRemainingTime, updateEtaEstimate } from './eta';
import { formatPhaseDuration, formatSize, formatSpeed, formatTimecode } from './format';
import { displayedPercent, fileRows, knownPercent, overallPercent, phaseBar, remainingSeconds, stepList } from './progress';
import type { ExportPlan } from './types';
import {
	failVideoExportJob,
	finishVideoExportJob,
	requestVideoExportCancel,
	setVideoExportEncoder,
	setVideoExportPlan,
	startVideoExportJob,
	testing,
	updateVideoExportJob,
	videoExportJob,
	videoExportState
} from './videoExportJob';

const plan = (files: number, over: Partial<ExportPlan> = {}): ExportPlan => ({
	files: Array.from({ length: files }, (_v, i) => ({ name: `f${i + 1}.mp4`, loopLabel: null, inPoint: i * 10, outPoint: i * 10 + 10 })),
	directory: '/out',
	width: 1920,
	height: 1080,
	fps: 10,
	timecodeFps: 25,
	includeAudio: true,
	customVo: false,
	bandLanes: 1,
	estimatedBytes: 5e6,
	...over
});

const active = () => get(videoExportJob).active!;

beforeEach(() => {
	testing.reset();
	startVideoExportJob('p1', 'Film', 0);
});

describe('video export job', () => {
	it('never lets the shown percentage go back when a new file starts', () => {
		setVideoExportPlan(plan(2));
		updateVideoExportJob({ currentFile: 1, totalFiles: 2, currentFrame: 0, totalFrames: 100 }, 10);
		updateVideoExportJob({ phase: 'encoding', prerenderTile: 1, prerenderTiles: 1 }, 20);
		updateVideoExportJob({ currentFrame: 100 }, 30);
		const before = displayedPercent(active());
		// The second file's band goes back to pre-rendering: the raw figure drops.
		updateVideoExportJob({ phase: 'prerender', currentFile: 2, currentFrame: 0, prerenderTile: 0, prerenderTiles: 3 }, 40);
		expect(overallPercent(active())).toBeLessThanOrEqual(before);
		expect(displayedPercent(active())).toBe(before);
		expect(active().fileStates.map((f) => f.state)).toEqual(['done', 'active']);
		expect(active().journal[0].text).toMatch(/^Fichier terminé : f1\.mp4, /);
	});

	it('keeps the remaining time unknown during the first 5 s of encoding', () => {
		setVideoExportPlan(plan(1));
		updateVideoExportJob({ currentFile: 1, totalFiles: 1, phase: 'encoding' }, 1000);
		updateVideoExportJob({ currentFrame: 20 }, 5999);
		expect(remainingSeconds(active(), 5999)).toBeNull();
		expect(remainingSeconds(active(), 6000)).toBe(20);
	});

	it('sums up three planned files cancelled after one as interrupted', () => {
		setVideoExportPlan(plan(3));
		updateVideoExportJob({ currentFile: 1, totalFiles: 3, phase: 'encoding', currentFrame: 100, stats: { totalSize: 1e6 } }, 10);
		updateVideoExportJob({ currentFile: 2, currentFrame: 10 }, 20);
		finishVideoExportJob({ files: [{ path: '/out/f1.mp4', loopLabel: null, loopIndex: null, durationSec: 10 }], directory: null }, 30);
		const s = get(videoExportJob);
		expect(s.active).toBeNull();
		expect(s.lastRunSummary).toMatchObject({ filesWritten: 1, interrupted: true, totalBytes: 1e6 });
		expect(s.lastRunSummary!.journal[0].text).toBe('Export interrompu, 1 fichier enregistré');
		expect(s.justCompleted).toBe(1);
	});

	it('halves the speed samples at the 241st and keeps 20 journal lines, newest first', () => {
		setVideoExportPlan(plan(1));
		for (let i = 0; i < 241; i++) updateVideoExportJob({ stats: { speed: i } }, i);
		expect(active().speedSamples).toHaveLength(121);
		expect(active().speedSamples[1].speed).toBe(2);
		setVideoExportEncoder('nvenc', 300);
		setVideoExportEncoder('software', 301);
		for (let i = 0; i < 25; i++) requestVideoExportCancel(400 + i);
		expect(active().journal).toHaveLength(20);
		expect(active().journal[0].at).toBe(424);
		expect(active().journal.some((l) => l.text === 'Encodeur NVIDIA NVENC démarré')).toBe(false);
	});

	it('weighs the voice-over mix and the join into the steps', () => {
		setVideoExportPlan(plan(1, { customVo: true }));
		updateVideoExportJob({ phase: 'audio', audioRatio: 0.5, currentFile: 1, totalFiles: 1 }, 0);
		updateVideoExportJob({ phase: 'prerender', totalChunks: 2, currentChunk: 1, prerenderTiles: 4, prerenderTile: 2 }, 1000);
		const steps = stepList(active(), 2000);
		expect(steps.map((s) => [s.id, s.state, s.detail])).toEqual([
			['audio', 'done', 'Mix prêt'],
			['prerender', 'active', 'Tuile 2 sur 4'],
			['encoding', 'pending', '1920 × 1080 à 10 i/s'],
			['finalizing', 'pending', 'En attente']
		]);
		expect(steps[1].durationMs).toBe(1000);
		expect(fileRows(active())[0]).toMatchObject({ range: '00:00:00 à 00:00:10', state: 'active', value: 'Bande' });
	});
});

describe('encoder statistics', () => {
	// After each publish the back end's last progress knows nothing: fps, speed and size are null.
	const unknown = { fps: null, speed: null, totalSize: null };

	it('keeps the last known size through null statistics, into the file rows and the summary', () => {
		setVideoExportPlan(plan(2));
		updateVideoExportJob({ currentFile: 1, totalFiles: 2, phase: 'encoding', currentFrame: 100, stats: { fps: 30, speed: 2, totalSize: 8e6 } }, 10);
		updateVideoExportJob({ stats: unknown }, 11);
		expect(active().stats).toEqual({ fps: 30, speed: 2, totalSize: 8e6 });
		updateVideoExportJob({ currentFile: 2, currentFrame: 0, stats: unknown }, 20);
		// The new file starts from nothing: the first file's size is counted once, not carried on.
		expect(active().stats).toEqual(unknown);
		updateVideoExportJob({ currentFrame: 100, stats: { totalSize: 3e6 } }, 30);
		updateVideoExportJob({ stats: unknown }, 31);
		expect(fileRows(active()).map((r) => r.value)).toEqual(['8 Mo', '100 %']);
		finishVideoExportJob(
			{
				files: [1, 2].map((i) => ({ path: `/out/f${i}.mp4`, loopLabel: null, loopIndex: null, durationSec: 10 })),
				directory: '/out'
			},
			40
		);
		expect(get(videoExportJob).lastRunSummary?.totalBytes).toBe(11e6);
	});

	it('takes a speed sample only when a speed is known', () => {
		setVideoExportPlan(plan(1));
		updateVideoExportJob({ stats: { speed: 1.5 } }, 1);
		updateVideoExportJob({ stats: unknown }, 2);
		expect(active().speedSamples).toEqual([{ t: 1, speed: 1.5 }]);
	});
});

describe('derived views', () => {
	it('cuts the phase bar into the run’s phases, weighted to a whole', () => {
		setVideoExportPlan(plan(1, { customVo: true }));
		updateVideoExportJob({ phase: 'audio', audioRatio: 0.5, totalChunks: 2 }, 0);
		const bar = phaseBar(active());
		expect(bar.map((s) => [s.id, s.label, s.state])).toEqual([
			['audio', 'Audio', 'active'],
			['prerender', 'Bande', 'pending'],
			['encoding', 'Encodage', 'pending'],
			['finalizing', 'Assemblage', 'pending']
		]);
		expect(bar.map((s) => s.weight)).toEqual([0.06, 0.12, 0.76, 0.06]);
		expect(bar[0].fill).toBe(0.5);
		setVideoExportPlan(plan(1));
		updateVideoExportJob({ totalChunks: 1 }, 0);
		const plain = phaseBar({ ...active(), chunked: false });
		expect(plain.map((s) => s.weight.toFixed(4))).toEqual([(0.12 / 0.88).toFixed(4), (0.76 / 0.88).toFixed(4)]);
	});

	it('knows no percentage before anything can be measured', () => {
		expect(knownPercent(active())).toBeNull();
		setVideoExportPlan(plan(1));
		expect(knownPercent(active())).toBe(0);
	});

	it('gives the status bar the running export with its shown percentage, and the last failure', () => {
		setVideoExportPlan(plan(1));
		updateVideoExportJob({ currentFile: 1, totalFiles: 1, phase: 'encoding', prerenderTile: 1, prerenderTiles: 1, currentFrame: 50 }, 10);
		// A raw figure that drops (the percent floor holds the shown one).
		videoExportJob.update((s) => ({ ...s, active: { ...s.active!, currentFrame: 0 } }));
		const shown = get(videoExportState);
		expect(shown.active!.displayedPercent).toBe(displayedPercent(active()));
		expect(shown.active!.displayedPercent).toBeGreaterThan(overallPercent(active()));
		failVideoExportJob('Disque plein');
		expect(get(videoExportState)).toEqual({ active: null, lastError: 'Disque plein' });
	});
});

describe('formatters', () => {
	it.each([
		[formatPhaseDuration(59_999), '59 s'],
		[formatPhaseDuration(187_000), '3 min 07 s'],
		[formatPhaseDuration(3_900_000), '1 h 05 min'],
		[formatSize(12_400_000), '12 Mo'],
		[formatSize(1_254_000_000), '1,25 Go'],
		[formatSize(100), '1 Mo'],
		[formatSpeed(2.46), '×2,5'],
		[formatTimecode(90.48, 25), '00:01:30:12'],
		[formatTimecode(90.5, 0), '00:01:30:13'],
		[formatTimecode(3600, 29.97), '00:59:56:12']
	])('%s', (text, expected) => {
		expect(text).toBe(expected);
	});
});

describe('rate estimator', () => {
	it('answers nothing before 1,500 ms, then the remaining time at the smoothed rate', () => {
		const e = createEtaEstimator(0);
		expect(updateEtaEstimate(e, 1, 100, 1000)).toBeNull();
		expect(updateEtaEstimate(e, 1.5, 100, 1499)).toBeNull();
		const r = updateEtaEstimate(e, 2, 100, 2000);
		expect(r).toBeCloseTo(98, 0);
		expect(updateEtaEstimate(e, 100, 100, 3000)).toBe(0);
		expect(updateEtaEstimate(createEtaEstimator(0), 0, 0, 5000)).toBe(0);
	});

	it('answers nothing above six hours', () => {
		const e = createEtaEstimator(0);
		expect(updateEtaEstimate(e, 1, 30_000, 2000)).toBeNull();
	});

	it.each([
		[30, "moins d'une minute"],
		[null, "moins d'une minute"],
		[150, 'environ 3 min'],
		[3900, 'environ 1 h 05 min']
	])('%s s → %s', (s, text) => {
		expect(formatRemainingTime(s)).toBe(text);
		expect(formatElapsedTime(65_000)).toBe('1 min 05 s');
	});
});
