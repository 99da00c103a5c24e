import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { MemoryFs } from '../testing/memoryFs';
import {
	activeAudioEngine,
	addCustomStatus,
	appPreferences,
	deleteCustomStatus,
	exportPreferences,
	importPreferences,
	loadPreferences,
	onboardingState,
	preferencesLoaded,
	testing as preferencesTesting,
	setPreference,
	snapUiScale,
	uiScale
} from './preferences';

const DATA = '/data/app.velmaris';
const FILE = `${DATA}/settings/preferences.json`;
let fs: MemoryFs;
let tracked: string[];
let clearStatus: ReturnType<typeof vi.fn>;

function setup(os = 'linux') {
	fs = new MemoryFs([`${DATA}/settings`]);
	tracked = [];
	clearStatus = vi.fn(async () => 2);
	preferencesTesting.setDeps({
		fs,
		appDataDir: async () => DATA,
		osType: async () => os,
		applyHistorySize: () => {},
		track: (name) => tracked.push(name),
		clearStatus
	});
}

const stored = () => JSON.parse(fs.text(FILE) ?? 'null');
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
	preferencesTesting.reset();
	setup();
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('loading', () => {
	it('uses fresh defaults without writing when the file is missing, and full onboarding', async () => {
		await loadPreferences();
		expect(get(preferencesLoaded)).toBe(true);
		expect(get(appPreferences).snapSourcesInitialised).toBe(true);
		expect(get(onboardingState).mode).toBe('full');
		expect(fs.calls.some((c) => c.op === 'writeText')).toBe(false);
	});

	it('treats a file without keyboardShortcuts as malformed', async () => {
		fs.put(FILE, '{}');
		await loadPreferences();
		expect(get(onboardingState).mode).toBe('full');
		expect(console.warn).toHaveBeenCalledWith('[app-preferences-store] preferences.json malformed, using defaults');
		expect(fs.text(FILE)).toBe('{}');
	});

	it('migrates an earlier file: snap sources on, presence reset, written back at once', async () => {
		fs.put(
			FILE,
			JSON.stringify({
				keyboardShortcuts: {},
				snapToCues: false,
				snapToFrames: false,
				discordRichPresence: { enabled: false },
				onboardingCompletedVersion: 1,
				audioOutput: { host: 'wasapi', deviceKey: 'x', channels: [3, 4] },
				customStatuses: [{ key: 'doublage', label: 'X' }, { key: 'all', label: 'Y' }, { key: 'u-a', label: ' A ' }]
			})
		);
		await loadPreferences();
		await settle();
		const p = get(appPreferences);
		expect([p.snapToCues, p.snapToBookmarks, p.snapToFrames, p.snapSourcesInitialised]).toEqual([true, true, true, true]);
		expect(p.discordRichPresence.enabled).toBe(true);
		expect(p.audioOutput).toEqual({ host: 'alsa', deviceKey: null, channels: [0, 1], sampleRate: null, buffer: { kind: 'default' } });
		expect(p.customStatuses).toEqual([{ key: 'u-a', label: 'A', color: '#8b93a7', order: 100 }]);
		expect(get(onboardingState).mode).toBe('none');
		expect(stored().snapSourcesInitialised).toBe(true);
		expect(Object.keys(stored())[0]).toBe('keyboardShortcuts');
	});

	it('fixes the audio engine for the run', async () => {
		fs.put(FILE, JSON.stringify({ keyboardShortcuts: {}, snapSourcesInitialised: true, discordDefaultsMigrated: true }));
		await loadPreferences();
		await setPreference.audioEngine('native');
		expect(get(appPreferences).audioEngine).toBe('native');
		expect(get(activeAudioEngine)).toEqual({ active: 'standard', ready: true });
	});
});

describe('setters', () => {
	beforeEach(async () => {
		await loadPreferences();
	});

	it.each([
		['backupRotationCount', 0, 1],
		['backupRotationCount', 12.7, 10],
		['userAutoSaveIntervalMs', 10, 60_000],
		['editorPlayheadPosition', 49.5, 50],
		['undoHistorySize', -4, 1]
	] as const)('%s(%s) stores %s', async (key, value, expected) => {
		await (setPreference[key] as (v: number) => Promise<void>)(value);
		expect(get(appPreferences)[key]).toBe(expected);
		expect(stored()[key]).toBe(expected);
	});

	it('cleans speed presets and leaves the key when nothing is left', async () => {
		await setPreference.playbackSpeedPresets([0, 5, 1.234, 1.23]);
		expect(get(appPreferences).playbackSpeedPresets).toEqual([1.23]);
		await setPreference.playbackSpeedPresets([0, 5]);
		expect(get(appPreferences).playbackSpeedPresets).toEqual([1.23]);
	});

	it('snaps the interface scale to the nearest step, earlier on a tie', async () => {
		expect(snapUiScale(1.175)).toBe(1.1);
		expect(snapUiScale('big')).toBe(1);
		await setPreference.uiScale(1.4);
		expect(get(uiScale)).toBe(1.5);
	});

	it('turning snapping on with every source off turns the sources on', async () => {
		await setPreference.snapToCues(false);
		await setPreference.snapToBookmarks(false);
		await setPreference.snapToFrames(false);
		await setPreference.snapEnabled(false);
		expect(get(appPreferences).snapToCues).toBe(false);
		await setPreference.snapEnabled(true);
		const p = get(appPreferences);
		expect([p.snapEnabled, p.snapToCues, p.snapToBookmarks, p.snapToFrames]).toEqual([true, true, true, true]);
	});

	it('ten setters during one slow write give exactly two writes, the last with the last value', async () => {
		let release!: () => void;
		const gate = new Promise<void>((r) => (release = r));
		let first = true;
		fs.hook = async (op) => {
			if (op === 'writeText' && first) {
				first = false;
				await gate;
			}
		};
		const saves = [];
		for (let i = 1; i <= 10; i++) saves.push(setPreference.defaultVolume(i * 10));
		release();
		await Promise.all(saves);
		const writes = fs.calls.filter((c) => c.op === 'writeText');
		expect(writes).toHaveLength(2);
		expect(writes.every((c) => c.path.endsWith('preferences.json.tmp'))).toBe(true);
		expect(stored().defaultVolume).toBe(100);
		expect(fs.text(`${DATA}/settings/preferences.json.tmp`)).toBeUndefined();
	});

	it('a failed write is logged and the next change writes the whole record', async () => {
		fs.hook = (op) => {
			if (op === 'rename') throw 'disk full';
		};
		await setPreference.preRollSec(4);
		expect(console.error).toHaveBeenCalledWith('[app-preferences-store] Failed to save preferences:', 'disk full');
		fs.hook = null;
		await setPreference.postRollSec(1);
		expect(stored()).toMatchObject({ preRollSec: 4, postRollSec: 1 });
	});
});

describe('statuses in the preferences', () => {
	beforeEach(async () => {
		await loadPreferences();
	});

	it('deleting the custom status of the filter resets the filter and clears it from the projects', async () => {
		const key = await addCustomStatus('Été à doubler !', '#fff');
		expect(key).toBe('u-ete-a-doubler');
		expect(await addCustomStatus('Été à doubler !', '#fff')).toBe('u-ete-a-doubler-2');
		await setPreference.homeStatusFilter(key!);
		await deleteCustomStatus(key!);
		expect(get(appPreferences).homeStatusFilter).toBe('all');
		expect(clearStatus).toHaveBeenCalledWith('u-ete-a-doubler');
	});
});

describe('export and import', () => {
	it('never exports machine keys and keeps the machine values on import', async () => {
		fs.put(
			FILE,
			JSON.stringify({
				keyboardShortcuts: {},
				snapSourcesInitialised: true,
				discordDefaultsMigrated: true,
				audioEngine: 'native',
				analyticsConsent: { cguVersion: '1.0', syncedAt: null, localGranted: true, decidedAt: null }
			})
		);
		await loadPreferences();
		fs.addDir('/home/u');
		preferencesTesting.setDeps({ saveDialog: async () => '/home/u/p.json', openDialog: async () => '/home/u/p.json' });
		expect(await exportPreferences()).toBe(true);
		const exported = JSON.parse(fs.text('/home/u/p.json')!);
		for (const k of ['audioOutput', 'audioEngine', 'analyticsConsent', 'onboardingStartedFull']) expect(k in exported).toBe(false);

		fs.put(
			'/home/u/p.json',
			JSON.stringify({ ...exported, backupRotationCount: 0, audioEngine: 'standard', theme: 'pink', dismissedDialogs: { a: true, b: 1 } })
		);
		expect(await importPreferences()).toBe(true);
		const p = get(appPreferences);
		expect(p.audioEngine).toBe('native');
		expect(p.analyticsConsent.localGranted).toBe(true);
		expect(p.backupRotationCount).toBe(3);
		expect(p.theme).toBe('dark');
		expect(p.dismissedDialogs).toEqual({ a: true });
		expect(tracked).toEqual(['ui.preferences_exported', 'ui.preferences_imported']);
	});

	it('refuses a file that is not an object and changes nothing', async () => {
		await loadPreferences();
		fs.put('/x.json', '[1]');
		preferencesTesting.setDeps({ openDialog: async () => '/x.json' });
		const before = get(appPreferences);
		await expect(importPreferences()).rejects.toThrow('Fichier de préférences invalide');
		expect(get(appPreferences)).toBe(before);
	});
});
