import { describe, expect, it } from 'vitest';
import { programmeFps } from './timecode';

describe('the frame grid of a probed rate', () => {
	it.each([
		['joined from five parts', 75000 / 2999, 25],
		['29.97 as its ratio', 30000 / 1001, 30000 / 1001],
		['29.97 written short', 29.97, 30000 / 1001],
		['23.976 written short', 23.976, 24000 / 1001],
		['24 averaged over a gap', 23.99, 24],
		['59.94 written short', 59.94, 60000 / 1001],
		['50 averaged', 50.1, 50],
		['a variable frame rate phone clip', 28.651, 28.651],
		['a rate no broadcast uses', 12.5, 12.5],
		['no rate', 0, 0]
	])('%s', (_case, probed, expected) => {
		expect(programmeFps(probed)).toBe(expected);
	});

});
