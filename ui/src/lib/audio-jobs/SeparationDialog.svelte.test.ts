// The separation dialog and panel as a user meets them: the track field, the centre-cut method and
// its reasons, the local choice once a model is listed, the requests sent; the panel's texts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { makeDoc } from '../document/fixtures/builders';
import type { AudioTrackInfo } from '../document/types';

vi.mock('../ipc', async (importOriginal) => ({
	...(await importOriginal<typeof import('../ipc')>()),
	invoke: vi.fn(async () => null),
	listen: vi.fn(async () => () => {})
}));
import { jobTrayState } from '../shell/jobSources';
import { loadProject } from '../state/project';
import { localCatalog, localDownloadBytes, localDownloadText } from './localSeparation';
import { SPEED_KEY } from './localEstimates';
import SeparationDialog from './SeparationDialog.svelte';
import SeparationProgressPanel from './SeparationProgressPanel.svelte';
import CenterCutPanel from './CenterCutPanel.svelte';
import { writable } from 'svelte/store';
import { separationLaunchPorts, testing as launchTesting, type CenterCutJobView, type LaunchRequest } from './separationLaunch';
import { separationProgress } from './separationProgress';
import { panelText, rateText, remainingText } from './separationTexts';

Element.prototype.animate = function () {
	return { currentTime: 0, cancel() {}, finish() {}, set onfinish(fn: () => void) { queueMicrotask(fn); } } as unknown as Animation;
};

const saved = { ...separationLaunchPorts };
let apps: ReturnType<typeof mount>[] = [];
const text = () => document.body.textContent ?? '';
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim().startsWith(label)) as HTMLButtonElement | undefined;
const testid = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;

function withTracks(tracks: AudioTrackInfo[], duration = 600): void {
	const doc = makeDoc({ id: 'proj' });
	doc.video.source = { path: '/films/ep1.mkv', filename: 'ep1.mkv', duration, fps: 25, dimensions: { width: 1, height: 1 } };
	doc.video.videoInfo = { audioTracks: tracks };
	doc.audio.sources = [{ id: 'src', kind: 'video-embedded', name: 'ep1.mkv', channels: 2, sampleRate: 48000, duration }];
	loadProject(doc);
}

function openDialog(props: Record<string, unknown> = {}): LaunchRequest[] {
	const sent: LaunchRequest[] = [];
	const target = document.createElement('div');
	document.body.appendChild(target);
	apps.push(mount(SeparationDialog, { target, props: { open: true, onConfirm: (r: LaunchRequest) => sent.push(r), ...props } }));
	flushSync();
	return sent;
}

beforeEach(() => {
	localStorage.clear();
	separationProgress.clear();
	jobTrayState.set({ expanded: true });
	localCatalog.set({ models: [], pipelines: [], runtimeStatus: null, status: 'ready', loaded: true });
	launchTesting.use({ centerCutEligibility: (t) => ((t?.channels ?? 0) >= 6 ? 'eligible' : 'ineligible') });
});

afterEach(() => {
	for (const a of apps) unmount(a);
	apps = [];
	document.body.innerHTML = '';
	launchTesting.use(saved);
});

describe('the separation dialog', () => {
	it('offers no track field for one stereo track, and says why the centre cut is off', () => {
		withTracks([{ audioIndex: 0, channels: 2, channelLayout: 'stereo' }]);
		const sent = openDialog();
		expect(testid('separation-track')).toBeNull();
		expect((testid('separation-center-cut') as HTMLButtonElement).disabled).toBe(true);
		expect(text()).toContain("Cette piste est en stéréo : les dialogues n'y sont pas isolés.");
		expect(text()).toContain('Toute source, traitée dans le cloud.');
		expect(text()).toContain('10 min');
		expect(text()).not.toContain('Sur cet ordinateur');
		button('Lancer')!.click();
		expect(sent).toEqual([{ method: 'ai', audioIndex: 0, mode: 'cloud' }]);
	});

	it('starts on the default track and sends a refined centre cut of a 5.1 track', () => {
		withTracks([
			{ audioIndex: 0, channels: 2, language: 'eng' },
			{ audioIndex: 1, channels: 6, channelLayout: '5.1', default: true, language: 'fra' }
		]);
		const sent = openDialog({ willReplace: true });
		expect((testid('separation-track') as HTMLSelectElement).value).toBe('1');
		expect(text()).toContain('Sans IA, instantané, fidèle au mixage du film. Piste en 5.1.');
		testid('separation-center-cut')!.click();
		flushSync();
		expect(text()).toContain('Canal central, sans IA');
		expect(text()).not.toContain('Cette source a déjà une piste extraite par IA.');
		(document.querySelector('input[type="checkbox"]') as HTMLInputElement).click();
		flushSync();
		expect(text()).toContain("L'IA traitera la piste centre coupée, pas la piste d'origine.");
		expect(text()).toContain('Cette source a déjà une piste extraite par IA.');
		button('Lancer')!.click();
		expect(sent).toEqual([{ method: 'center-cut', audioIndex: 1, refine: { mode: 'cloud' } }]);
	});

	it('offers this computer once a model is listed: "Rapide" the first model, "Qualité" the first pipeline', () => {
		withTracks([{ audioIndex: 0, channels: 2 }]);
		localCatalog.set({
			models: [{ id: 'm-fast', displayName: 'Rapide' }, { id: 'm-2', displayName: 'Autre' }],
			pipelines: [{ id: 'p-best', displayName: 'Qualité', modelIds: ['m-fast', 'm-2'] }],
			runtimeStatus: null,
			status: 'ready',
			loaded: true
		});
		localStorage.setItem(SPEED_KEY, 'quality');
		const sent = openDialog();
		testid('separation-local')!.click();
		flushSync();
		button('Lancer')!.click();
		button('Rapide')!.click();
		flushSync();
		button('Lancer')!.click();
		expect(sent).toEqual([
			{ method: 'ai', audioIndex: 0, mode: 'local', modelId: 'm-fast', pipelineId: 'p-best', speed: 'quality' },
			{ method: 'ai', audioIndex: 0, mode: 'local', modelId: 'm-fast', pipelineId: undefined, speed: 'fast' }
		]);
	});

	it('says how much a local run will download before "Lancer": the engine and the models not installed', () => {
		withTracks([{ audioIndex: 0, channels: 2 }]);
		localCatalog.set({
			models: [
				{ id: 'm-fast', displayName: 'Rapide', installed: false, ckptBytes: 300_000_000 },
				{ id: 'm-2', displayName: 'Autre', installed: true, ckptBytes: 500_000_000 },
				{ id: 'm-3', displayName: 'Troisième', installed: false, ckptBytes: 650_000_000 }
			],
			pipelines: [{ id: 'p-best', displayName: 'Qualité', modelIds: ['m-fast', 'm-2', 'm-3'] }],
			runtimeStatus: { installedVariant: null, neededVariant: 'cpu', neededBytes: 250_000_000 },
			status: 'ready',
			loaded: true
		});
		localStorage.setItem(SPEED_KEY, 'fast');
		openDialog();
		expect(testid('separation-download-size')).toBeNull(); // the cloud downloads nothing here
		testid('separation-local')!.click();
		flushSync();
		expect(testid('separation-download-size')?.textContent).toBe('Téléchargement avant le lancement : 550 Mo');
		button('Qualité')!.click();
		flushSync();
		expect(testid('separation-download-size')?.textContent).toBe('Téléchargement avant le lancement : 1,2 Go');
		expect(localDownloadText(0)).toBeNull();
		expect(localDownloadBytes({ models: [{ id: 'm', displayName: 'M', installed: true, ckptBytes: 9 }], runtimeStatus: { installedVariant: 'cpu', neededVariant: 'cpu', neededBytes: 0 } }, ['m'])).toBe(0);
	});

	it('cannot launch the cloud without a duration, nor while launching', () => {
		withTracks([{ audioIndex: 0, channels: 2 }], 0);
		openDialog();
		expect(button('Lancer')!.disabled).toBe(true);
		for (const a of apps) unmount(a);
		apps = [];
		document.body.innerHTML = '';
		withTracks([{ audioIndex: 0, channels: 2 }]);
		openDialog({ isLaunching: true });
		expect(text()).toContain('Lancement…');
		expect(button('Lancement…')!.disabled).toBe(true);
	});
});

describe('the separation panel', () => {
	function showPanel(onClose = vi.fn()) {
		const target = document.createElement('div');
		document.body.appendChild(target);
		apps.push(mount(SeparationProgressPanel, { target, props: { onClose } }));
		flushSync();
		return onClose;
	}

	it('shows the cloud step and asks before cancelling a running job', () => {
		separationProgress.setJob({ id: 'j', mode: 'cloud', projectId: 'p', sourceId: 's', status: 'separating', progress: 95 });
		const onClose = showPanel();
		expect(text()).toContain('Suppression des voix · Étape 4/6');
		expect(text()).toContain('Préparation des pistes');
		expect(text()).toContain('50 %');
		(document.querySelector('button[aria-label="Fermer"]') as HTMLButtonElement).click();
		flushSync();
		expect(text()).toContain('Annuler le job');
		button('Continuer')!.click();
		flushSync();
		expect(onClose).not.toHaveBeenCalled();
		expect(text()).not.toContain('Annuler le job');
	});

	it('closes by itself 4 s after the end', () => {
		vi.useFakeTimers();
		try {
			separationProgress.setJob({ id: 'j', mode: 'cloud', projectId: 'p', sourceId: 's', status: 'done', progress: 100 });
			const onClose = showPanel();
			expect(text()).toContain('Pistes musique & effets et voix isolée ajoutées à vos sources audio.');
			vi.advanceTimersByTime(3999);
			expect(onClose).not.toHaveBeenCalled();
			vi.advanceTimersByTime(1);
			expect(onClose).toHaveBeenCalled();
		} finally {
			vi.useRealTimers();
		}
	});
});

describe('the centre cut’s panel', () => {
	it('can only be minimised while it runs, clears itself 4 s after a success, and keeps a failure', () => {
		vi.useFakeTimers();
		try {
			const job = writable<CenterCutJobView | null>({ trackLabel: 'FR · 5.1', status: 'running', progress: 41.6, error: null });
			const clearCenterCutJob = vi.fn(() => job.set(null));
			launchTesting.use({ centerCutJob: job, clearCenterCutJob });
			const target = document.createElement('div');
			document.body.appendChild(target);
			apps.push(mount(CenterCutPanel, { target }));
			flushSync();
			expect(text()).toContain('Coupe du canal central · FR · 5.1');
			expect(text()).toContain('42 % · Remixage sans le canal central…');
			expect(document.querySelector('button[aria-label="Fermer"]')).toBeNull();
			job.set({ trackLabel: 'FR · 5.1', status: 'success', progress: 100, error: null });
			flushSync();
			expect(text()).toContain('Piste sans voix prête : elle est sélectionnée dans « Audio lu ».');
			vi.advanceTimersByTime(4000);
			expect(clearCenterCutJob).toHaveBeenCalledTimes(1);
			job.set({ trackLabel: 'FR · 5.1', status: 'error', progress: 10, error: null });
			flushSync();
			expect(text()).toContain('La coupe du canal central a échoué.');
			vi.advanceTimersByTime(10_000);
			expect(clearCenterCutJob).toHaveBeenCalledTimes(1);
		} finally {
			vi.useRealTimers();
		}
	});
});

describe('the panel’s texts', () => {
	it.each([
		[null, '-'],
		[42, '42 s'],
		[125, '2 min 05 s'],
		[120, '2 min'],
		[725, '12 min']
	])('remaining %s reads %s', (s, t) => expect(remainingText(s)).toBe(t));

	it.each([
		[0, '-'],
		[512, '512 o/s'],
		[45_400, '45 Ko/s'],
		[2_350_000, '2,4 Mo/s']
	])('a rate of %s reads %s', (r, t) => expect(rateText(r)).toBe(t));

	it('names a local job’s phase, its error and its cancel', () => {
		const base = { currentJob: null, uploadProgress: null, downloadProgress: {}, isLaunching: false, launchPhase: 'extracting' as const, extractionPercent: null, cloudTiming: null };
		const local = { id: 'j', mode: 'local' as const, projectId: 'p', sourceId: 's', progress: 40 };
		expect(panelText({ ...base, currentJob: { ...local, status: 'separating', phaseLabel: 'Inférence' } }, 0)).toEqual({ tone: 'progress', title: 'Suppression de voix', subtitle: 'Inférence', percent: 40 });
		expect(panelText({ ...base, currentJob: { ...local, status: 'failed' } }, 0)).toMatchObject({ tone: 'error', subtitle: 'Erreur', percent: null });
		expect(panelText({ ...base, currentJob: { ...local, status: 'pending' } }, 0).subtitle).toBe('Préparation…');
	});
});
