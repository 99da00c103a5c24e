import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearMocks, mockCalls } from '../../testing/ipc-mock';
import { installBackend, fakeSurface } from '../engine/engineHarness';
import { testing as enginePorts } from '../engine/fonts';
import { notices } from '../../shell/notices';
import { bandExportRequest, type BandExportRequest } from '../requests';
import { globalExportSettings } from '../exportSettings';
import { exportProject } from '../engine/testProject';
import { setLastOutputFolder, testing as settingsTesting, updateAppearance } from '../exportSettings';
import { setPresentationLinkPorts, testing as linkTesting } from './presentationLink';
import { activeAudioEngine, appPreferences } from '../../state/preferences';
import { cancelBackgroundVideoExport, isExportBusy, playCompletionSound, PUBLISHING_WARNING, startBackgroundVideoExport, testing } from './background';
import { clearExportHistory, exportHistory } from './history';
import { keepTiles } from './livePreview';
import { testing as jobTesting, videoExportJob } from './videoExportJob';

beforeEach(() => {
	notices.set([]);
	enginePorts.replaceFontsReady(() => Promise.resolve());
	testing.replaceIo({ playFile: async () => {}, sleep: async () => {} });
	setLastOutputFolder('/out');
	// A light band: few, small tiles.
	updateAppearance({ previewZoom: 0.5, previewLaneScale: 0.5 });
});
afterEach(() => {
	clearMocks();
	testing.reset();
	enginePorts.reset();
	jobTesting.reset();
	settingsTesting.reset();
	clearExportHistory();
});

const notifications = () => mockCalls().filter((c) => c.cmd === 'plugin:notification|notify');
const told = () => get(notices).map((n) => n.message);
/** A video export of [inPoint, outPoint] with the settings' other choices. */
const request = (inPoint: number, outPoint: number): BandExportRequest => ({
	...bandExportRequest(exportProject(), get(globalExportSettings), { scope: { kind: 'source' }, format: 'video', sound: true, folder: null }),
	range: { inPoint, outPoint }
});

describe('background video export', () => {
	it('records the files, notifies once and keeps the result', async () => {
		installBackend();
		const settled = vi.fn();
		await startBackgroundVideoExport({ project: exportProject(), request: request(0, 5), captureSurface: fakeSurface(), onSettled: settled });
		expect(settled).toHaveBeenCalledWith('done');
		expect(get(exportHistory).map((e) => e.kind)).toEqual(['video']);
		expect(get(videoExportJob).lastResult?.files).toHaveLength(1);
		await vi.waitFor(() => expect(notifications()).toHaveLength(1));
		expect(notifications()[0].args).toMatchObject({ title: 'Export terminé : Mon Film', body: 'mon-film.mp4' });
	});

	it('leaves no history entry and no notification when cancelled, and says "Export annulé."', async () => {
		const surface = fakeSurface();
		installBackend();
		const extract = surface.extractTile.bind(surface);
		surface.extractTile = async (req) => {
			cancelBackgroundVideoExport();
			return extract(req);
		};
		const settled = vi.fn();
		await startBackgroundVideoExport({ project: exportProject(), request: request(0, 5), captureSurface: surface, onSettled: settled });
		expect(settled).toHaveBeenCalledWith('cancelled');
		expect(get(exportHistory)).toEqual([]);
		expect(notifications()).toEqual([]);
		expect(get(videoExportJob).active).toBeNull();
		expect(told()).toEqual(['Export annulé.']);
	});

	it('starts nothing while a presentation link is being published', async () => {
		installBackend();
		setPresentationLinkPorts({ publishing: () => true });
		try {
			await startBackgroundVideoExport({ project: exportProject(), request: request(0, 5), captureSurface: fakeSurface() });
		} finally {
			linkTesting.reset();
		}
		expect(told()).toEqual([PUBLISHING_WARNING]);
		expect(mockCalls().some((c) => c.cmd === 'start_video_export')).toBe(false);
	});

	it("counts the collaboration client's publication as busy, and nothing by default", async () => {
		installBackend();
		expect(isExportBusy()).toBe(false);
		setPresentationLinkPorts({ publishing: () => true });
		try {
			expect(isExportBusy()).toBe(true);
			await startBackgroundVideoExport({ project: exportProject(), request: request(0, 5), captureSurface: fakeSurface() });
			expect(told()).toEqual([PUBLISHING_WARNING]);
		} finally {
			linkTesting.reset();
		}
	});

	it('keeps the first two and the last five preview tiles', () => {
		let tiles: number[] = [];
		for (let i = 1; i <= 10; i++) tiles = keepTiles(tiles, i);
		expect(tiles).toEqual([1, 2, 6, 7, 8, 9, 10]);
	});
});

describe('completion sound', () => {
	const chosenBefore = get(appPreferences).audioEngine;
	afterEach(() => {
		activeAudioEngine.set({ active: 'standard', ready: false });
		appPreferences.update((p) => ({ ...p, audioEngine: chosenBefore }));
	});

	it.each([
		// chosen in the preferences, actually running → what plays
		['native', 'native', 'engine'],
		// Chosen but not running (no output, or not started yet): the interface's own sound.
		['native', 'standard', 'file'],
		['standard', 'standard', 'file']
	] as const)('with %s chosen and %s running plays the %s sound', async (chosen, running, expected) => {
		installBackend();
		appPreferences.update((p) => ({ ...p, audioEngine: chosen }));
		activeAudioEngine.set({ active: running, ready: true });
		const played: [string, number][] = [];
		const slept: number[] = [];
		testing.replaceIo({ playFile: async (url, volume) => void played.push([url, volume]), sleep: async (ms) => void slept.push(ms) });
		await playCompletionSound();
		const engine = mockCalls().filter((c) => c.cmd === 'audio_completion_sound');
		if (expected === 'engine') {
			expect(engine).toHaveLength(1);
			expect(engine[0].args).toHaveProperty('selection');
			expect(slept).toEqual([1200]);
			expect(played).toEqual([]);
		} else {
			expect(engine).toEqual([]);
			expect(played).toEqual([['/completion.wav', 0.5]]);
		}
	});
});
