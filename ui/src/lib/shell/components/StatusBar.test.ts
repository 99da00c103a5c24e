import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get, writable } from 'svelte/store';
import { makeDoc } from '../../document/fixtures/builders';
import { isDirty } from '../../state/project';
import { open } from '../../state/testing';
import { jobTrayState, registerJobSource, testing as jobSourcesTesting } from '../jobSources';
import type { StatusEntry } from '../jobTray';
import { DEFAULT_SHELL_PREFERENCES, setShellPorts, testing as shellPortsTesting } from '../ports';
import StatusBar from './StatusBar.svelte';

let app: ReturnType<typeof mount> | null = null;
const entry = (id: string, p: Partial<StatusEntry> = {}): StatusEntry => ({ id, label: id, progress: 40, tone: 'progress', active: true, ...p });
const tray = () => document.querySelector<HTMLButtonElement>('[data-testid="job-tray"]');

beforeEach(() => {
	shellPortsTesting.reset();
	jobSourcesTesting.reset();
	// No animation: elements leave at once.
	setShellPorts({ preferences: { values: writable({ ...DEFAULT_SHELL_PREFERENCES, reducedMotionOverride: 'on' }) } });
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

describe('status bar', () => {
	it('four jobs, one failed: the failed chip first, two active ones, then +1', () => {
		registerJobSource('sep', writable(entry('Suppression de voix')));
		registerJobSource('proxy', writable(entry('Proxy vidéo')));
		registerJobSource('export', writable(entry('Export vidéo', { tone: 'error', active: false, progress: null })));
		registerJobSource('tr', writable(entry('Transcription')));
		registerJobSource('shot', writable(null));
		app = mount(StatusBar, { target: document.body });
		flushSync();
		const chips = [...document.querySelectorAll('.jt-chip-label')].map((c) => c.textContent);
		expect(chips).toEqual(['Export vidéo', 'Suppression de voix', 'Proxy vidéo']);
		expect(document.querySelector('.jt-more')?.textContent).toBe('+1');
		expect(tray()?.dataset.tone).toBe('error');
	});

	it('one job shows its summary; collapsing then finishing it brings the toasts back', () => {
		const job = writable<StatusEntry | null>(entry('Export du doublage', { progress: 45, eta: '≈ 45 s' }));
		registerJobSource('dub-export', job);
		app = mount(StatusBar, { target: document.body });
		flushSync();
		expect(tray()?.textContent).toContain('Export du doublage · 45 % · ≈ 45 s');
		tray()!.click();
		flushSync();
		expect(get(jobTrayState).expanded).toBe(false);
		expect(tray()?.getAttribute('aria-label')).toBe('Afficher les notifications');
		job.set(null);
		flushSync();
		expect(tray()).toBeNull();
		expect(get(jobTrayState).expanded).toBe(true);
	});

	it('the background grammar analysis shows its count and bar, and can be cancelled', () => {
		const progress = writable<{ phase: string; done: number; total: number } | null>({ phase: 'grammar', done: 3, total: 8 });
		let cancelled = 0;
		setShellPorts({ grammar: { progress, cancel: () => cancelled++ } });
		app = mount(StatusBar, { target: document.body });
		flushSync();
		const block = () => document.querySelector<HTMLElement>('[data-testid="grammar-progress"]');
		expect(block()?.textContent).toContain('Analyse grammaire… 3/8');
		expect(block()?.querySelector<HTMLElement>('.grammar-bar > span')?.style.width).toBe('38%');
		block()!.querySelector<HTMLButtonElement>('[aria-label="Annuler l\'analyse"]')!.click();
		expect(cancelled).toBe(1);
		progress.set({ phase: 'spelling', done: 1, total: 8 });
		flushSync();
		expect(block()).toBeNull();
	});

	it.each([
		[false, true],
		[true, false]
	])('a modified project in realtime collaboration %s shows "non enregistré": %s', (realtime, flagged) => {
		setShellPorts({ cloud: { realtimeCollaboration: writable(realtime) } });
		open(makeDoc());
		isDirty.set(true);
		app = mount(StatusBar, { target: document.body });
		flushSync();
		expect(document.body.textContent?.includes('non enregistré')).toBe(flagged);
	});
});
