import { describe, expect, it } from 'vitest';
import { setForceBoldAll, setTimelineBgColor } from './exportChoiceOps';
import { setVideoFraming } from './projectSettingsOps';
import { freshProjectEachTest } from './settingsFixtures';
import { dirty, doc, pastCount } from './testing';

freshProjectEachTest();

describe('export choices', () => {
	it('export choices: background colour, forced bold, framing normalised', () => {
		expect(setTimelineBgColor('#0d0e14')).toBe(true);
		expect(setTimelineBgColor('#0d0e14')).toBe(false);
		setForceBoldAll(true);
		expect(doc().export.forceBoldAll).toBe(true);
		setVideoFraming({ zoom: 9, offsetXPct: -300 });
		expect(doc().export.videoFraming).toEqual({ zoom: 3, offsetXPct: -100, offsetYPct: 0 });
		expect(dirty()).toBe(true);
		expect(pastCount()).toBe(0);
	});
});
