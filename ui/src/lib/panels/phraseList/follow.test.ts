import { describe, expect, it } from 'vitest';
import { PlayheadFollower } from './follow';

type Step = ['self', boolean] | ['scroll'] | ['play'] | ['follow', number, boolean] | ['wait', number];

describe('following the playhead', () => {
	it.each<{ name: string; steps: Step[] }>([
		{ name: 'follows forward only', steps: [['follow', 1, true], ['follow', 3, true], ['follow', 2, false], ['follow', 3, false]] },
		{ name: 'a user scroll holds following for 1,500 ms', steps: [['scroll'], ['wait', 1499], ['follow', 1, false], ['wait', 1], ['follow', 1, true]] },
		{
			name: 'the list’s smooth scroll is not the user’s for 800 ms',
			steps: [['self', true], ['wait', 800], ['scroll'], ['follow', 1, true], ['self', true], ['wait', 801], ['scroll'], ['follow', 2, false]]
		},
		{ name: 'an instant self scroll counts for 80 ms', steps: [['self', false], ['wait', 81], ['scroll'], ['follow', 1, false]] },
		{ name: 'play resets the last followed start', steps: [['follow', 5, true], ['play'], ['follow', 2, true]] }
	])('$name', ({ steps }) => {
		let t = 10_000;
		const f = new PlayheadFollower(() => t);
		for (const s of steps) {
			if (s[0] === 'self') f.selfScroll(s[1]);
			else if (s[0] === 'scroll') f.scrolled();
			else if (s[0] === 'play') f.played();
			else if (s[0] === 'wait') t += s[1];
			else expect(f.shouldFollow(s[1]), `follow ${s[1]}`).toBe(s[2]);
		}
	});
});
