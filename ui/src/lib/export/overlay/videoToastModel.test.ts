import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import type { ExportPlan, VideoExportResult } from '../job/types';
import {
	failVideoExportJob,
	finishVideoExportJob,
	requestVideoExportCancel,
	setVideoExportPlan,
	startVideoExportJob,
	testing,
	updateVideoExportJob,
	videoExportJob
} from '../job/videoExportJob';
import { videoToastView } from './videoToastModel';

const plan = (files: number): ExportPlan => ({
	files: Array.from({ length: files }, (_v, i) => ({ name: `f${i + 1}.mp4`, loopLabel: null, inPoint: i * 10, outPoint: i * 10 + 10 })),
	directory: '/out',
	width: 1280,
	height: 720,
	fps: 10,
	timecodeFps: 25,
	includeAudio: true,
	customVo: false,
	bandLanes: 1,
	estimatedBytes: null
});
const result = (n: number): VideoExportResult => ({
	files: Array.from({ length: n }, (_v, i) => ({ path: `/out/f${i + 1}.mp4`, loopLabel: null, loopIndex: null, durationSec: 10 })),
	directory: '/out'
});
const view = (now = 0) => videoToastView(get(videoExportJob), now)!;

beforeEach(() => {
	testing.reset();
	startVideoExportJob('p1', 'Film', 0);
});

describe('video export toast', () => {
	it('shows "…" until something can be measured, then the percentage', () => {
		expect(view()).toMatchObject({ state: 'Préparation', percent: '…', running: true, closeLabel: 'Annuler' });
		setVideoExportPlan(plan(1));
		updateVideoExportJob({ currentFile: 1, totalFiles: 1, totalFrames: 100, phase: 'encoding', prerenderTile: 2, prerenderTiles: 2 }, 0);
		updateVideoExportJob({ currentFrame: 50 }, 0);
		expect(view().percent).toBe(`${Math.floor((0.12 + 0.76 * 0.5) / 0.88 * 100)} %`);
	});

	it.each([
		[{ phase: 'audio' as const }, 1, 'Audio'],
		[{ phase: 'downscaling' as const }, 1, 'Ajustement'],
		[{ phase: 'finalizing' as const }, 1, 'Finalisation'],
		[{ phase: 'encoding' as const, currentFile: 2, totalFiles: 3 }, 3, 'Encodage, fichier 2 sur 3']
	])('names the step of %o', (patch, files, state) => {
		setVideoExportPlan(plan(files));
		updateVideoExportJob(patch, 0);
		expect(view().state).toBe(state);
	});

	it('says it is cancelling, whatever the step', () => {
		setVideoExportPlan(plan(3));
		updateVideoExportJob({ phase: 'encoding', currentFile: 2 }, 0);
		requestVideoExportCancel(0);
		expect(view().state).toBe('Annulation');
	});

	it.each([
		// planned, written, bytes of the last file → line
		[1, 1, 12e6, 'Votre vidéo est prête : 12 Mo, rendue en 1 min 05 s.'],
		[2, 2, 12e6, '2 vidéos sont prêtes : 12 Mo, rendues en 1 min 05 s.'],
		[1, 1, 0, 'Votre vidéo est prête'],
		[3, 1, 5e6, 'Export interrompu : 1 vidéo enregistrée, 5 Mo.'],
		[3, 2, 0, 'Export interrompu : 2 vidéos enregistrées.']
	])('after %d planned and %d written (%d bytes)', (planned, written, bytes, line) => {
		setVideoExportPlan(plan(planned));
		updateVideoExportJob({ phase: 'encoding', currentFile: written, totalFiles: planned, stats: bytes ? { totalSize: bytes } : {} }, 0);
		finishVideoExportJob(result(written), 65_000);
		expect(view()).toMatchObject({ tone: 'success', state: 'Terminé', lines: [line], closeLabel: 'Fermer' });
	});

	it('shows the path of the render kept after a failed copy whole, whatever the error before it', () => {
		const kept = '/tmp/velmaris-video-Ab12Cd.mp4';
		for (const folder of ['/out', `/mnt/${'dossier-très-long/'.repeat(20)}sorties`]) {
			const error = `La vidéo est prête, mais son enregistrement dans ${folder}/film.mp4 a échoué : No such file or directory (os error 2). Vous pouvez récupérer le fichier complet ici : ${kept}\n1 fichier déjà exporté reste dans ${folder}`;
			failVideoExportJob(error);
			const v = view();
			expect(v.keptPath).toBe(kept);
			expect(v.lines.at(-1)).toBe(`Le fichier complet est conservé ici : ${kept}`);
			expect(v.lines[0].length).toBeLessThanOrEqual(201);
			expect(v.lines[0]).not.toContain('récupérer');
		}
		failVideoExportJob('FFmpeg a echoue (code Some(1))');
		expect(view()).toMatchObject({ keptPath: null, lines: ['FFmpeg a echoue (code Some(1))'] });
	});

	it('cuts a long error to 200 characters', () => {
		failVideoExportJob('x'.repeat(250));
		expect(view()).toMatchObject({ tone: 'error', state: 'Erreur', lines: [`${'x'.repeat(200)}…`] });
	});
});
