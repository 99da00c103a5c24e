import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import ExportToast from './ExportToast.svelte';
import { exportToast } from './exportStores';

let app: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 4; i++) {
		flushSync();
		await tick();
		await Promise.resolve();
	}
};
const toast = () => document.querySelector('[data-testid="export-toast"]') as HTMLElement | null;

afterEach(async () => {
	if (app) unmount(app);
	app = null;
	await settle();
	document.body.innerHTML = '';
	exportToast.set(null);
	vi.useRealTimers();
});

describe('export toast', () => {
	beforeEach(() => {
		vi.useFakeTimers();
		app = mount(ExportToast, { target: document.body });
	});

	it('closes by itself after 4,000 ms, but not while the pointer rests on it', async () => {
		exportToast.set({ kind: 'success', message: 'SRT exporté', files: ['/out/film.srt'], directory: '/out' });
		await settle();
		expect(toast()?.textContent).toContain('film.srt');
		vi.advanceTimersByTime(3999);
		await settle();
		expect(get(exportToast)).not.toBeNull();
		toast()!.dispatchEvent(new PointerEvent('pointerenter'));
		await settle();
		vi.advanceTimersByTime(10_000);
		await settle();
		expect(get(exportToast)).not.toBeNull();
		toast()!.dispatchEvent(new PointerEvent('pointerleave'));
		await settle();
		vi.advanceTimersByTime(3999);
		expect(get(exportToast)).not.toBeNull();
		vi.advanceTimersByTime(1);
		await settle();
		expect(get(exportToast)).toBeNull();
		expect(toast()).toBeNull();
	});
});
