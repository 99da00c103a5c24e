import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { jobTrayState } from '../../shell/jobSources';
import { proxyJobs } from '../proxyJobs';

vi.mock('../../ipc', () => ({ invoke: vi.fn(async () => null) }));
import { invoke } from '../../ipc';
import ProxyToast from './ProxyToast.svelte';
import { makeTransitionsInstant } from '../../testing/instantTransitions';

// Transitions end at once: the pop-up leaves the page as soon as it is hidden.
makeTransitionsInstant();

let app: ReturnType<typeof mount> | null = null;
const toast = () => document.querySelector('[data-testid="proxy-toast"]');
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === label || b.textContent?.trim() === label);
const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));

beforeEach(() => {
	proxyJobs.reset();
	jobTrayState.set({ expanded: true });
	vi.mocked(invoke).mockClear();
	app = mount(ProxyToast, { target: document.body });
	proxyJobs.setActive({ jobId: 'j1', sourcePath: '/v/a.mkv', percent: 0, etaSec: 0, phase: 'encoding', videoOnly: false });
	flushSync();
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
	proxyJobs.reset();
});

describe('the proxy pop-up and the job tray', () => {
	test('"Réduire dans la barre" hides it; the tray shows it again', async () => {
		expect(toast()).not.toBeNull();
		button('Réduire dans la barre')!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
		flushSync();
		expect(get(jobTrayState).expanded).toBe(false);
		await Promise.resolve();
		flushSync();
		expect(toast()).toBeNull();
		jobTrayState.set({ expanded: true });
		flushSync();
		expect(toast()).not.toBeNull();
	});

	test('Escape cancels the running job only while the pop-up is shown', () => {
		jobTrayState.set({ expanded: false });
		flushSync();
		escape();
		expect(invoke).not.toHaveBeenCalled();
		jobTrayState.set({ expanded: true });
		flushSync();
		escape();
		expect(invoke).toHaveBeenCalledWith('proxy_cancel_generation', { jobId: 'j1' });
	});
});
