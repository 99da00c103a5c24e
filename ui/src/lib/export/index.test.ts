// @vitest-environment node
import { expect, it } from 'vitest';
import * as mod from './index';

it('loads in Node without a window and exposes the pure rules', () => {
	expect(mod.presetSummary({})).toBe('Timeline en bas · ligne 112 px · tête de lecture 25 %');
	expect(mod.normalizeRange({ startSec: 5, endSec: 1 }, 4, 25)).toEqual({ startSec: 1, endSec: 4 });
	expect(mod.normalizeRangesByProject({ a: { startSec: 1, endSec: 1 } })).toEqual({});
	expect(mod.migrateExportSettings({})._appearanceVersion).toBe(5);
});
