// The dub export's toast after the run: a result goes by itself, an error stays.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import DubExportToast from './DubExportToast.svelte';
import { dubExportJob } from './runner';
import { jobTrayState } from '../../shell/jobSources';

let app: ReturnType<typeof mount> | null = null;
beforeEach(() => {
	vi.useFakeTimers();
	jobTrayState.set({ expanded: true });
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	vi.useRealTimers();
	dubExportJob.update((s) => ({ ...s, active: null, lastResult: null, lastError: null }));
	document.body.innerHTML = '';
});

const toast = () => document.querySelector('[data-testid="dub-export-toast"]');

describe('the dub export toast after the run', () => {
	it('shows "Terminé" and goes by itself, later while the pointer rests on it', async () => {
		dubExportJob.update((s) => ({ ...s, active: null, lastResult: { kind: 'video', outPaths: ['/films/ep-doublage.mp4'] } }));
		app = mount(DubExportToast, { target: document.body });
		flushSync();
		expect(toast()?.textContent).toContain('Terminé');
		toast()!.dispatchEvent(new Event('pointerenter'));
		flushSync();
		vi.advanceTimersByTime(60_000);
		flushSync();
		expect(get(dubExportJob).lastResult).not.toBeNull();
		toast()!.dispatchEvent(new Event('pointerleave'));
		flushSync();
		vi.advanceTimersByTime(4000);
		expect(get(dubExportJob).lastResult).toBeNull();
		// The toast slides out before the test unmounts it.
		vi.useRealTimers();
		await vi.waitFor(() => expect(toast()).toBeNull());
	});

	it('keeps an error until it is closed', () => {
		dubExportJob.update((s) => ({ ...s, active: null, lastError: 'Disque plein' }));
		app = mount(DubExportToast, { target: document.body });
		vi.advanceTimersByTime(10 * 60_000);
		flushSync();
		expect(toast()?.textContent).toContain('Disque plein');
	});
});
