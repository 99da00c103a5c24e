// @vitest-environment node
import { describe, expect, it } from 'vitest';

describe("the panels' pure functions", () => {
	// The first import compiles the store's modules: a cold cache takes a few seconds.
	it('load in Node, without a window', { timeout: 60000 }, async () => {
		expect(typeof (globalThis as { window?: unknown }).window).toBe('undefined');
		const panels = await import('../index');
		expect(typeof panels.findMatches).toBe('function');
		expect(typeof panels.toggleLoopRole).toBe('function');
		expect(typeof panels.filterLoops).toBe('function');
	});
});
