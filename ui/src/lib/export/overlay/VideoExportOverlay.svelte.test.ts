import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { clearMocks, mockIPC } from '../../testing/ipc-mock';
import { setPresentationLinkPorts, testing as linkTesting } from '../job/presentationLink';
import type { ExportPlan } from '../job/types';
import {
	finishVideoExportJob,
	setVideoExportMaximized,
	setVideoExportPlan,
	startVideoExportJob,
	testing as jobTesting,
	updateVideoExportJob,
	videoExportJob
} from '../job/videoExportJob';
import VideoExportOverlay from './VideoExportOverlay.svelte';
import { playerFullscreen } from './playerFullscreen';

let app: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 4; i++) {
		flushSync();
		await tick();
		await Promise.resolve();
	}
};
const q = (sel: string) => document.querySelector(sel) as HTMLElement | null;
const text = (testid: string) => q(`[data-testid="${testid}"]`)?.textContent?.replace(/\s+/g, ' ').trim();
const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));

const plan = (files: number): ExportPlan => ({
	files: Array.from({ length: files }, (_v, i) => ({ name: `film-${i + 1}.mp4`, loopLabel: null, inPoint: i * 10, outPoint: i * 10 + 10 })),
	directory: '/out',
	width: 1920,
	height: 1080,
	fps: 10,
	timecodeFps: 25,
	includeAudio: true,
	customVo: false,
	bandLanes: 2,
	estimatedBytes: null
});

afterEach(async () => {
	if (app) unmount(app);
	app = null;
	await settle();
	document.body.innerHTML = '';
	jobTesting.reset();
	linkTesting.reset();
	playerFullscreen.set(false);
	clearMocks();
	vi.useRealTimers();
});

describe('video export overlay', () => {
	beforeEach(() => {
		mockIPC((cmd) => (cmd === 'plugin:os|os_type' ? 'linux' : null));
		setVideoExportMaximized(true);
		startVideoExportJob('p1', 'Mon Film', Date.now() - 60_000);
		app = mount(VideoExportOverlay, { target: document.body });
	});

	it('gives each step its time, the file its written state and the counters their labels', async () => {
		const t0 = Date.now() - 60_000;
		setVideoExportPlan(plan(2));
		updateVideoExportJob({ currentFile: 1, totalFiles: 2, prerenderTile: 2, prerenderTiles: 2, phase: 'encoding' }, t0 + 12_000);
		updateVideoExportJob({ currentFrame: 100, stats: { totalSize: 3e6, speed: 2, fps: 20 } }, t0 + 20_000);
		await settle();
		const steps = [...q('[data-testid="video-export-steps"]')!.querySelectorAll('li')].map((li) => li.querySelector('.duration')?.textContent ?? null);
		expect(steps[0]).toBe('12 s');
		expect(text('video-export-output')).toContain("2 fichiers · Fichier 1 sur 2 · En cours d'écriture");
		expect(text('video-export-output')).toContain('Incrustée, 2 lignes');
		const counters = text('video-export-counters')!;
		expect(counters).toContain('Poids3 Mo');
		expect(counters).not.toContain('Progression');
		expect(text('video-export-percent')).toMatch(/^\d+ %$/);
		expect(q('[data-testid="video-export-phase-bar"]')?.textContent?.replace(/\s+/g, ' ').trim()).toBe('Bande Encodage');
		// The first file done, the second not begun: it is saved.
		videoExportJob.update((s) => ({ ...s, active: { ...s.active!, fileStates: [{ state: 'done', bytes: 3e6 }, { state: 'pending', bytes: 0 }] } }));
		await settle();
		expect(text('video-export-output')).toContain('2 fichiers · Fichier 1 sur 2 · Enregistré');
	});

	it('leaves Escape to a fullscreen player and to the presentation-link dialog, then goes back to the project', async () => {
		setVideoExportPlan(plan(1));
		finishVideoExportJob({ files: [{ path: '/out/film-1.mp4', loopLabel: null, loopIndex: null, durationSec: 59.6 }], directory: '/out' }, Date.now());
		await settle();
		expect(text('video-export-result')).toBe('film-1.mp4 · 1 min 0 s');
		expect(q('[data-testid="exported-video-viewer"]')).not.toBeNull();
		playerFullscreen.set(true);
		escape();
		playerFullscreen.set(false);
		setPresentationLinkPorts({ dialogOpen: () => true });
		escape();
		await settle();
		expect(get(videoExportJob).resultViewOpen).toBe(true);
		setPresentationLinkPorts({ dialogOpen: () => false });
		escape();
		await settle();
		expect(get(videoExportJob).resultViewOpen).toBe(false);
		expect(q('[data-testid="video-export-overlay"]')).toBeNull();
	});
});
