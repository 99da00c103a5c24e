import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { readable } from 'svelte/store';
import { DEFAULT_SHELL_PREFERENCES, setShellPorts, testing as shellPortsTesting } from '../shell/ports';
import { beginArchiveOp, finishArchiveOp, testing as archiveClientTesting, updateArchiveProgress } from './archiveClient';
import ProjectArchiveOverlay from './ProjectArchiveOverlay.svelte';

let target: HTMLElement;
let overlay: ReturnType<typeof mount>;
const state = () => target.querySelector('[data-testid="project-archive-overlay"]')?.getAttribute('data-state') ?? null;
const text = () => (target.textContent ?? '').replace(/\s+/g, ' ').trim();

beforeEach(() => {
	vi.useFakeTimers();
	archiveClientTesting.reset();
	shellPortsTesting.reset();
	setShellPorts({ preferences: { values: readable({ ...DEFAULT_SHELL_PREFERENCES, reducedMotionOverride: 'on' as const }) } });
	target = document.createElement('div');
	overlay = mount(ProjectArchiveOverlay, { target });
});
afterEach(() => {
	unmount(overlay);
	vi.useRealTimers();
});

describe('archive overlay', () => {
	it('shows progress, then keeps the done banner 2.4 s after the last of two quick completions', () => {
		expect(state()).toBeNull();
		beginArchiveOp('export', 'Film.zododaraz');
		updateArchiveProgress({ phase: 'stems', currentBytes: 1536, totalBytes: 10_485_760 });
		flushSync();
		expect(state()).toBe('stems');
		expect(text()).toContain('Export d’archive');
		expect(text()).toContain('Pistes audio');
		expect(text()).toContain('1.50 Ko / 10.0 Mo · 0%');
		finishArchiveOp(true);
		flushSync();
		expect(state()).toBe('done');
		vi.advanceTimersByTime(2000);
		beginArchiveOp('import', 'B.zododaraz');
		finishArchiveOp(true);
		flushSync();
		expect(text()).toContain('Archive importée');
		vi.advanceTimersByTime(2399);
		flushSync();
		expect(state()).toBe('done');
		vi.advanceTimersByTime(1);
		flushSync();
		expect(state()).toBeNull();
	});

	it('shows a failure cut to 220 characters until it is closed', () => {
		beginArchiveOp('import', 'A.zododaraz');
		finishArchiveOp(false, 'e'.repeat(300));
		flushSync();
		expect(state()).toBe('error');
		expect(target.querySelector('[data-testid="archive-error"]')?.textContent).toBe('e'.repeat(220) + '…');
		target.querySelector<HTMLButtonElement>('button[aria-label="Fermer"]')!.click();
		flushSync();
		expect(state()).toBeNull();
	});
});
