// @vitest-environment node
import { expect, it } from 'vitest';
import * as mod from './index';

it('loads in Node without a window and exposes the pure rules', () => {
	expect(mod.presetSummary({})).toBe('Timeline en bas · ligne 112 px · tête de lecture 25 %');
	expect(mod.normalizeRange({ startSec: 5, endSec: 1 }, 4, 25)).toEqual({ startSec: 1, endSec: 4 });
	expect(mod.normalizeRangesByProject({ a: { startSec: 1, endSec: 1 } })).toEqual({});
	expect(mod.migrateExportSettings({})._appearanceVersion).toBe(5);
});

it('exposes the export engine rules', () => {
	expect(mod.maxStripWidth(400)).toBe(482_858);
	expect(mod.exportBaseName({ metadata: { name: 'A' }, export: { outputFilename: '../../x' } })).toBe('..-..-x');
	expect(mod.newClipFilename()).toMatch(/^extrait-[0-9a-f-]{36}\.mp4$/);
	expect(mod.formatRemainingTime(30)).toBe("moins d'une minute");
	expect(mod.updateEtaEstimate(mod.createEtaEstimator(0), 1, 10, 100)).toBeNull();
	expect(mod.planAudioJobs({ exportMode: 'range', loops: [], selectedLoopIds: [], resolvedFolder: '/o', baseName: 'b', format: 'wav', totalDuration: 9, inPoint: 1, outPoint: 4 })).toEqual([
		{ inPoint: 1, outPoint: 4, outputPath: '/o/b-plage.wav', loopLabel: null, loopIndex: null }
	]);
});
