import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { makeDoc } from '../../document/fixtures/builders';
import type { ProjectDocument } from '../../document/types';
import { jobTrayState } from '../../shell/jobSources';
import { doc, open } from '../../state/testing';

vi.mock('../../ipc', () => ({ invoke: vi.fn(async () => null), listen: vi.fn(async () => () => {}) }));
import { invoke } from '../../ipc';
import {
	detectionError,
	detectionFoundCount,
	detectionJustFinished,
	detectionLastAddedCount,
	detectionProgress,
	isDetecting,
	openAdvancedPopoverSignal
} from './shotDetection';
import ShotDetectionTile from './ShotDetectionTile.svelte';
import ShotDetectionToast from './ShotDetectionToast.svelte';

// Transitions end at once.
Element.prototype.animate = function () {
	return { currentTime: 0, cancel() {}, finish() {}, set onfinish(fn: () => void) { queueMicrotask(fn); } } as unknown as Animation;
};

let apps: ReturnType<typeof mount>[] = [];
function render(component: typeof ShotDetectionTile | typeof ShotDetectionToast) {
	const target = document.createElement('div');
	document.body.appendChild(target);
	apps.push(mount(component, { target }));
	flushSync();
	return target;
}
const toast = () => document.querySelector('[data-testid="shot-detection-toast"]') as HTMLElement | null;
const byLabel = (label: string) =>
	[...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === label || b.textContent?.trim() === label) as HTMLButtonElement | undefined;

function withVideo(d: ProjectDocument = makeDoc()): ProjectDocument {
	d.video.source = { path: '/v/film.mp4', duration: 40, fps: 25 } as ProjectDocument['video']['source'];
	return d;
}

beforeEach(() => {
	vi.useFakeTimers();
	vi.mocked(invoke).mockClear();
	jobTrayState.set({ expanded: true });
	for (const s of [isDetecting]) s.set(false);
	detectionProgress.set(0);
	detectionFoundCount.set(0);
	detectionError.set(null);
	open(withVideo());
});
afterEach(() => {
	for (const a of apps) unmount(a);
	apps = [];
	document.body.innerHTML = '';
	vi.useRealTimers();
});

describe('the detection tile', () => {
	it('reads its state: idle, running with the count, and disabled without a video', () => {
		const host = render(ShotDetectionTile);
		const tile = host.querySelector('.sd-tile') as HTMLButtonElement;
		expect([tile.textContent?.replace(/\s+/g, ' ').trim(), tile.title, tile.disabled]).toEqual(['Auto Détecter les plans Un repère par plan', 'Détecter les changements de plan', false]);
		isDetecting.set(true);
		detectionProgress.set(0.426);
		detectionFoundCount.set(1);
		flushSync();
		expect([tile.textContent?.replace(/\s+/g, ' ').trim(), tile.title]).toEqual(['Auto Détection… 43 % 1 plan trouvé', 'Annuler la détection']);
		tile.dispatchEvent(new PointerEvent('pointerenter'));
		flushSync();
		expect(tile.querySelector('.sd-label')?.textContent).toBe('Annuler');
		tile.click();
		expect(invoke).toHaveBeenCalledWith('cancel_shot_detection');
		isDetecting.set(false);
		open(makeDoc());
		flushSync();
		expect([tile.disabled, tile.title, byLabel('Paramètres avancés de détection')!.disabled]).toEqual([true, "Chargez une vidéo d'abord", true]);
	});

	it('the advanced settings show the sensitivity, reset it, and open on the signal', () => {
		render(ShotDetectionTile);
		openAdvancedPopoverSignal.update((n) => n + 1);
		flushSync();
		const value = () => document.querySelector('[data-testid="shot-detection-sensitivity"]')?.textContent;
		expect(value()).toBe('Moyenne (0.30)');
		expect(byLabel('Défaut : 0.30')!.disabled).toBe(true);
		const slider = document.querySelector('input[type="range"]') as HTMLInputElement;
		for (const [v, text] of [['0.2', 'Basse (0.20)'], ['0.45', 'Élevée (0.45)']]) {
			slider.value = v;
			slider.dispatchEvent(new Event('input', { bubbles: true }));
			flushSync();
			expect(value()).toBe(text);
		}
		expect(doc().timeline.shotDetection?.threshold).toBe(0.45);
		byLabel('↺ Défaut : 0.30')!.click();
		flushSync();
		expect(doc().timeline.shotDetection?.threshold).toBe(0.3);
	});
});

describe('the detection toast', () => {
	it('shows the run with its media time, then "Terminé" for 3 s', () => {
		render(ShotDetectionToast);
		expect(toast()).toBeNull();
		isDetecting.set(true);
		detectionProgress.set(0.5);
		detectionFoundCount.set(4);
		flushSync();
		expect(toast()!.textContent).toContain('50% · 00:00:20:00 / 00:00:40:00');
		expect(toast()!.textContent).toContain('4 plans');
		isDetecting.set(false);
		detectionLastAddedCount.set(1);
		detectionJustFinished.update((n) => n + 1);
		flushSync();
		expect(toast()!.dataset.mode).toBe('finished');
		expect(toast()!.textContent).toContain('1 plan détecté et ajouté.');
		vi.advanceTimersByTime(3000);
		flushSync();
		expect(toast()).toBeNull();
	});

	it('Escape cancels only with the focus inside the toast', () => {
		render(ShotDetectionToast);
		isDetecting.set(true);
		flushSync();
		window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
		expect(invoke).not.toHaveBeenCalled();
		byLabel('Annuler')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
		expect(invoke).toHaveBeenCalledWith('cancel_shot_detection');
	});

	it('shows an error cut to 200 characters until closed, and never "Annulé"', () => {
		render(ShotDetectionToast);
		detectionError.set('Annulé');
		flushSync();
		expect(toast()).toBeNull();
		detectionError.set('x'.repeat(250));
		flushSync();
		expect(document.querySelector('[data-testid="shot-detection-error"]')?.textContent).toBe(`${'x'.repeat(200)}…`);
		byLabel('Fermer')!.click();
		flushSync();
		expect(toast()).toBeNull();
	});

	it('minimising hides it; the tray shows it again', () => {
		render(ShotDetectionToast);
		isDetecting.set(true);
		flushSync();
		byLabel('Réduire dans la barre')!.click();
		flushSync();
		expect(toast()).toBeNull();
		jobTrayState.set({ expanded: true });
		flushSync();
		expect(toast()).not.toBeNull();
	});
});
