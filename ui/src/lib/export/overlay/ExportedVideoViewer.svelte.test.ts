import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { clearMocks, mockCalls, mockIPC } from '../../testing/ipc-mock';
import ExportedVideoViewer from './ExportedVideoViewer.svelte';
import { PLAYER_FULLSCREEN_CLASS, playerFullscreen } from './playerFullscreen';
import type { ViewerFile } from './viewerModel';

let app: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 4; i++) {
		flushSync();
		await tick();
		await Promise.resolve();
	}
};
const q = <T extends Element>(sel: string) => document.querySelector(sel) as T | null;
const video = () => q<HTMLVideoElement>('[data-testid="exported-video"]')!;
const items = () => [...document.querySelectorAll<HTMLElement>('[data-testid="exported-video-file"]')];
const windowCalls = () => mockCalls().filter((c) => c.cmd.startsWith('plugin:window|')).map((c) => (c.cmd === 'plugin:window|set_fullscreen' ? `set_fullscreen ${c.args.value}` : c.cmd.slice(14)));
const key = (target: EventTarget, k: string) => target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

const files: ViewerFile[] = [
	{ path: '/out/film-b1.mp4', loopIndex: 0, loopLabel: 'B1', durationSec: 65 },
	{ path: '/out/film-b2.mp4', loopIndex: 1, loopLabel: null, durationSec: null }
];

function render(list: ViewerFile[] = files) {
	app = mount(ExportedVideoViewer, { target: document.body, props: { files: list } });
}

// The window starts maximised, not fullscreen.
beforeEach(() => {
	mockIPC((cmd) => (cmd === 'plugin:window|is_fullscreen' ? false : cmd === 'plugin:window|is_maximized' ? true : null));
});
afterEach(async () => {
	if (app) unmount(app);
	app = null;
	await settle();
	document.body.innerHTML = '';
	clearMocks();
	vi.useRealTimers();
});

describe('exported video viewer', () => {
	it('lists the files with their loop labels and lengths, and picks one with Enter or Space', async () => {
		render();
		await settle();
		expect(items().map((li) => li.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['Boucle 01 · B1 01:05', 'Boucle 2 --:--']);
		expect(video().getAttribute('src')).toContain(encodeURIComponent('/out/film-b1.mp4'));
		const play = vi.spyOn(video(), 'play');
		key(items()[1], ' ');
		await settle();
		// Space chose the file and did not also start the player.
		expect(play).not.toHaveBeenCalled();
		expect(items()[1].getAttribute('aria-selected')).toBe('true');
		expect(video().getAttribute('src')).toContain(encodeURIComponent('/out/film-b2.mp4'));
		key(items()[0], 'Enter');
		await settle();
		expect(items()[0].getAttribute('aria-selected')).toBe('true');
	});

	it('plays and pauses on a click, showing the matching icon briefly', async () => {
		vi.useFakeTimers();
		render();
		await settle();
		video().click();
		await settle();
		expect(video().paused).toBe(false);
		expect(q('[data-testid="exported-video-flash"]')?.getAttribute('data-icon')).toBe('play');
		vi.advanceTimersByTime(600);
		await settle();
		expect(q('[data-testid="exported-video-flash"]')).toBeNull();
		video().click();
		await settle();
		expect(video().paused).toBe(true);
		expect(q('[data-testid="exported-video-flash"]')?.getAttribute('data-icon')).toBe('pause');
	});

	it('hides its controls after 3 s without activity and shows them on a move', async () => {
		vi.useFakeTimers();
		render();
		await settle();
		const transport = () => q('[data-testid="transport"]')!;
		expect(transport().classList.contains('hidden')).toBe(false);
		vi.advanceTimersByTime(2999);
		await settle();
		expect(transport().classList.contains('hidden')).toBe(false);
		vi.advanceTimersByTime(1);
		await settle();
		expect(transport().classList.contains('hidden')).toBe(true);
		q('[data-testid="exported-video-viewer"]')!.dispatchEvent(new PointerEvent('pointermove', { bubbles: true }));
		await settle();
		expect(transport().classList.contains('hidden')).toBe(false);
	});

	it('takes the whole window on a double click and gives back the maximised window with Escape', async () => {
		render();
		await settle();
		video().dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
		await settle();
		expect(get(playerFullscreen)).toBe(true);
		expect(document.body.classList.contains(PLAYER_FULLSCREEN_CLASS)).toBe(true);
		await vi.waitFor(() => expect(windowCalls()).toEqual(['is_fullscreen', 'is_maximized', 'set_fullscreen true']));
		expect(q('[data-testid="exported-video-close"]')?.textContent).toContain('Fermer');
		key(document.activeElement ?? document.body, 'Escape');
		await settle();
		expect(get(playerFullscreen)).toBe(false);
		expect(document.body.classList.contains(PLAYER_FULLSCREEN_CLASS)).toBe(false);
		await vi.waitFor(() => expect(windowCalls().slice(3)).toEqual(['set_fullscreen false', 'maximize']));
		expect(q('[data-testid="exported-video-close"]')).toBeNull();
	});

	it('leaves a window that was already fullscreen as it was, also when closed while fullscreen', async () => {
		mockIPC((cmd) => (cmd === 'plugin:window|is_fullscreen' ? true : cmd === 'plugin:window|is_maximized' ? false : null));
		render();
		await settle();
		video().dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
		await settle();
		q<HTMLButtonElement>('[data-testid="exported-video-close"]')!.click();
		await settle();
		await vi.waitFor(() => expect(windowCalls()).toEqual(['is_fullscreen', 'is_maximized']));
		video().dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
		await settle();
		unmount(app!);
		app = null;
		await settle();
		expect(get(playerFullscreen)).toBe(false);
		expect(document.body.classList.contains(PLAYER_FULLSCREEN_CLASS)).toBe(false);
	});
});
