// The dubbing workspace as the editor page mounts it: the switch's entry, its command bar, the
// native player's dubbing flag while it is shown, and the page's keys reaching its actions.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get, writable } from 'svelte/store';
import EditorPage from '../editor/components/EditorPage.svelte';
import { makeDoc, phrase, role } from '../document/fixtures/builders';
import type { ProjectDocument, Take } from '../document/types';
import { loadProject, playheadTime } from '../state/projectStore';
import { appPreferences, defaultPreferences } from '../state/preferences';
import { setUpHarness, tearDownHarness } from '../editor/testHarness';
import { clearCommandBarItems, registerCommandBarItem, registerEditorSlot } from '../editor/slots';
import BarItemProbe from '../editor/testing/BarItemProbe.svelte';
import { nativePlayerState } from '../playback/sharedVideoStores';
import { publishFakeSharedVideo, unpublishSharedVideo } from '../playback/testing/fakeSharedVideo';
import { initialDubbingState, testing as engineTesting, type DubbingEngine, type DubbingStateView } from '../dubbing/workspace/engine';
import { connectDubbingWorkspace } from './dubbingWorkspaceWiring';

let app: Record<string, unknown> | null = null;

function fakeEngine(calls: string[]) {
	const state = writable<DubbingStateView>(initialDubbingState());
	const engine: DubbingEngine = {
		state,
		patch: (p) => state.update((s) => ({ ...s, ...p })),
		recordPhraseTake: async (p) => {
			calls.push(`record ${p.id}`);
			state.update((s) => ({ ...s, isRecording: true, recordingPhraseId: p.id }));
		},
		startContinuousTake: async (p) => void calls.push(`continuous ${p.id}`),
		stopContinuousTake: async () => void calls.push('stop'),
		cancelTake: () => {
			calls.push('cancel');
			state.update((s) => ({ ...s, isRecording: false, recordingPhraseId: null }));
		},
		retryPendingTakes: async () => {},
		goToPhrase: (i) => {
			calls.push(`go ${i}`);
			state.update((s) => ({ ...s, cursorIndex: i, navNonce: s.navNonce + 1 }));
		},
		toggleTakeMuted: () => {},
		takeCache: { revision: 0 },
		ensureTakeDecoded: () => {},
		reloadTake: () => {},
		takeBuffer: () => null,
		takePeaks: () => null,
		takeDecodeFailed: () => false,
		forgetTake: () => {},
		takeFileExists: async () => true,
		audioContext: async () => null,
		createLevelMeter: () => ({ start: async () => {}, stop: () => {}, level: -Infinity, deviceSampleRate: null }),
		listInputDevices: async () => []
	};
	return { engine, state };
}

const take = (id: string, phraseId: string): Take => ({
	id,
	phraseId,
	roleId: 'r1',
	filePath: `/rec/${id}.wav`,
	anchorTime: 1,
	offset: 0,
	duration: 2,
	gain: 1,
	recordedAt: '2026-01-01T00:00:00Z',
	source: 'adr'
});

function render(view: string, shape: (doc: ProjectDocument) => ProjectDocument = (d) => d): HTMLElement {
	const doc: ProjectDocument = shape({
		...makeDoc({
			id: 'p1',
			roles: [role({ id: 'r1', name: 'Jean', sortOrder: 0 })],
			phrases: [phrase({ id: 'a', roleId: 'r1', startTime: 1, endTime: 3, text: 'Bonjour' }), phrase({ id: 'b', roleId: 'r1', startTime: 5, endTime: 7, text: 'Au revoir' })]
		}),
		dubbing: { takes: [take('t1', 'a')], selectedTakeByPhrase: { a: 't1' }, latencyOffset: 0, mixBase: 'vo' }
	});
	loadProject(doc, { userPath: '/user/p1.rezeru', workingCopyPath: '/data/projects/p1.rezeru' });
	const host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(EditorPage, { target: host, props: { id: 'p1', view } });
	flushSync();
	return host;
}

const key = (code: string, key = code) => window.dispatchEvent(new KeyboardEvent('keydown', { code, key, bubbles: true, cancelable: true }));

async function shown(host: HTMLElement): Promise<HTMLElement> {
	await vi.waitFor(() => expect(host.querySelector('[data-testid="dubbing-workspace"]')).not.toBeNull(), { timeout: 5000 });
	return host.querySelector('[data-testid="dubbing-workspace"]') as HTMLElement;
}

// The workspace's module is loaded once before the page asks for it, so its first mount does not
// wait for the transform.
beforeAll(async () => {
	await import('../dubbing/workspace/DubbingWorkspace.svelte');
}, 120_000);

beforeEach(() => {
	setUpHarness();
	connectDubbingWorkspace();
	for (const level of ['error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	clearCommandBarItems();
	document.body.innerHTML = '';
	engineTesting.reset();
	tearDownHarness();
	unpublishSharedVideo();
	appPreferences.set(defaultPreferences());
	vi.restoreAllMocks();
});

describe('dubbing workspace on the editor page', () => {
	it('the switch offers "Doublage", whose view shows the workspace with the switch and the inbox in its bar', async () => {
		const edit = render('edit');
		(edit.querySelector('.mode-trigger') as HTMLButtonElement).click();
		flushSync();
		expect((edit.querySelector('[data-workspace="dubbing"]') as HTMLButtonElement).disabled).toBe(false);
		unmount(app!);
		document.body.innerHTML = '';
		registerCommandBarItem('cb-right', 'inbox', async () => ({
			default: ((anchor: unknown, props: Record<string, unknown>) => (BarItemProbe as unknown as (a: unknown, p: unknown) => unknown)(anchor, { ...props, name: 'inbox' })) as never
		}));
		const host = render('dubbing');
		const ws = await shown(host);
		expect(host.querySelector('[data-testid="workspace-placeholder"]')).toBeNull();
		await vi.waitFor(() => expect(ws.querySelector('.command-bar [data-bar-item="inbox"]')).not.toBeNull());
		expect(ws.querySelector('.command-bar .mode-trigger')?.textContent).toContain('Doublage');
		expect(ws.querySelector('[data-testid="dubbing-role"]')?.textContent).toContain('Jean');
	});

	it('sets the native player dubbing flag while shown and clears it when the workspace goes', async () => {
		expect(get(nativePlayerState).dubbing).toBe(false);
		const host = render('dubbing');
		await shown(host);
		await vi.waitFor(() => expect(get(nativePlayerState).dubbing).toBe(true));
		unmount(app!);
		app = null;
		expect(get(nativePlayerState).dubbing).toBe(false);
	});

	it('the page keys reach the workspace: Space plays and pauses the result, R records, Escape cancels only a running take', async () => {
		const calls: string[] = [];
		const { state } = (() => {
			const f = fakeEngine(calls);
			engineTesting.useEngine(f.engine);
			return f;
		})();
		const video = publishFakeSharedVideo({ paused: true });
		const host = render('dubbing');
		await shown(host);
		key('Escape');
		await Promise.resolve();
		expect(calls).toEqual([]);
		key('Space', ' ');
		await vi.waitFor(() => expect(video.paused).toBe(false));
		key('Space', ' ');
		await vi.waitFor(() => expect(video.paused).toBe(true));
		key('KeyR', 'r');
		await vi.waitFor(() => expect(get(state).isRecording).toBe(true));
		expect(calls).toEqual(['record a']);
		key('Escape');
		await vi.waitFor(() => expect(calls).toEqual(['record a', 'cancel']));
	});

	// A take that fails while starting ends the recording and sets the error at once: the user
	// must see why, not the list of takes it did not add to.
	it('a take ended by a failure opens "Micro" with the failure, a take that ends well "Prises"', async () => {
		const { state } = (() => {
			const f = fakeEngine([]);
			engineTesting.useEngine(f.engine);
			return f;
		})();
		publishFakeSharedVideo({ paused: true });
		const ws = await shown(render('dubbing'));
		const selected = () => ws.querySelector('[role="tab"][aria-selected="true"]')?.textContent?.trim();
		for (const [end, tab] of [[{ micError: "La vidéo n'a pas démarré." }, 'Micro'], [{ micError: null }, 'Prises']] as const) {
			state.update((s) => ({ ...s, isRecording: true }));
			flushSync();
			state.update((s) => ({ ...s, ...end, isRecording: false }));
			flushSync();
			expect(selected()).toBe(tab);
		}
	});

	it('ignores its keys while the shortcut editor captures one', async () => {
		const calls: string[] = [];
		engineTesting.useEngine(fakeEngine(calls).engine);
		const { capturingShortcut } = await import('../state/shortcuts');
		const host = render('dubbing');
		await shown(host);
		capturingShortcut.set(true);
		key('ArrowRight');
		capturingShortcut.set(false);
		key('ArrowRight');
		await vi.waitFor(() => expect(calls).toEqual(['go 1']));
	});

	it('the switch\'s "Aperçu" shows the picture alone, marks the preview and takes the keys away', async () => {
		const calls: string[] = [];
		const { engine, state } = fakeEngine(calls);
		engineTesting.useEngine(engine);
		publishFakeSharedVideo({ paused: true });
		const host = render('dubbing');
		const ws = await shown(host);
		(ws.querySelector('.mode-trigger') as HTMLButtonElement).click();
		flushSync();
		const preview = [...ws.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent?.trim().startsWith('Aperçu')) as HTMLElement;
		preview.click();
		flushSync();
		expect(ws.querySelector('[data-testid="dubbing-cinema"]')).not.toBeNull();
		expect(ws.querySelector('[data-testid="dubbing-takes-lane"]')).toBeNull();
		await vi.waitFor(() => expect(get(state).cinemaActive).toBe(true));
		expect(ws.querySelector('.mode-trigger')?.textContent).toContain('Doublage · Aperçu');
		// The picture's own transport keys stay; the workspace's actions do not run.
		key('ArrowRight');
		key('KeyR', 'r');
		await Promise.resolve();
		expect(calls).toEqual([]);
		expect(get(state).cursorIndex).toBe(0);
	});
});

describe('the queue and the picture of the workspace', () => {
	const film = { path: '/films/a.mp4', filename: 'a.mp4', duration: 60, fps: 25, dimensions: { width: 320, height: 240 } };
	const tabButton = (ws: HTMLElement, name: string) => [...ws.querySelectorAll('[role="tab"]')].find((b) => b.textContent?.trim() === name) as HTMLButtonElement;
	const row = (ws: HTMLElement, text: string) =>
		[...ws.querySelectorAll('[data-testid="dubbing-queue"] button')].find((b) => b.textContent?.includes(text)) as HTMLButtonElement;
	const transportButton = (ws: HTMLElement, label: string) => [...ws.querySelectorAll('.transport button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;

	it('a row clicked becomes the current phrase, the playhead goes to its pre-roll, and "Enregistrer" records that phrase', async () => {
		appPreferences.update((p) => ({ ...p, preRollSec: 1 }));
		const calls: string[] = [];
		engineTesting.useEngine(fakeEngine(calls).engine);
		publishFakeSharedVideo({ paused: true });
		const ws = await shown(render('dubbing'));
		row(ws, 'Au revoir').click();
		flushSync();
		expect(ws.querySelector('[data-testid="dubbing-queue"] [aria-current="true"]')?.textContent).toContain('Au revoir');
		await vi.waitFor(() => expect(get(playheadTime)).toBe(4));
		transportButton(ws, 'Enregistrer').click();
		await vi.waitFor(() => expect(calls).toEqual(['go 1', 'record b']));
		tabButton(ws, 'Prises').click();
		flushSync();
		expect(ws.querySelector('[data-testid="dubbing-takes"]')?.textContent).toContain('Réplique 2/2');
	});

	it('shows every timecode at the project\'s start timecode, as the player bar does', async () => {
		engineTesting.useEngine(fakeEngine([]).engine);
		publishFakeSharedVideo({ paused: true });
		const ws = await shown(
			render('dubbing', (d) => ({
				...d,
				timeline: { ...d.timeline, startTimecodeOffset: 36000 },
				video: { ...d.video, source: film },
				// A take whose phrase is gone, listed with its timecode.
				dubbing: { ...d.dubbing!, takes: [...d.dubbing!.takes, { ...take('t9', 'gone'), anchorTime: 20 }] }
			}))
		);
		playheadTime.set(2.56);
		flushSync();
		expect(ws.querySelector('[data-testid="dubbing-timecode"]')?.textContent).toBe('10:00:02:14');
		expect(ws.querySelector('[data-testid="video-panel"] .time')?.textContent).toMatch(/^10:00:02:14 \//);
		tabButton(ws, 'Prises').click();
		flushSync();
		const takes = ws.querySelector('[data-testid="dubbing-takes"]')?.textContent ?? '';
		expect(takes).toContain('10:00:01:00 → 10:00:03:00');
		expect(takes).toContain('10:00:20:00 · 2,0 s');
	});

	// The page's one video element goes where the workspace shows the picture, as the editor's
	// picture pane holds it in the edit workspace.
	it("the film's element sits in the workspace's picture place, inline and in the preview", async () => {
		engineTesting.useEngine(fakeEngine([]).engine);
		registerEditorSlot('video-host', () => import('./components/EditorVideoHost.svelte'));
		const host = render('dubbing', (d) => ({ ...d, video: { ...d.video, source: film } }));
		const ws = await shown(host);
		const element = () => host.querySelector('video.shared-video');
		// The video host's module loads on demand: through Vite's transform, seconds on a loaded machine.
		await vi.waitFor(() => expect(element()).not.toBeNull(), { timeout: 20_000 });
		await vi.waitFor(() => expect(ws.querySelector('.picture [data-testid="video-panel"] .slot')?.contains(element())).toBe(true));
		(ws.querySelector('.mode-trigger') as HTMLButtonElement).click();
		flushSync();
		([...ws.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent?.trim().startsWith('Aperçu')) as HTMLElement).click();
		flushSync();
		await vi.waitFor(() => expect(ws.querySelector('[data-testid="dubbing-cinema"] [data-testid="video-panel"] .slot')?.contains(element())).toBe(true));
	});
});
