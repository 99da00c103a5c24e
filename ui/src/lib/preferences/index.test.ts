// @vitest-environment node
import { expect, it } from 'vitest';
import * as mod from './index';

it('loads in Node without a window and exposes the draft operations', () => {
	mod.loadShortcutDrafts();
	mod.setShortcutDraft('stop', 'Espace');
	expect(mod.conflictBanner(2)).toBe('2 raccourcis en conflit');
	expect(mod.formatCacheSize(1_610_612_736)).toBe('1.50 GB');
	mod.resetShortcutDraft('stop');
});
