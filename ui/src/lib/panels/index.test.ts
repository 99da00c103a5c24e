// @vitest-environment node
import { expect, it } from 'vitest';
import * as mod from './index';

it('loads in Node without a window and exposes the mention and thread functions', () => {
	const members = [{ userId: 'a', name: 'Zoé' }];
	expect(mod.mentionedIds('@Zoé !', members, null)).toEqual(['a']);
	expect(mod.mentionQueryAt('@zo', 3)).toEqual({ start: 0, query: 'zo' });
	expect(mod.validCommentBody(' ')).toBe(false);
	expect(mod.threadsByState([], 'open')).toEqual([]);
});
