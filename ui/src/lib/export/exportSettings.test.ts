import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { MemoryFs } from '../testing/memoryFs';
import {
	adoptLegacyExportRange,
	bootstrapFromLegacyProject,
	clearProjectRange,
	exportAppearance,
	getProjectRange,
	globalExportSettings,
	includeAudio,
	loadExportSettings,
	lockExportAppearance,
	testing as exportSettingsTesting,
	resetProjectScopedExportOptions,
	resolveProjectRange,
	setProjectRange,
	unlockExportAppearance,
	updateAppearance,
	updateLastUsedOptions
} from './exportSettings';
import { normalizeRange } from './range';
import { migrateExportSettings } from './settingsModel';

const FILE = '/data/settings/export-settings.json';
let fs: MemoryFs;

beforeEach(() => {
	fs = new MemoryFs(['/data']);
	exportSettingsTesting.replaceServices({ fs, appDataDir: async () => '/data' });
	exportSettingsTesting.reset();
});
afterEach(() => vi.restoreAllMocks());

describe('migrateExportSettings', () => {
	it.each([
		// version, appearance in file, options in file, expected appearance subset
		[0, { previewLaneScale: 3, previewZoom: 4, previewShowTicks: true }, { videoFormat: '9:16' }, { previewLaneScale: 2, previewZoom: 2, previewShowTicks: false, previewVideoFormat: '9:16' }],
		[1, { previewLaneScale: 3 }, {}, { previewLaneScale: 2 }],
		[2, { previewLaneScale: 3, previewZoom: 4 }, {}, { previewLaneScale: 3, previewZoom: 2 }],
		[3, { previewZoom: 4 }, { videoFormat: '1:1' }, { previewZoom: 4, previewVideoFormat: '1:1' }],
		[3, { previewVideoFormat: '16:9' }, { videoFormat: '1:1' }, { previewVideoFormat: '16:9' }],
		[4, { previewPlayheadPosition: 60, previewPlayheadWidth: 9, previewVideoBgMode: 'solid' }, { videoFormat: '1:1' }, { previewPlayheadPosition: 25, previewPlayheadWidth: 4, previewVideoBgMode: 'blur', previewVideoFormat: '16:9' }],
		[5, { previewPlayheadPosition: 'center', previewShowCharacterNames: true }, {}, { previewPlayheadPosition: 50, previewShowTrackNames: true }],
		[5, { previewPlayheadPosition: 'start' }, {}, { previewPlayheadPosition: 17 }]
	])('version %i', (version, appearance, options, expected) => {
		const out = migrateExportSettings({ _appearanceVersion: version, appearance, lastUsed: { options } });
		expect(out.appearance).toMatchObject(expected);
		expect(out._appearanceVersion).toBe(5);
		expect(out.lastUsed.options).not.toHaveProperty('videoFormat');
		expect(out.appearance).not.toHaveProperty('previewShowCharacterNames');
	});

	it.each([
		[{ exportMode: 'inout' }, 'range'],
		[{ exportMode: 'chars', selectedLoopIds: ['a', 'b'] }, 'loops'],
		[{ exportMode: 'chars' }, 'whole'],
		[{ exportMode: 'loops', selectedLoopIds: [] }, 'loops'],
		[{}, 'whole']
	])('export mode of %j is %s', (options, mode) => {
		expect(migrateExportSettings({ _appearanceVersion: 5, lastUsed: { options } }).lastUsed.options.exportMode).toBe(mode);
	});

	it('drops old options, maps the role selection and repairs the category', () => {
		const out = migrateExportSettings({
			lastUsed: { type: 'rezeru', category: 'pdf', options: { exportByLoops: true, limitToInOut: true, selectedRoleIds: ['r'], videoFps: 30 } }
		});
		expect(out.lastUsed.category).toBe('image');
		expect(out.lastUsed.options).toMatchObject({ selectedTrackIds: [], videoFps: 30, videoEncoder: 'auto' });
		for (const k of ['exportByLoops', 'limitToInOut', 'selectedRoleIds']) expect(out.lastUsed.options).not.toHaveProperty(k);
		expect(migrateExportSettings({ lastUsed: { type: 'video', category: 'nope' } }).lastUsed.category).toBe('video');
		// The actors' documents are a category of the dialog: a restart keeps the choice.
		expect(migrateExportSettings({ lastUsed: { type: 'video', category: 'roles' } }).lastUsed.category).toBe('roles');
	});

	it('keeps only ranges of positive length', () => {
		const out = migrateExportSettings({
			rangesByProject: { a: { startSec: 1, endSec: 4 }, equal: { startSec: 2, endSec: 2 }, reversed: { startSec: 5, endSec: 1 }, text: { startSec: '1', endSec: 3 }, nul: null }
		});
		expect(out.rangesByProject).toEqual({ a: { startSec: 1, endSec: 4 } });
	});
});

describe('normalizeRange', () => {
	it.each([
		[{ startSec: 2, endSec: 8 }, 10, 25, undefined, [2, 8]],
		[{ startSec: 8, endSec: 2 }, 10, 25, undefined, [2, 8]],
		[{ startSec: -3, endSec: 50 }, 10, 25, undefined, [0, 10]],
		[{ startSec: NaN, endSec: Infinity }, 10, 25, undefined, [0, 10]],
		[{ startSec: 4, endSec: 4 }, 10, 25, undefined, [4, 4.04]],
		[{ startSec: 9.99, endSec: 10 }, 10, 25, 1, [9, 10]],
		[{ startSec: 3, endSec: 5 }, 0, 25, undefined, [0, 0]]
	])('%j in %d s at %d fps (min %s) gives %j', (range, d, fps, min, [start, end]) => {
		const out = normalizeRange(range, d, fps, min);
		expect(out.startSec).toBeCloseTo(start, 9);
		expect(out.endSec).toBeCloseTo(end, 9);
	});
});

describe('the settings file', () => {
	it('loads a migrated file without writing, and refuses what is not an object', async () => {
		fs.put(FILE, JSON.stringify({ _appearanceVersion: 5, lastUsed: { options: { exportMode: 'inout' } }, rangesByProject: { p: { startSec: 3, endSec: 3 } } }));
		await loadExportSettings();
		expect(get(globalExportSettings).lastUsed.options.exportMode).toBe('range');
		expect(getProjectRange('p')).toBeNull();

		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		for (const bad of ['[1,2]', '{"a":', '42']) {
			fs.put(FILE, bad);
			updateAppearance({ previewZoom: 3 });
			await exportSettingsTesting.settled();
			fs.put(FILE, bad);
			const writes = fs.calls.filter((c) => c.op === 'writeText').length;
			await loadExportSettings();
			expect(get(globalExportSettings).appearance.previewZoom).toBe(2);
			expect(fs.text(FILE)).toBe(bad);
			expect(fs.calls.filter((c) => c.op === 'writeText').length).toBe(writes);
		}
		expect(warn).toHaveBeenCalledWith('[export-settings-store] Settings file is not an object, using defaults.');
	});

	it('collapses a burst of appearance changes into two writes through the temporary sibling', async () => {
		for (let i = 0; i < 200; i++) updateAppearance({ previewTimelineOffset: i });
		await exportSettingsTesting.settled();
		const writes = fs.calls.filter((c) => c.op === 'writeText');
		expect(writes.map((c) => c.path)).toEqual([`${FILE}.tmp`]);
		expect(JSON.parse(fs.text(FILE)!).appearance.previewTimelineOffset).toBe(199);
		expect(fs.text(`${FILE}.tmp`)).toBeUndefined();
	});

	it('writes a range drag once, 300 ms after its last change', async () => {
		vi.useFakeTimers();
		try {
			for (let i = 1; i <= 20; i++) {
				expect(setProjectRange('p', { startSec: 0, endSec: i })).toBe(true);
				await vi.advanceTimersByTimeAsync(100);
			}
			expect(fs.calls.some((c) => c.op === 'writeText')).toBe(false);
			expect(getProjectRange('p')).toEqual({ startSec: 0, endSec: 20 });
			await vi.advanceTimersByTimeAsync(1000);
			expect(fs.calls.filter((c) => c.op === 'writeText').map((c) => c.path)).toEqual([`${FILE}.tmp`]);
			expect(JSON.parse(fs.text(FILE)!).rangesByProject).toEqual({ p: { startSec: 0, endSec: 20 } });
		} finally {
			vi.useRealTimers();
		}
		expect(setProjectRange('p', { startSec: 4, endSec: 4 })).toBe(false);
		expect(resolveProjectRange('p', 10)).toEqual({ startSec: 0, endSec: 10 });
		expect(resolveProjectRange('other', 12)).toEqual({ startSec: 0, endSec: 12 });
	});

	it('keeps a failed write from losing the state in memory', async () => {
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		fs.hook = (op) => {
			if (op === 'rename') throw new Error('disk full');
		};
		updateAppearance({ previewZoom: 3 });
		await exportSettingsTesting.settled();
		expect(error).toHaveBeenCalledWith('[export-settings-store] Failed to save settings:', expect.any(Error));
		expect(get(globalExportSettings).appearance.previewZoom).toBe(3);
		expect(fs.text(FILE)).toBeUndefined();
	});

	it('resets the per-project choices in memory only, and freezes the look during an export', async () => {
		updateLastUsedOptions({ exportMode: 'loops', selectedLoopIds: ['l'], selectedTrackIds: ['t'], videoFps: 30 });
		await exportSettingsTesting.settled();
		includeAudio.set(false);
		const writes = fs.calls.length;
		resetProjectScopedExportOptions();
		expect(get(includeAudio)).toBe(true);
		expect(get(globalExportSettings).lastUsed.options).toMatchObject({ exportMode: 'whole', selectedLoopIds: [], selectedTrackIds: [], videoFps: 30 });
		await exportSettingsTesting.settled();
		expect(fs.calls.length).toBe(writes);

		lockExportAppearance(320);
		updateAppearance({ previewZoom: 4 });
		expect(exportAppearance().previewZoom).toBe(2);
		unlockExportAppearance();
		expect(exportAppearance().previewZoom).toBe(4);
	});

	it('takes over an old project export part once', async () => {
		const log = vi.spyOn(console, 'log').mockImplementation(() => {});
		bootstrapFromLegacyProject({
			previewBgColor: '#111111',
			previewShowCharacterNames: true,
			previewPlayheadPosition: 'start',
			previewLaneScale: 'big',
			outputFolder: '/out',
			lastUsed: { options: { exportMode: 'inout', videoFormat: '9:16', outputFormat: 'pdf', selectedLoopIds: 'x' } }
		});
		const s = get(globalExportSettings);
		expect(s.appearance).toMatchObject({ previewBgColor: '#111111', previewShowTrackNames: true, previewPlayheadPosition: 17, previewLaneScale: 2, previewVideoFormat: '9:16' });
		expect(s.lastUsed.options).toMatchObject({ exportMode: 'whole', outputFormat: 'rtf', selectedLoopIds: [], videoFps: 60 });
		expect(s).toMatchObject({ lastOutputFolder: '/out', _bootstrappedFromProject: true });
		bootstrapFromLegacyProject({ previewBgColor: '#222222' });
		expect(get(globalExportSettings).appearance.previewBgColor).toBe('#111111');
		expect(log).toHaveBeenCalledWith('[export-settings-store] Legacy export data from project ignored: global settings already bootstrapped.');
		await exportSettingsTesting.settled();
		expect(JSON.parse(fs.text(FILE)!)._bootstrappedFromProject).toBe(true);
	});
});

describe("an old document's in and out points", () => {
	const old = (id: string, timeline: Record<string, unknown>) => ({ metadata: { id }, timeline }) as never;

	it.each([
		['both points', { inPoint: 5, outPoint: 20, totalDuration: 60 }, { startSec: 5, endSec: 20 }],
		['only an in point: up to the end', { inPoint: 50, totalDuration: 60 }, { startSec: 50, endSec: 60 }],
		['only an out point: from the start', { outPoint: 12, totalDuration: 60 }, { startSec: 0, endSec: 12 }],
		['points outside the band are clamped', { inPoint: -3, outPoint: 90, totalDuration: 60 }, { startSec: 0, endSec: 60 }],
		['an out point before the in point stores nothing', { inPoint: 30, outPoint: 10, totalDuration: 60 }, null],
		['points that are not numbers are no points', { inPoint: '5', outPoint: null, totalDuration: 60 }, null],
		['a band of no length stores nothing', { inPoint: 1, outPoint: 2, totalDuration: 0 }, null],
		['no points, nothing', { totalDuration: 60 }, null]
	])('%s', (_name, timeline, range) => {
		const doc = old('p1', timeline);
		adoptLegacyExportRange(doc);
		expect(getProjectRange('p1')).toEqual(range);
		expect((doc as { timeline: unknown }).timeline).toEqual(timeline);
	});

	it('never replaces a stored range, and is taken once per project', () => {
		setProjectRange('p1', { startSec: 2, endSec: 4 });
		adoptLegacyExportRange(old('p1', { inPoint: 5, outPoint: 20, totalDuration: 60 }));
		expect(getProjectRange('p1')).toEqual({ startSec: 2, endSec: 4 });
		adoptLegacyExportRange(old('p2', { inPoint: 5, outPoint: 20, totalDuration: 60 }));
		clearProjectRange('p2');
		adoptLegacyExportRange(old('p2', { inPoint: 5, outPoint: 20, totalDuration: 60 }));
		expect(getProjectRange('p2')).toBeNull();
	});
});
