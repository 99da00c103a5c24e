import { afterEach, beforeEach, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { MemoryFs } from '../testing/memoryFs';
import { open } from '../state/testing';
import { currentProject, isDirty, newProjectDocument } from '../state/projectStore';
import { ports } from '../state/ports';
import { shellPorts, testing as shellPortsTesting } from '../shell/ports';
import { connectExportSettings, followProjectOpenings } from './exportSettingsWiring';
import { globalExportSettings, testing as exportSettingsTesting, updateAppearance, updateLastUsedOptions } from '../export/exportSettings';
import { createExportPreset, testing as presetsTesting, setDefaultExportPreset } from '../export/presets';

let stop: () => void = () => {};
beforeEach(() => {
	exportSettingsTesting.replaceServices({ fs: new MemoryFs(['/data']), appDataDir: async () => '/data' });
	exportSettingsTesting.reset();
	presetsTesting.reset();
});
afterEach(() => {
	stop();
	shellPortsTesting.reset();
});

it('applies the default preset to an opened project that has none, leaving it unmodified', async () => {
	open(newProjectDocument('Premier'));
	const preset = createExportPreset('Maison')!;
	setDefaultExportPreset(preset.id);
	updateAppearance({ previewLaneScale: 3.5 });
	stop = followProjectOpenings();

	open(newProjectDocument('Second'));
	await Promise.resolve();
	expect(get(currentProject)?.export.appliedPresetId).toBe(preset.id);
	expect(get(globalExportSettings).appearance.previewLaneScale).toBe(2);
	expect(get(isDirty)).toBe(false);
});

it('plugs the stores into the layout start and the project store', () => {
	connectExportSettings();
	stop = followProjectOpenings();
	expect(shellPorts.startup.loadExportSettings.name).toBe('loadExportSettings');
	updateLastUsedOptions({ exportMode: 'loops', selectedLoopIds: ['l'] });
	open(newProjectDocument('Troisième'));
	// The test helper resets the store ports; the layout's own plug-in survives openings.
	connectExportSettings();
	ports.exportChoices.resetProjectChoices();
	expect(get(globalExportSettings).lastUsed.options).toMatchObject({ exportMode: 'whole', selectedLoopIds: [] });
});
