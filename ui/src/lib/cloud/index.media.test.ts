// @vitest-environment node
import { expect, it } from 'vitest';
import * as mod from './index';

it('exposes the cloud media functions in Node', () => {
	for (const name of ['scopeFromExport', 'scopesEqual', 'playbackMode', 'resolveCloudMediaForPlayback', 'renditionForMix'])
		expect(typeof (mod as Record<string, unknown>)[name], name).toBe('function');
	expect(typeof mod.cloudStreamReload.subscribe).toBe('function');
	expect(mod.playbackMode('online', true, 'preparing')).toBe('preparing');
});
