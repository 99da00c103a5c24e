import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import RangePreview from './RangePreview.svelte';
import { registerSoloStopper } from '../../playback/soloPlayback';
import { attach } from '../../playback/elementWrapper';
import type { NativeAudioPlayer } from '../../playback/nativeAudioPlayer';

let app: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 4; i++) {
		flushSync();
		await tick();
		await Promise.resolve();
	}
};
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	vi.useRealTimers();
});

const root = () => document.querySelector('[data-testid="range-preview"]') as HTMLElement;
const buttonByText = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;

function render(props: Record<string, unknown>) {
	app = mount(RangePreview, {
		target: document.body,
		props: { durationSec: 60, fps: 25, value: { startSec: 10, endSec: 20 }, onValueChange: () => {}, showBand: false, ...props }
	});
}

describe('range preview', () => {
	it('keeps only the picker and a note without any picture to show', async () => {
		render({});
		await settle();
		expect(document.querySelector('[data-testid="range-preview-unavailable"]')?.textContent).toContain('Aperçu vidéo indisponible.');
		expect(document.querySelector('[data-testid="range-preview-video"]')).toBeNull();
		expect(document.body.textContent).toContain('Extrait sélectionné');
	});

	it('asks still frames 120 ms after a change, at once when stepping, and shows only the latest answer', async () => {
		vi.useFakeTimers();
		const asked: Array<{ t: number; resolve: (u: string) => void; reject: (e: unknown) => void }> = [];
		const fallbackFrame = (t: number) => new Promise<string>((resolve, reject) => asked.push({ t, resolve, reject }));
		render({ fallbackFrame });
		await settle();
		expect(asked).toHaveLength(0);
		vi.advanceTimersByTime(120);
		expect(asked.map((a) => a.t)).toEqual([10]);
		const root = document.querySelector('[data-testid="range-preview"]') as HTMLElement;
		root.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
		await settle();
		expect(asked.map((a) => a.t)).toEqual([10, 10.04]);
		asked[1].resolve('data:image/jpeg;base64,new');
		await settle();
		asked[0].resolve('data:image/jpeg;base64,old');
		await settle();
		expect(document.querySelector('.rp-area img')?.getAttribute('src')).toBe('data:image/jpeg;base64,new');
		expect(document.querySelector('[data-testid="range-preview-status"]')?.textContent).toBe('Aperçu image par image');
	});

	it('shows a refused frame as unavailable and keeps the range usable', async () => {
		vi.useFakeTimers();
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const changes: unknown[] = [];
		render({ fallbackFrame: () => Promise.reject(new Error('ffmpeg')), onValueChange: (r: unknown) => changes.push(r) });
		await settle();
		vi.advanceTimersByTime(120);
		await settle();
		expect(document.querySelector('[data-testid="range-preview-status"]')?.textContent).toBe('Image indisponible');
		expect(warn).toHaveBeenCalledWith('[range-picker] Image d’aperçu indisponible:', expect.any(Error));
		const root = document.querySelector('[data-testid="range-preview"]') as HTMLElement;
		root.dispatchEvent(new KeyboardEvent('keydown', { key: 'o', bubbles: true }));
		expect(changes).toEqual([{ startSec: 10, endSec: 10.04 }]);
		await settle();
		warn.mockRestore();
	});

	it.each([
		// key, the picture shown first, minimum length, the range after
		['i', 'Afficher l’image de fin', 2, { startSec: 18, endSec: 20 }],
		['o', 'Afficher l’image de début', 2, { startSec: 10, endSec: 12 }],
		['i', 'Afficher l’image de fin', undefined, { startSec: 19.96, endSec: 20 }]
	] as const)('sets an edge with %s like "Ici", keeping the minimum length', async (key, show, minDurationSec, range) => {
		const changes: unknown[] = [];
		render({ minDurationSec, onValueChange: (r: unknown) => changes.push(r) });
		await settle();
		buttonByText(show).click();
		await settle();
		root().dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
		expect(changes).toEqual([range]);
	});

	it('moves the range body once per arrow key, without stepping the picture again', async () => {
		vi.useFakeTimers();
		const asked: number[] = [];
		const changes: unknown[] = [];
		render({ fallbackFrame: async (t: number) => (asked.push(t), 'data:,'), onValueChange: (r: unknown) => changes.push(r) });
		await settle();
		const body = document.querySelector('[aria-label="Déplacer l’extrait en conservant sa durée"]') as HTMLElement;
		body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
		await settle();
		expect(changes).toEqual([{ startSec: 10.04, endSec: 20.04 }]);
		// the picture goes to the moved start, not one more frame on
		expect(asked).toEqual([10.04]);
	});

	it('asks a refused still frame again on "Réessayer"', async () => {
		vi.useFakeTimers();
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const answers = [() => Promise.reject(new Error('ffmpeg')), () => Promise.resolve('data:image/jpeg;base64,ok')];
		render({ fallbackFrame: () => answers.shift()!() });
		await settle();
		expect(document.querySelector('[data-testid="range-preview-retry"]')).toBeNull();
		vi.advanceTimersByTime(120);
		await settle();
		expect(document.body.textContent).toContain('L’image demandée est indisponible. Réessayez ou utilisez les timecodes pour régler l’extrait.');
		(document.querySelector('[data-testid="range-preview-retry"]') as HTMLButtonElement).click();
		await settle();
		expect(document.querySelector('.rp-area img')?.getAttribute('src')).toBe('data:image/jpeg;base64,ok');
		expect(document.querySelector('[data-testid="range-preview-status"]')?.textContent).toBe('Aperçu image par image');
		warn.mockRestore();
	});

	it('stops the take heard alone when the range starts playing', async () => {
		const stop = vi.fn();
		const unregister = registerSoloStopper(stop);
		render({ playbackUrl: 'velmaris-media://film.mp4' });
		await settle();
		(document.querySelector('[data-testid="range-preview-play"]') as HTMLButtonElement).click();
		await settle();
		expect(stop).toHaveBeenCalledTimes(1);
		unregister();
	});

	it('plays, seeks and stops through the native player once one drives the picture', async () => {
		render({ playbackUrl: 'velmaris-media://film.mp4' });
		await settle();
		const element = document.querySelector('[data-testid="range-preview-video"]') as HTMLVideoElement;
		const elementPlay = vi.spyOn(element, 'play');
		const player = Object.assign(new EventTarget(), {
			currentTime: 0,
			paused: true,
			play: vi.fn(async () => void (player.paused = false)),
			pause: vi.fn(() => void (player.paused = true))
		});
		const detach = attach(element, player as unknown as NativeAudioPlayer);
		(document.querySelector('[data-testid="range-preview-play"]') as HTMLButtonElement).click();
		await settle();
		expect(player.play).toHaveBeenCalledTimes(1);
		expect(player.currentTime).toBe(10);
		expect(elementPlay).not.toHaveBeenCalled();
		// the range's end reached on the player's clock stops the preview
		player.currentTime = 20;
		await new Promise((r) => requestAnimationFrame(() => r(null)));
		await settle();
		expect(player.pause).toHaveBeenCalled();
		expect(document.querySelector('[data-testid="range-preview-play"]')?.getAttribute('aria-label')).toBe('Lecture');
		detach();
	});
});
