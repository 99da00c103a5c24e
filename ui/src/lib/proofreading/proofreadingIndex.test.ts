// @vitest-environment node
import { describe, expect, it } from 'vitest';

describe("the proofreading's pure functions", () => {
	it('load in Node, without a window', { timeout: 60000 }, async () => {
		expect(typeof (globalThis as { window?: unknown }).window).toBe('undefined');
		const p = await import('./index');
		for (const name of ['normalizeWord', 'listVersionHash', 'phraseRuns', 'replaceInRuns', 'rebuildPhraseFromRuns', 'keepsSegmentTiming', 'groupIssuesByPhrase'] as const) {
			expect(typeof p[name]).toBe('function');
		}
		expect(p.groupIssuesByPhrase([{ id: 'a', roleId: 'r' }, { id: 'b', roleId: 'gone', startTC: '01' }, { id: 'c' }], [{ id: 'r', name: 'Jean', color: '#f00' }], new Map([
			['b', [{ id: 'spelling:0:1', start: 0, end: 1, word: 'x', type: 'spelling' as const, suggestions: [] }]],
			['a', [{ id: 'grammar:0:1', start: 0, end: 1, word: 'y', type: 'grammar' as const, suggestions: [] }]],
			['c', []]
		]))).toMatchObject([
			{ phraseId: 'a', roleName: 'Jean', roleColor: '#f00', startTC: '' },
			{ phraseId: 'b', roleName: 'Sans rôle', roleColor: null, startTC: '01' }
		]);
	});
});
