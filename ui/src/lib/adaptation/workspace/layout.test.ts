import { describe, expect, it } from 'vitest';
import { projectWithSpanish, sampleProject } from '../fixtures/sample';
import { currentLanguage, languageOptions } from './languageOptions';
import { initialState } from './state';
import { bandMinPercent, clampPanels } from './split';

describe('the split between panels and bands', () => {
	it.each([
		{ height: 0, toolbar: null, compare: true, min: 35 },
		{ height: 1000, toolbar: null, compare: true, min: 31.2 },
		{ height: 1000, toolbar: 40, compare: false, min: 30 },
		{ height: 500, toolbar: 40, compare: true, min: 64 },
		{ height: 300, toolbar: 32, compare: true, min: 65 }
	])('$height px, toolbar $toolbar, comparing $compare: the bands keep $min %', ({ height, toolbar, compare, min }) => {
		expect(bandMinPercent(height, toolbar, compare)).toBeCloseTo(min, 5);
	});

	it.each([
		{ asked: 90, bandMin: 40, kept: 60 },
		{ asked: 10, bandMin: 40, kept: 30 },
		{ asked: Number.NaN, bandMin: 35, kept: 57 }
	])('panels asked $asked % with bands at least $bandMin %: $kept %', ({ asked, bandMin, kept }) => {
		expect(clampPanels(asked, bandMin)).toBe(kept);
	});
});

describe('"Langue courante"', () => {
	it('lists the VO then each version; nothing without a version', () => {
		expect(languageOptions(sampleProject())).toEqual([]);
		expect(languageOptions(projectWithSpanish())).toEqual([
			{ value: 'source', label: 'VO · FR' },
			{ value: 'es-v', label: 'ES · Adaptation en espagnol' }
		]);
	});

	it('reads the edited version while active, else the VO', () => {
		expect(currentLanguage({ ...initialState(), versionId: 'es-v' })).toBe('source');
		expect(currentLanguage({ ...initialState(), active: true, versionId: 'es-v' })).toBe('es-v');
	});
});
