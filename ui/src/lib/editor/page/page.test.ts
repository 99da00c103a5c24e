import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { PaneSizer, sidePanelPercent, type PaneMeasures } from './paneSizing';
import { createPanelStore, PANELS_STORAGE_KEY, readPanelVisibility } from './panels';
import { switchModel, workspaceToRemember, type SwitchInput } from './workspaceSwitch';
import { CloseProtocol, type CloseDeps } from './closeProtocol';
import { gestureLeavesSession, gestureStopsFollowing, ProxySuggestionSampler, ReloadLimiter } from './playbackRules';
import { relinkMissingVideo } from './videoRelink';
import { registerProject, setUpHarness, tearDownHarness, type Harness } from '../testHarness';
import { requestOpenProject } from '../projectLoading';
import { discardProjectChanges } from '../saves';
import { currentProject, isDirty } from '../../state/project';
import { addBookmark } from '../../state/bookmarkOps';
import { EditorController } from './editorController';
import { editorMedia } from '../../playback/editorMedia';
import { openSignPickerSignal } from '../../timeline/signPicker';

describe('pane sizing', () => {
	it.each([
		[1_120, 40],
		[3_000, 12],
		[320, null]
	])('a top row %d px wide opens the side panel at %s %%', (width, pct) => {
		expect(sidePanelPercent(width)).toBe(pct);
	});

	const measures = (over: Partial<PaneMeasures> & { lanes: number }): PaneMeasures => ({
		toolbarHeight: 40,
		groupHeight: 1000,
		contentHeight: 300,
		uiScale: 1,
		resolutionScale: 1,
		sizing: { laneCount: over.lanes, chromeHeight: 60, autoFit: true },
		...over
	});

	it('with auto-fit, going from 4 to 6 lanes with the pane at 50 % and 10 % of chrome gives 70 %', () => {
		let size = 50;
		const pane = { size: () => size, resize: (p: number) => void (size = p) };
		const sizer = new PaneSizer();
		sizer.initialise(measures({ lanes: 4 }), pane);
		size = 50;
		sizer.userResized(50);
		sizer.tracksChanged();
		sizer.measured(measures({ lanes: 6 }), pane);
		expect(size).toBeCloseTo(70, 6);
		expect(sizer.remembered).toBeCloseTo(70, 6);
	});

	it('leaving preview puts the size the user gave back, and resizes during the restore are not remembered', () => {
		let size = 0;
		const pane = { size: () => size, resize: (p: number) => void (size = p) };
		const sizer = new PaneSizer();
		sizer.initialise(measures({ lanes: 2 }), pane);
		sizer.userResized(33);
		sizer.leavingPreview();
		sizer.userResized(80);
		expect(sizer.restore(pane)).toBe(true);
		expect(size).toBe(33);
	});
});

describe('panel visibility', () => {
	it.each([
		['nothing stored', null, { sidePanel: true, video: true, inspector: true, timeline: true }],
		['garbage', '{nope', { sidePanel: true, video: true, inspector: true, timeline: true }],
		['all hidden', '{"sidePanel":false,"video":false,"inspector":false,"timeline":false}', { sidePanel: true, video: true, inspector: true, timeline: true }],
		['a non-boolean keeps its default', '{"video":"no","inspector":false}', { sidePanel: true, video: true, inspector: false, timeline: true }]
	])('%s', (_name, text, expected) => {
		expect(readPanelVisibility(text)).toEqual(expected);
	});

	it('the last visible panel cannot be hidden; changes are stored', () => {
		localStorage.setItem(PANELS_STORAGE_KEY, '{"sidePanel":false,"video":false,"inspector":false,"timeline":true}');
		const panels = createPanelStore(localStorage);
		panels.setVisible('timeline', false);
		expect(get(panels).timeline).toBe(true);
		panels.setVisible('video', true);
		panels.setVisible('timeline', false);
		expect(JSON.parse(localStorage.getItem(PANELS_STORAGE_KEY)!)).toEqual({ sidePanel: false, video: true, inspector: false, timeline: false });
	});
});

describe('workspace switch', () => {
	const input = (over: Partial<SwitchInput> = {}): SwitchInput => ({
		workspace: 'br',
		isPreview: false,
		adaptationActive: false,
		adaptationSupported: false,
		previewAvailable: true,
		kind: 'full',
		present: (w) => w === 'br',
		...over
	});

	it.each([
		['band, editing', {}, 'Édition', ['Édition', 'Aperçu']],
		['band, preview', { isPreview: true }, 'Aperçu', ['Édition', 'Aperçu']],
		['band, adaptation', { adaptationActive: true, adaptationSupported: true }, 'Adaptation', ['Édition', 'Adaptation', 'Aperçu']],
		['dubbing, preview', { workspace: 'dubbing', isPreview: true }, 'Doublage · Aperçu', ['Édition', 'Aperçu']]
	] as const)('%s', (_name, over, trigger, modes) => {
		const m = switchModel(input(over as Partial<SwitchInput>));
		expect(m.trigger).toBe(trigger);
		expect(m.ariaLabel).toBe(`Mode de travail : ${trigger}`);
		expect(m.modes.map((x) => x.label)).toEqual(modes);
	});

	it('a dubbing kit reaches only the dubbing workspace, and a workspace not in this build is disabled', () => {
		const kit = switchModel(input({ kind: 'dubbing-kit', present: () => true }));
		expect(kit.workspaces.map((w) => [w.key, w.disabled])).toEqual([
			['dubbing', false],
			['mix', true]
		]);
		expect(kit.kitNote).toBe('Ce kit donne accès au Doublage uniquement.');
		const full = switchModel(input());
		expect(full.workspaces.find((w) => w.key === 'dubbing')).toMatchObject({ disabled: true, comingSoon: true });
		expect(switchModel(input({ previewAvailable: false })).previewNote).toBe('Aperçu disponible une fois le proxy généré.');
	});

	it.each([
		['a full project on edit writes br', { id: 'p1', view: 'edit' }, { id: 'p1', kind: 'full' }, null, 'br'],
		['the same pair again writes nothing', { id: 'p1', view: 'edit' }, { id: 'p1', kind: 'full' }, 'p1/edit', null],
		['a dubbing kit on edit never writes br', { id: 'k1', view: 'edit' }, { id: 'k1', kind: 'dubbing-kit' }, null, null],
		['no project open writes nothing', { id: 'p1', view: 'dubbing' }, { id: null, kind: 'full' }, null, null]
	] as const)('%s', (_name, route, open, last, expected) => {
		expect(workspaceToRemember(route, open as never, last)?.workspace ?? null).toBe(expected);
	});
});

describe('closing', () => {
	function protocol(over: Partial<CloseDeps> = {}) {
		const log: string[] = [];
		const state = { dirty: true };
		const deps: CloseDeps = {
			isDirty: () => state.dirty,
			isRealtime: () => false,
			autoSaves: () => false,
			commitPendingEdit: () => true,
			switchAllowed: async () => true,
			saveProject: async () => (log.push('save'), (state.dirty = false), true),
			saveProjectAutomatically: async () => void log.push('auto'),
			discardProjectChanges: async () => (log.push('discard'), void (state.dirty = false)),
			goHome: async () => void log.push('home'),
			requestWindowClose: async () => void log.push('close'),
			notice: (m) => void log.push(`notice ${m}`),
			...over
		};
		return { p: new CloseProtocol(deps), log, state };
	}

	it.each([
		['"Annuler" keeps the window', 'cancel', [], true],
		['"Ne pas sauvegarder" discards, then closes', 'discard', ['discard', 'close'], false],
		['"Sauvegarder" saves, then closes', 'save', ['save', 'close'], false]
	] as const)('window close of a dirty project: %s', async (_name, answer, log, dialogStays) => {
		const { p, log: got } = protocol();
		expect(await p.windowCloseRequested()).toBe(false);
		expect(get(p.unsavedDialogOpen)).toBe(true);
		if (answer === 'cancel') p.answerCancel();
		else if (answer === 'discard') await p.answerDiscard();
		else await p.answerSave();
		expect(got).toEqual(log);
		expect(get(p.unsavedDialogOpen)).toBe(false);
		expect(dialogStays).toBe(answer === 'cancel');
	});

	it('a cancelled file dialog of the save leaves the dialog and the window open', async () => {
		const { p, log } = protocol({ saveProject: async () => false });
		await p.windowCloseRequested();
		await p.answerSave();
		expect(get(p.unsavedDialogOpen)).toBe(true);
		expect(log).toEqual([]);
	});

	it.each([
		['a clean project, the module lets it go: home', false, true, ['asked', 'home'], false],
		['a clean project, the module holds it: stays', false, false, ['asked'], false],
		['a dirty project, the module holds it: no unsaved question', true, false, ['asked'], false],
		['a dirty project, the module lets it go: the unsaved question', true, true, ['asked'], true]
	] as const)('quitting asks the modules holding the project first: %s', async (_name, dirty, allowed, log, dialog) => {
		const { p, log: got, state } = protocol({ switchAllowed: async () => (got.push('asked'), allowed) });
		state.dirty = dirty;
		await p.quit();
		expect(got).toEqual(log);
		expect(get(p.unsavedDialogOpen)).toBe(dialog);
	});

	const leaves: [string, (p: CloseProtocol) => Promise<void>, string[]][] = [
		['quitting', (p) => p.quit(), ['auto', 'home']],
		['closing the window', async (p) => void (await p.windowCloseRequested()), ['auto']]
	];
	it.each(leaves)('%s a real-time session writes its state to the file, asking nothing, dirty or not', async (_name, leave, log) => {
		for (const dirty of [true, false]) {
			const { p, log: got, state } = protocol({ isRealtime: () => true });
			state.dirty = dirty;
			await leave(p);
			expect(got).toEqual(log);
			expect(get(p.unsavedDialogOpen)).toBe(false);
		}
		const failing = protocol({ isRealtime: () => true, saveProjectAutomatically: async () => Promise.reject(new Error('disque plein')) });
		vi.spyOn(console, 'error').mockImplementation(() => {});
		expect(await failing.p.windowCloseRequested()).toBe(false);
		expect(failing.log.some((l) => l.startsWith('notice Enregistrement impossible'))).toBe(true);
	});

	it('quitting with automatic saving keeps a project an edit made dirty during the save', async () => {
		const { p, log } = protocol({ autoSaves: () => true });
		await p.quit();
		expect(log).toEqual(['auto']);
		expect(get(p.unsavedDialogOpen)).toBe(false);
	});
});

describe('playback rules', () => {
	it('the proxy suggestion never shows before 15 s of playback', () => {
		const sampler = new ProxySuggestionSampler();
		const shown: number[] = [];
		for (let s = 0; s <= 30; s++) {
			if (sampler.tick({ playing: true, quality: { dropped: s * 10, total: s * 25 }, rate: 20, now: s * 1000 }, () => false)) shown.push(s);
		}
		expect(shown).toEqual([15]);
	});

	it('a pause restarts the warm-up', () => {
		const sampler = new ProxySuggestionSampler();
		const tick = (s: number, playing = true) =>
			sampler.tick({ playing, quality: { dropped: s * 10, total: s * 25 }, rate: 20, now: s * 1000 }, () => false);
		for (let s = 0; s < 10; s++) tick(s);
		tick(10, false);
		const shown = [];
		for (let s = 11; s <= 26; s++) if (tick(s)) shown.push(s);
		expect(shown).toEqual([26]);
	});

	it('a fourth stream reload within 60 s is refused; one after the first has aged out is honoured', () => {
		const limiter = new ReloadLimiter();
		expect([0, 10_000, 20_000, 30_000].map((t) => limiter.allow(t))).toEqual([true, true, true, false]);
		expect(limiter.allow(60_001)).toBe(true);
	});

	it.each([
		['play 500 ms after an applied seek stays', { kind: 'play', now: 10_500 }, false, false],
		['play 700 ms after leaves', { kind: 'play', now: 10_700 }, true, true],
		['a seek onto the applied target stays', { kind: 'seek', now: 11_000, time: 42.2 }, false, false],
		['a seek elsewhere leaves', { kind: 'seek', now: 11_000, time: 50 }, true, true],
		['a follower seeking on target 2 s later stops following', { kind: 'seek', now: 12_000, time: 42 }, false, true]
	] as const)('%s', (_name, gesture, leaves, stops) => {
		const applied = { at: 10_000, target: 42 };
		expect(gestureLeavesSession(gesture as never, applied)).toBe(leaves);
		expect(gestureStopsFollowing(gesture as never, applied)).toBe(stops);
	});
});

/** A fresh project-life harness for each test of the block, console warnings silenced. */
function harnessPerTest(): { h: Harness } {
	const ref = { h: null as unknown as Harness };
	beforeEach(() => {
		ref.h = setUpHarness();
		vi.spyOn(console, 'warn').mockImplementation(() => {});
	});
	afterEach(() => {
		tearDownHarness();
		vi.restoreAllMocks();
	});
	return ref;
}

describe('relinking a missing video', () => {
	const ref = harnessPerTest();

	it('writes only the video source into the user file, so unsaved edits can still be discarded', async () => {
		const { h } = ref;
		const { userPath } = registerProject(h);
		await requestOpenProject('p1');
		addBookmark({ timecode: 3, timecodeString: '00:00:03:00', label: 'pas enregistré' });
		// The video owner's load is another module's concern: here it only has to be asked.
		const choose = vi.spyOn(editorMedia, 'chooseVideo').mockResolvedValue();
		await relinkMissingVideo('/media/film.mp4');
		expect(choose).toHaveBeenCalledWith('/media/film.mp4');
		choose.mockRestore();
		const file = JSON.parse(h.fs.text(userPath)!);
		expect(file.video.source).toMatchObject({ path: '/media/film.mp4', filename: 'film.mp4', fps: 25 });
		expect(file.bookmarks).toEqual([]);
		expect(h.rows.get('p1')?.videoPath).toBe('/media/film.mp4');
		expect(get(isDirty)).toBe(true);
		await discardProjectChanges();
		expect(get(currentProject)?.bookmarks).toEqual([]);
		expect(get(currentProject)?.video.source?.path).toBe('/media/film.mp4');
	});
});

describe('saving from the editor', () => {
	const ref = harnessPerTest();
	beforeEach(() => void vi.spyOn(console, 'error').mockImplementation(() => {}));

	it.each([
		['save', (c: EditorController) => c.save()],
		['save as', (c: EditorController, h: Harness) => (h.dialogPaths.push('/user/autre.rezeru'), c.saveAs())]
	])('a failed %s shows the French notice with its cause and keeps the project modified', async (_name, run) => {
		const { h } = ref;
		registerProject(h);
		await requestOpenProject('p1');
		addBookmark({ timecode: 3, timecodeString: '00:00:03:00', label: 'à garder' });
		h.fs.hook = (op, path) => {
			if (op === 'writeText' && path.startsWith('/user/')) throw `failed to open file "${path}": Permission denied (os error 13)`;
		};
		await run(new EditorController(() => ({ id: 'p1', view: 'edit' })), h);
		const shown = h.notices.filter((n) => n.kind === 'error').map((n) => n.message);
		expect(shown).toHaveLength(1);
		expect(shown[0]).toMatch(/^Échec de l’enregistrement : Impossible d'enregistrer le projet.*Permission denied \(os error 13\)$/);
		expect(get(isDirty)).toBe(true);
	});
});

describe('signs menu key', () => {
	it('raises the counter the band toolbar\'s "Signes" menu opens on', async () => {
		const before = get(openSignPickerSignal);
		await new EditorController(() => ({ id: 'p1', view: 'edit' })).menu('openSignPicker');
		expect(get(openSignPickerSignal)).toBe(before + 1);
	});
});
