// The connections seen from the user's side: the editor's entries reach the main window's
// dialogs, the band's writes land in the export settings, the proxy job reaches the tray.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import EditorPage from '../editor/components/EditorPage.svelte';
import { makeDoc } from '../document/fixtures/builders';
import { isDirty, loadProject } from '../state/projectStore';
import { addBookmark } from '../state/bookmarkOps';
import { requestOpenProject } from '../editor/projectLoading';
import { registerProject, setUpHarness, tearDownHarness, type Harness } from '../editor/testHarness';
import { bandPorts } from '../band/ports';
import { markerPreset } from '../band/markerStyle';
import { globalExportSettings, testing as exportSettingsTesting } from '../export/exportSettings';
import { applyExportPreset, exportPresets } from '../export/presets';
import { aboutRequest, closeAbout, closePreferences, preferencesRequest } from '../preferences/sections';
import { preferencesPorts } from '../preferences/ports';
import { jobEntries } from '../shell/jobSources';
import { proxyJobs } from '../playback/proxyJobs';
import { proxySuggestion } from '../playback/proxyService';
import { sharedVideoIsProxy } from '../playback/sharedVideoStores';
import { editorMedia } from '../playback/editorMedia';
import { connectModules } from './connectModules';
import { separationLaunchPorts } from '../audio-jobs/separationLaunch';
import { audioJobPorts } from '../audio-jobs/ports';
import { runCenterCut } from '../audio-jobs/centerCut';
import { isExportBusy, isVideoExportRunning } from '../export/job/background';

// Each test here mounts the whole editor page or loads one of its lazy parts, whose first
// import goes through Vite's transform inside the test: about a second alone, several on a
// loaded 2-core machine.
vi.setConfig({ testTimeout: 30_000 });

let h: Harness;
// The bound of a wait for what a click or a mount sets off: the default second is too short for
// a loaded machine, and a wait that ends on the event costs nothing more.
const eventually = { timeout: 20_000 };

beforeAll(() => {
	for (const level of ['error', 'warn', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => {});
	h = setUpHarness();
	connectModules();
});
afterAll(() => {
	tearDownHarness();
	vi.restoreAllMocks();
});

describe('editor entries open the main window dialogs', () => {
	it('the rail opens the preferences (again after closing) and the Aide menu opens the About box', async () => {
		loadProject(makeDoc({ id: 'p1' }), { userPath: '/user/p1.rezeru', workingCopyPath: '/data/projects/p1.rezeru' });
		const host = document.createElement('div');
		document.body.appendChild(host);
		const app = mount(EditorPage, { target: host, props: { id: 'p1', view: 'edit' } });
		try {
			flushSync();
			const rail = () => [...host.querySelectorAll('button')].find((b) => b.textContent === 'Préférences') as HTMLButtonElement;
			for (let round = 0; round < 2; round++) {
				rail().click();
				await vi.waitFor(() => expect(get(preferencesRequest)).toMatchObject({ open: true, section: 'general' }), eventually);
				closePreferences();
			}
			(host.querySelector('[data-menu="Aide"]') as HTMLButtonElement).click();
			flushSync();
			const about = host.querySelector('[data-menu-item="about"]') as HTMLButtonElement | null;
			expect(about).not.toBeNull();
			about!.click();
			await vi.waitFor(() => expect(get(aboutRequest)).toBe(true), eventually);
			closeAbout();
		} finally {
			unmount(app);
			host.remove();
		}
	});

	it('the preferences show the playback audio section and write a modified project before an update install', async () => {
		const section = await preferencesPorts.audioSection!();
		expect(section.default).toBe((await import('../playback/components/PreferencesSectionAudio.svelte')).default);
		const { workingPath } = registerProject(h, { id: 'p2' });
		await requestOpenProject('p2');
		const writes: string[] = [];
		h.fs.hook = (op, path) => void (op === 'writeText' && writes.push(path));
		await preferencesPorts.beforeUpdateInstall();
		expect(writes).toEqual([]);
		addBookmark({ timecode: 1, timecodeString: '00:00:01:00', label: 'x' });
		expect(get(isDirty)).toBe(true);
		await preferencesPorts.beforeUpdateInstall();
		expect(writes).toEqual([workingPath]);
		h.fs.hook = null;
	});
});

describe('band and export settings share the appearance', () => {
	it('a marker style written by the band is the one it reads back', async () => {
		exportSettingsTesting.reset();
		const style = { ...markerPreset('pro'), placement: 'header' as const };
		await bandPorts.appearance.updateAppearance({ bandMarkerStyle: style });
		expect(get(globalExportSettings).appearance.bandMarkerStyle).toEqual(style);
		expect(bandPorts.appearance.current()?.bandMarkerStyle).toEqual(style);
	});

	it.each([
		['a damaged style is repaired by the band rule', { mode: 'classic', placement: 'sideways', loops: 7 }, markerPreset('pro')],
		['a preset without a style takes nothing', undefined, undefined]
	])('applying a preset: %s', (_name, stored, expected) => {
		exportSettingsTesting.reset();
		const before = get(globalExportSettings).appearance.bandMarkerStyle;
		exportPresets.set([{ id: 'x', name: 'X', createdAt: 0, ...(stored === undefined ? {} : { bandMarkerStyle: stored }) } as never]);
		applyExportPreset('x', true);
		expect(get(globalExportSettings).appearance.bandMarkerStyle).toEqual(expected ?? before);
	});
});

describe('proxy job', () => {
	it('shows in the job tray while it runs and counts for the editor source only', () => {
		proxyJobs.reset();
		expect(get(jobEntries)).toEqual([]);
		proxyJobs.setActive({ jobId: 'j', sourcePath: '/v/a.mkv', percent: 10, etaSec: 30, phase: 'encoding', videoOnly: true });
		expect(get(jobEntries).map((e) => [e.id, e.label, e.progress])).toEqual([['proxy', 'Proxy vidéo', 10]]);
		expect([editorMedia.proxyJobActive('/v/a.mkv'), editorMedia.proxyJobActive('/v/b.mkv')]).toEqual([true, false]);
		proxyJobs.clear();
		expect(get(jobEntries)).toEqual([]);
	});

	it.each([
		['a local file played directly', {}, false],
		['no video', { noSource: true }, true],
		['the project has a proxy', { hint: true }, true],
		['a proxy plays', { proxyPlays: true }, true],
		['a job runs (and hides a shown suggestion)', { job: true }, true],
		['the user dismissed it', { dismissed: true }, true]
	])('the proxy suggestion with %s: blocked %s', (_name, c: { noSource?: boolean; hint?: boolean; proxyPlays?: boolean; job?: boolean; dismissed?: boolean }, blocked) => {
		proxyJobs.reset();
		const doc = makeDoc({ id: 'p3' });
		if (!c.noSource) doc.video.source = { path: '/v/a.mkv', filename: 'a.mkv', duration: 10, fps: 25, dimensions: { width: 320, height: 240 } };
		if (c.hint) doc.video.proxy = { sourceKey: 'k', proxyFilename: 'k/master.m3u8' };
		loadProject(doc, { userPath: '/user/p3.rezeru', workingCopyPath: '/data/projects/p3.rezeru' });
		sharedVideoIsProxy.set(!!c.proxyPlays);
		proxySuggestion.set({ playbackFps: null, visible: true, dismissed: !!c.dismissed, alreadySuggested: false });
		if (c.job) proxyJobs.setActive({ jobId: 'j', sourcePath: '/v/a.mkv', percent: 0, etaSec: 0, phase: 'encoding', videoOnly: true });
		expect(editorMedia.proxySuggestionBlocked()).toBe(blocked);
		expect(get(proxySuggestion).visible).toBe(!c.job);
		sharedVideoIsProxy.set(false);
		proxyJobs.reset();
	});
});

describe('the band and the audio tab', () => {
	it("the band's drawing rate feeds the stutter sampler", async () => {
		const { bandDrawRate, reportBandDrawRate } = await import('../timeline/drawRate');
		reportBandDrawRate(31);
		expect(bandDrawRate()).toBe(31);
		reportBandDrawRate(Number.NaN);
		expect(bandDrawRate()).toBe(0);
	});

	it("the store moves and reads the shared video the host mounted, and clears it on a project switch", async () => {
		const { ports } = await import('../state/ports');
		const { sharedVideoElement, sharedVideoSrc } = await import('../playback/sharedVideoStores');
		const { publishFakeSharedVideo } = await import('../playback/testing/fakeSharedVideo');
		const { wrap } = await import('../playback/elementWrapper');
		expect(ports.sharedVideo.currentTime()).toBeNull();
		const fake = publishFakeSharedVideo();
		const el = wrap(fake as unknown as HTMLVideoElement);
		sharedVideoElement.set(el);
		ports.sharedVideo.seek(4.5);
		ports.sharedVideo.seek(Number.NaN);
		expect(fake.seeks).toEqual([4.5]);
		expect(ports.sharedVideo.currentTime()).toBe(4.5);
		ports.sharedVideo.play();
		expect(fake.paused).toBe(false);
		sharedVideoSrc.set('velmaris-media://clip.mp4');
		ports.sharedVideo.reset();
		expect(fake.paused).toBe(true);
		expect(get(sharedVideoSrc)).toBe('');
		// Gone with the editor: nothing is played or moved any more.
		sharedVideoElement.set(null);
		expect(ports.sharedVideo.currentTime()).toBeNull();
		ports.sharedVideo.play();
		expect(fake.paused).toBe(true);
	});

	it("the band's waveform is the open project's video once its file is found on disk", async () => {
		const { timelinePorts } = await import('../timeline/ports');
		const { setWaveformSourcePorts, waveformSourcePorts } = await import('../playback/waveformSource');
		const saved = { ...waveformSourcePorts };
		setWaveformSourcePorts({ exists: (path) => h.fs.exists(path), locatedOriginal: () => null });
		try {
			const doc = makeDoc({ id: 'p6' });
			doc.video.source = { path: '/v/a.mp4', filename: 'a.mp4', duration: 60, fps: 25, dimensions: { width: 320, height: 180 } };
			loadProject(doc, { userPath: '/user/p6.rezeru', workingCopyPath: '/data/projects/p6.rezeru' });
			const ask = (projectId: string) => timelinePorts.playback.resolveWaveformLoadSource({ projectId, kind: 'mix' });
			expect(await ask('p6')).toBeNull();
			h.fs.put('/v/a.mp4', '');
			expect(await ask('p6')).toEqual({ id: '/v/a.mp4', kind: 'mix', analyze: { sourcePath: '/v/a.mp4' } });
			expect(await ask('other')).toBeNull();
		} finally {
			setWaveformSourcePorts(saved);
		}
	});

	it('the rail\'s "Audio" tab shows the audio tab in the side panel', async () => {
		const { sidePanelTab } = await import('../panels/sidePanelTabs');
		const load = sidePanelTab('audio');
		expect(load).not.toBeNull();
		const mod = (await load!()) as { default: unknown };
		const host = document.createElement('div');
		document.body.appendChild(host);
		loadProject(makeDoc({ id: 'p4' }), { userPath: '/user/p4.rezeru', workingCopyPath: '/data/projects/p4.rezeru' });
		const app = mount(mod.default as never, { target: host });
		try {
			flushSync();
			expect(host.querySelector('[data-testid="audio-tab"]')).not.toBeNull();
			expect(host.textContent).toContain('Chargez une vidéo dans le projet pour faire apparaître sa piste audio ici.');
		} finally {
			unmount(app);
			host.remove();
		}
	});
});

describe('the editor preview', () => {
	it('shows the picture under the transport bar, and Escape gives it back to the picture pane', async () => {
		const { editorMode } = await import('../state/project');
		const { sharedVideoElement } = await import('../playback/sharedVideoStores');
		const doc = makeDoc({ id: 'p5' });
		loadProject(doc, { userPath: '/user/p5.rezeru', workingCopyPath: '/data/projects/p5.rezeru' });
		const host = document.createElement('div');
		document.body.appendChild(host);
		const app = mount(EditorPage, { target: host, props: { id: 'p5', view: 'edit' } });
		try {
			await vi.waitFor(() => expect(get(sharedVideoElement)).not.toBeNull(), eventually);
			await vi.waitFor(() => expect(host.querySelector('[data-testid="editor-preview"]')).not.toBeNull(), eventually);
			expect(host.querySelector('[data-testid="transport"]')).toBeNull();
			editorMode.set('preview');
			flushSync();
			const raw = () => host.querySelector('video.shared-video');
			await vi.waitFor(() => expect(raw()?.closest('[data-testid="editor-preview"]')).not.toBeNull(), eventually);
			expect(host.querySelector('[data-testid="editor-preview"] [data-testid="transport"]')).not.toBeNull();
			window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
			await vi.waitFor(() => expect(get(editorMode)).toBe('edit'), eventually);
			flushSync();
			expect(host.querySelector('[data-testid="transport"]')).toBeNull();
			await vi.waitFor(() => expect(raw()?.closest('[data-testid="editor-video"]')).not.toBeNull(), eventually);
		} finally {
			editorMode.set('edit');
			unmount(app);
			host.remove();
		}
	});
});

describe('the main window and the store', () => {
	it("fills the main window's places for the dialogs of playback, the preferences and the archive", async () => {
		const { lazySlots } = await import('../shell/lazySlots');
		const loads = new Map(lazySlots().map((slot) => [slot.name, slot.load]));
		for (const name of ['shot-detection-toast', 'audio-device-lost-dialog', 'proxy-toast', 'preferences-dialog', 'about-dialog', 'project-archive-overlay'] as const) {
			expect(loads.get(name), name).toBeTypeOf('function');
		}
		expect((await loads.get('about-dialog')!()).default).toBe((await import('../preferences/components/AboutHost.svelte')).default);
	});

	it('cuts a text where the band draws it: a wide letter counts for more than a narrow one', async () => {
		const { createCanvasMeasurer, testing: metricsTesting } = await import('../band/metrics');
		const { ports } = await import('../state/ports');
		metricsTesting.setTextMeasurer({ measure: (text) => ({ advance: [...text].reduce((w, c) => w + (c === 'W' ? 3 : 1), 0), left: 0, right: 0, ascent: 0, descent: 0 }) });
		try {
			const style = { italic: false, bold: false, fontSize: 64, fontFamily: 'Marianne' };
			// 16 units wide: half-way falls after the first wide letter, not after four characters of eight.
			expect(ports.textMeasure.indexAtFraction('iiiiWWWW', style, 0.5)).toBe(5);
		} finally {
			metricsTesting.setTextMeasurer(createCanvasMeasurer());
		}
	});
});

describe('what the wiring must fill', () => {
	it('leaves no member of the store or the cloud client to its stand-in', async () => {
		const { unwiredMembers } = await import('../unwired');
		const { ports } = await import('../state/ports');
		const { cloudPorts } = await import('../cloud/ports');
		expect([...unwiredMembers(ports), ...unwiredMembers(cloudPorts)]).toEqual([]);
	});
});

describe('the audio jobs', () => {
	it('reach the centre cut, the export state and the saves through what the wiring filled', () => {
		expect(separationLaunchPorts.centerCutEligibility({ channels: 6, channelLayout: '5.1' })).toBe('eligible');
		expect(separationLaunchPorts.runCenterCut).toBe(runCenterCut);
		expect([separationLaunchPorts.exportBusy, audioJobPorts.exportBusy]).toEqual([isVideoExportRunning, isExportBusy]);
	});
});

describe('every port the app must fill', () => {
	it('is filled once the window has wired its modules as the root layout does', async () => {
		const { connectClientServices } = await import('./clientServices');
		const { connectExportSettings } = await import('./exportSettingsWiring');
		const { connectMainWindow } = await import('./mainWindow');
		const { unwiredMembers } = await import('../unwired');
		const { editorPorts } = await import('../editor/ports');
		const { shellPorts } = await import('../shell/ports');
		const { bandPorts } = await import('../band/ports');
		const ports = { editorPorts, shellPorts, bandPorts };
		// Before the wiring the check sees the places left to fill.
		expect(unwiredMembers(ports)).toContain('shellPorts.vault.startBrowserSignIn');
		connectClientServices();
		connectExportSettings();
		connectModules();
		connectMainWindow();
		expect(unwiredMembers(ports)).toEqual([]);
	});
});

describe('the exports', () => {
	it("reach the cloud client for a project's media and its presentation link: no member left at its default", async () => {
		const { testing: sourceTesting } = await import('../export/job/exportSource');
		const { testing: linkTesting } = await import('../export/job/presentationLink');
		expect({ source: sourceTesting.unfilled(), link: linkTesting.unfilled() }).toEqual({ source: [], link: [] });
	});
});
