import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { clearMocks, mockCalls, mockIPC } from '../../testing/ipc-mock';
import { currentProject } from '../../state/project';
import { exportProject } from '../engine/testProject';
import { testing as settingsTesting, updateLastUsedOptions } from '../exportSettings';
import { testing as backgroundTesting } from '../job/background';
import { setPresentationLinkPorts, testing as linkTesting } from '../job/presentationLink';
import ExportOverlay from './ExportOverlay.svelte';
import {
	capturedTiles,
	emptyProgress,
	exportCancelRequested,
	exportError,
	exportProgress,
	exportResult,
	exportResultShown,
	isExporting,
	resetExportState,
	type ExportProgress
} from './exportStores';
import { playerFullscreen } from './playerFullscreen';

let app: Record<string, unknown> | null = null;
let onClose = vi.fn();
const settle = async () => {
	for (let i = 0; i < 4; i++) {
		flushSync();
		await tick();
		await Promise.resolve();
	}
};
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector(sel) as T | null;
const text = (testid: string) => q(`[data-testid="${testid}"]`)?.textContent?.replace(/\s+/g, ' ').trim();
const overlay = () => q('[data-testid="export-overlay"]')!;
const escape = (target: EventTarget = overlay()) => target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
const notifications = () => mockCalls().filter((c) => c.cmd === 'plugin:notification|notify');

function canvas(): HTMLCanvasElement {
	const c = document.createElement('canvas');
	c.width = 200;
	c.height = 80;
	return c;
}

/** An export started by the editor, as its trigger does. */
async function start(over: Partial<ExportProgress>) {
	exportProgress.set({ ...emptyProgress(), ...over });
	isExporting.set(true);
	await settle();
}

/** The export ends: its outcome lands in the stores, then the flag drops. */
async function end(o: { files?: string[]; error?: string }) {
	if (o.files) exportResult.set({ files: o.files.map((path) => ({ path, durationSec: 90 })), directory: '/out' });
	if (o.error) exportError.set(o.error);
	isExporting.set(false);
	await settle();
}

beforeEach(() => {
	vi.useFakeTimers();
	mockIPC((cmd) => (cmd === 'plugin:notification|is_permission_granted' ? true : cmd === 'plugin:os|os_type' ? 'linux' : null));
	backgroundTesting.replaceIo({ playFile: async () => {}, sleep: async () => {} });
	currentProject.set(exportProject());
	onClose = vi.fn();
	app = mount(ExportOverlay, { target: document.body, props: { projectId: 'p1', onClose } });
});
afterEach(async () => {
	if (app) unmount(app);
	app = null;
	await settle();
	document.body.innerHTML = '';
	resetExportState();
	playerFullscreen.set(false);
	currentProject.set(null);
	backgroundTesting.reset();
	linkTesting.reset();
	clearMocks();
	vi.useRealTimers();
});

describe('export overlay', () => {
	it('shows the captured tiles, a numbered place for each tile to come and the tile footer', async () => {
		await start({ kind: 'image', prerenderTile: 5, prerenderTiles: 12 });
		capturedTiles.set([0, 1, 2, 3, 4].map((index) => ({ index, canvas: canvas(), startX: index * 100, width: 100 })));
		await settle();
		expect(text('tile-viewer-footer')).toBe('TUILE 5/12 · Mon Film');
		expect([...document.querySelectorAll('[data-testid="tile-placeholder"]')].map((li) => li.textContent)).toEqual(['6', '7', '8', '9', '10', '11', '12']);
		expect(q('[data-testid="tile-viewer"]')!.querySelectorAll('canvas')).toHaveLength(5);
	});

	it('asks the cancel once on Escape and closes 320 ms after a cancelled export, without a notification', async () => {
		await start({ kind: 'image', prerenderTile: 1, prerenderTiles: 12 });
		escape();
		await settle();
		expect(get(exportCancelRequested)).toBe(true);
		expect(q('[data-testid="export-overlay-cancel"]')).toBeNull();
		expect(text('export-overlay-remaining')).toBe('Annulation…');
		await end({});
		expect(overlay().dataset.view).toBe('cancelled');
		vi.advanceTimersByTime(319);
		expect(onClose).not.toHaveBeenCalled();
		vi.advanceTimersByTime(1);
		expect(onClose).toHaveBeenCalledTimes(1);
		await vi.runAllTimersAsync();
		expect(notifications()).toEqual([]);
	});

	it("names the audio format its run writes, not the dialog's choice made since", async () => {
		await start({ kind: 'audio', audioFormat: 'mp3', totalFrames: 10_000 });
		updateLastUsedOptions({ audioFormat: 'wav' });
		await settle();
		expect(text('export-overlay-header')).toBe('Export audio · MP3');
		settingsTesting.reset();
	});

	it('leaves Escape typed in a text field of the overlay to the field', async () => {
		await start({ kind: 'audio', totalFrames: 10_000 });
		const field = document.createElement('input');
		overlay().appendChild(field);
		field.focus();
		escape(field);
		await settle();
		expect(get(exportCancelRequested)).toBe(false);
	});

	it('keeps keys aimed outside it from the editor behind, and passes its own on', async () => {
		await start({ kind: 'audio', totalFrames: 10_000 });
		const outside = document.createElement('button');
		document.body.appendChild(outside);
		const heard = vi.fn();
		outside.addEventListener('keydown', heard);
		window.addEventListener('keydown', heard);
		try {
			outside.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', bubbles: true }));
			expect(heard).not.toHaveBeenCalled();
			overlay().dispatchEvent(new KeyboardEvent('keydown', { key: 'k', bubbles: true }));
			expect(heard).toHaveBeenCalledTimes(1);
		} finally {
			window.removeEventListener('keydown', heard);
		}
	});

	it('opens the result 500 ms after the files, notifies once and closes on Escape unless a player or the link dialog has it', async () => {
		await start({ kind: 'audio', totalFrames: 90_000 });
		await end({ files: ['/out/mon-film.wav'] });
		vi.advanceTimersByTime(499);
		await settle();
		expect(overlay().dataset.view).toBe('running');
		vi.advanceTimersByTime(1);
		await settle();
		expect(overlay().dataset.view).toBe('done');
		expect(text('export-overlay-result')).toBe('mon-film.wav · 1 min 30 s · WAV');
		expect(text('audio-result-name')).toBe('mon-film.wav');
		expect(get(exportResultShown)).toBe(true);
		await vi.waitFor(() => expect(notifications()).toHaveLength(1));
		expect(notifications()[0].args).toMatchObject({ title: 'Export terminé : Mon Film', body: 'mon-film.wav' });
		expect(text('export-overlay-reveal')).toBe('Ouvrir dans le dossier');

		playerFullscreen.set(true);
		escape();
		playerFullscreen.set(false);
		let linkOpen = true;
		setPresentationLinkPorts({ dialogOpen: () => linkOpen });
		escape();
		await settle();
		expect(onClose).not.toHaveBeenCalled();
		linkOpen = false;
		escape();
		await settle();
		expect(onClose).toHaveBeenCalledTimes(1);
		expect(get(exportResultShown)).toBe(false);
		expect(notifications()).toHaveLength(1);
	});

	it('heads a failure with "Échec" 350 ms after the error', async () => {
		await start({ kind: 'image', prerenderTiles: 3 });
		await end({ error: 'Disque plein' });
		vi.advanceTimersByTime(350);
		await settle();
		expect(overlay().dataset.view).toBe('failed');
		expect(q('.pill')?.textContent).toBe('Échec');
		expect(text('export-overlay-failure')).toBe("L'export n'a pas abouti");
		expect(q('[role="alert"]')?.textContent).toContain("L'export n'a pas pu être finalisé.");
		expect(q('[role="alert"]')?.textContent).toContain('Disque plein');
		expect(get(exportResultShown)).toBe(true);
	});

	it('shows several sound files in a list, and choosing one rewinds the player', async () => {
		await start({ kind: 'audio', totalFrames: 90_000 });
		exportResult.set({ files: [{ path: '/out/a-b1.wav', loopLabel: 'B1' }, { path: '/out/a-b2.wav', loopLabel: 'B2' }], directory: '/out' });
		isExporting.set(false);
		await settle();
		vi.advanceTimersByTime(500);
		await settle();
		expect(text('export-overlay-result')).toBe('2 fichiers exportés');
		const audio = q<HTMLAudioElement>('[data-testid="audio-result-player"] audio')!;
		audio.currentTime = 12;
		const buttons = [...document.querySelectorAll<HTMLButtonElement>('[data-testid="audio-result-file"]')];
		expect(buttons.map((b) => b.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['a-b1.wav B1', 'a-b2.wav B2']);
		const pause = vi.spyOn(audio, 'pause');
		buttons[1].click();
		await settle();
		expect(pause).toHaveBeenCalled();
		expect(text('audio-result-name')).toBe('a-b2.wav');
		expect(q<HTMLAudioElement>('[data-testid="audio-result-player"] audio')!.currentTime).toBe(0);
	});
});
