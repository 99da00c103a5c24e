// @vitest-environment node
import { expect, it } from 'vitest';
import * as mod from './index';

it('exposes the writers and the range arithmetic in Node', () => {
	for (const name of ['renderSrt', 'renderAss', 'renderRtf', 'renderDetx', 'parseTimecode', 'rangeTicks', 'zoomView', 'snapTime', 'isPartialRange'])
		expect(typeof (mod as Record<string, unknown>)[name], name).toBe('function');
	expect(mod.parseTimecode('00:01:30:12', 25)).toBeCloseTo(90.48, 9);
});
