import { beforeEach, describe, expect, it } from 'vitest';
import { get, writable } from 'svelte/store';
import { MemoryFs } from '../testing/memoryFs';
import type { ProjectExport } from '../document/types';
import { globalExportSettings, testing as exportSettingsTesting, updateAppearance } from './exportSettings';
import {
	appliedPresetModified,
	applyDefaultPresetOnOpen,
	createExportPreset,
	defaultPresetId,
	deleteExportPreset,
	exportPresets,
	importPresets,
	loadExportPresets,
	presetFileName,
	testing as presetsTesting,
	setDefaultExportPreset
} from './presets';
import { bandInks, miniatureLayout, presetSummary } from './presetView';

const PRESETS = '/data/settings/export-presets.json';
let fs: MemoryFs;
let project: ReturnType<typeof writable<ProjectExport | null>>;
let silentWrites: string[];
let ids: number;

beforeEach(() => {
	fs = new MemoryFs(['/data']);
	exportSettingsTesting.replaceServices({ fs, appDataDir: async () => '/data' });
	exportSettingsTesting.reset();
	presetsTesting.reset();
	project = writable<ProjectExport | null>({});
	silentWrites = [];
	ids = 0;
	presetsTesting.replaceProjectPort({
		projectExport: project,
		setAppliedPresetId: (id, silently) => {
			if (silently) silentWrites.push('appliedPresetId');
			project.update((e) => ({ ...e, appliedPresetId: id }));
		},
		setBandBackground: (color, silently) => {
			if (silently) silentWrites.push('band');
			project.update((e) => ({ ...e, previewTimelineBgColor: color }));
		},
		randomId: () => `id-${++ids}`
	});
});

describe('presetSummary and the miniature', () => {
	it.each([
		[{}, 'Timeline en bas · ligne 112 px · tête de lecture 25 %'],
		[{ previewTimelinePosition: 'top', previewLaneScale: 9, previewPlayheadPosition: 40, previewOverlayBand: true, previewShowTrackNames: true, previewShowTicks: true }, 'Timeline en haut · ligne 224 px · tête de lecture 40 % · par-dessus · noms · ticks'],
		[{ previewLaneScale: '1.5', previewPlayheadPosition: 'center' }, 'Timeline en bas · ligne 84 px · tête de lecture 25 %']
	])('summary of %j', (preset, text) => expect(presetSummary(preset)).toBe(text));

	it.each([
		// preset, height, width, band %, playhead %, playhead px
		[{ previewLaneScale: 4, previewShowTicks: true }, 72, 128, 48.7037, 25, 3],
		[{ previewLaneScale: 0.5 }, 72, 128, 8, 25, 3],
		[{ previewVideoFormat: '9:16' }, 54, 30, 11.6667, 25, 3],
		[{ previewVideoFormat: '1:1', previewPlayheadPosition: 'end', previewPlayheadWidth: 1 }, 54, 54, 20.7407, 83, 1],
		[{ previewPlayheadPosition: '140', previewPlayheadWidth: 'x' }, 72, 128, 20.7407, 100, 3]
	])('layout of %j at %i px', (preset, height, width, bandPct, playheadPct, playheadPx) => {
		const l = miniatureLayout(preset, height);
		expect(l.width).toBe(width);
		expect(l.bandPct).toBeCloseTo(bandPct, 3);
		expect(l.playheadPct).toBe(playheadPct);
		expect(l.playheadPx).toBe(playheadPx);
	});

	it.each([
		['#ffffff', 'rgba(0,0,0,0.55)'],
		['#0d0e14', 'rgba(255,255,255,0.62)'],
		['#fff', 'rgba(255,255,255,0.62)'],
		['#zzzzzz', 'rgba(255,255,255,0.62)'],
		['#909090', 'rgba(255,255,255,0.62)'],
		['#c0c0c0', 'rgba(0,0,0,0.55)']
	])('band %s draws its first cue in %s', (bg, ink) => expect(bandInks(bg).firstCue).toBe(ink));

	it('draws an enabled watermark only with an image', () => {
		expect(miniatureLayout({ previewWatermark: { enabled: true, imageData: '', xPct: 5 } }).watermark).toBeNull();
		expect(miniatureLayout({ previewWatermark: { enabled: true, imageData: 'data:x', xPct: 5, yPct: 6, widthPct: 20 } }).watermark).toEqual({
			src: 'data:x', leftPct: 5, topPct: 6, widthPct: 20, opacity: 1
		});
	});
});

describe('the presets store', () => {
	it('names imports that clash " (importé)", then " (importé 2)", and replaces a known id', async () => {
		createExportPreset('  Cinéma ');
		const file = '/in/shared.json';
		fs.put(file, JSON.stringify({ version: '1.0.0', preset: { id: 'foreign', name: 'Cinéma', createdAt: '2026-01-01T00:00:00Z', previewPlayheadPosition: 'end', previewShowCharacterNames: true } }));
		presetsTesting.replaceDialogs({ open: async () => file });
		await importPresets();
		await importPresets();
		expect(get(exportPresets).map((p) => p.name)).toEqual(['Cinéma', 'Cinéma (importé)', 'Cinéma (importé 2)']);
		expect(get(exportPresets)[1]).toMatchObject({ id: 'id-2', previewPlayheadPosition: 83, previewShowTrackNames: true });

		fs.put(file, JSON.stringify([{ id: 'id-1', name: 'Remplacé', createdAt: 'x' }, { id: 'bad', name: 3, createdAt: 'x' }]));
		await importPresets();
		fs.put(file, JSON.stringify({ presets: [{ id: 'id-1', name: 'Remplacé', createdAt: 'x' }, { id: 'bad', name: 3 }] }));
		await importPresets();
		expect(get(exportPresets).map((p) => p.name)).toEqual(['Remplacé', 'Cinéma (importé)', 'Cinéma (importé 2)']);

		await presetsTesting.settled();
		const saved = JSON.parse(fs.text(PRESETS)!);
		expect(saved.version).toBe('1.0.0');
		expect(saved.presets).toHaveLength(3);
		expect(fs.calls.filter((c) => c.op === 'writeText').every((c) => c.path === `${PRESETS}.tmp`)).toBe(true);
	});

	it('loads a file, migrating its presets, and leaves the store alone on a broken one', async () => {
		fs.put(PRESETS, JSON.stringify({ version: '1.0.0', defaultPresetId: 'a', presets: [{ id: 'a', name: 'A', createdAt: 'x', previewRoleVisibility: {}, previewShowRoleLegend: true, previewPlayheadPosition: 'start' }] }));
		await loadExportPresets();
		expect(get(exportPresets)).toEqual([{ id: 'a', name: 'A', createdAt: 'x', previewPlayheadPosition: 17 }]);
		expect(get(defaultPresetId)).toBe('a');
		fs.put(PRESETS, '{broken');
		const before = fs.calls.length;
		await loadExportPresets();
		expect(get(exportPresets)).toHaveLength(1);
		expect(fs.calls.slice(before).some((c) => c.op === 'writeText' || c.op === 'rename')).toBe(false);
	});

	it('tracks whether the look has moved away from the applied preset', async () => {
		project.set({ previewTimelineBgColor: '#223344' });
		const p = createExportPreset('Studio')!;
		expect(p.previewTimelineBgColor).toBe('#223344');
		expect(get(project)?.appliedPresetId).toBe(p.id);
		expect(get(appliedPresetModified)).toBe(false);
		updateAppearance({ previewZoom: 3 });
		expect(get(appliedPresetModified)).toBe(true);
		updateAppearance({ previewZoom: 2 });
		project.update((e) => ({ ...e, previewTimelineBgColor: '#ffffff' }));
		expect(get(appliedPresetModified)).toBe(true);
		project.update((e) => ({ ...e, previewTimelineBgColor: '#223344' }));
		expect(get(appliedPresetModified)).toBe(false);
		deleteExportPreset(p.id);
		expect(get(appliedPresetModified)).toBe(false);
		await exportSettingsTesting.settled();
	});

	it('applies the default preset to a project without one, silently, and forgets a deleted default', () => {
		project.set({ previewTimelineBgColor: '#101010' });
		const p = createExportPreset('Défaut')!;
		setDefaultExportPreset(p.id);
		updateAppearance({ previewLaneScale: 3 });
		project.set({});
		expect(applyDefaultPresetOnOpen()).toBe(true);
		expect(silentWrites).toEqual(['band', 'appliedPresetId']);
		expect(get(globalExportSettings).appearance.previewLaneScale).toBe(2);
		expect(get(project)).toEqual({ previewTimelineBgColor: '#101010', appliedPresetId: p.id });
		expect(applyDefaultPresetOnOpen()).toBe(false);
		deleteExportPreset(p.id);
		expect(get(defaultPresetId)).toBeNull();
	});

	it.each([
		['Mon preset: "final"', 'mon-preset---final-.json'],
		['  a\\b/c*d?e<f>g|h  ', 'a-b-c-d-e-f-g-h.json'],
		['   ', 'preset.json']
	])('offers %j as %s', (name, file) => expect(presetFileName(name)).toBe(file));
});
