import { describe, expect, it } from 'vitest';
import { assignSlots, emptySlots, type SlotState } from './rowSlots';

// Rows named by kind: 'h…' headers, 'p…' phrases.
const kind = (key: string) => (key.startsWith('h') ? 'header' : 'phrase');
function run(windows: string[][]): { ids: number[][]; state: SlotState } {
	let state = emptySlots();
	const ids: number[][] = [];
	for (const keys of windows) {
		const r = assignSlots(state, keys, (i) => kind(keys[i]));
		ids.push(r.ids);
		state = r.state;
	}
	return { ids, state };
}

describe('row slots', () => {
	it.each([
		{ name: 'a first window takes new slots', windows: [['h1', 'p1', 'p2']], want: [0, 1, 2] },
		{ name: 'rows that stay keep their slot', windows: [['p1', 'p2', 'p3'], ['p2', 'p3', 'p4']], want: [1, 2, 0] },
		{ name: 'scrolling back reuses the slot freed at the bottom', windows: [['p2', 'p3', 'p4'], ['p1', 'p2', 'p3']], want: [2, 0, 1] },
		{ name: 'an entering header never takes a phrase slot', windows: [['p1', 'p2'], ['p2', 'h2']], want: [1, 2] },
		{ name: 'a header takes the header slot that left', windows: [['h1', 'p1', 'p2'], ['p1', 'p2', 'h2']], want: [1, 2, 0] },
		{ name: 'a jump reuses every slot of the same kind', windows: [['h1', 'p1', 'p2'], ['h9', 'p8', 'p9', 'p10']], want: [0, 1, 2, 3] },
		{ name: 'an emptied window frees everything', windows: [['p1', 'p2'], [], ['p5']], want: [0] }
	])('$name', ({ windows, want }) => {
		expect(run(windows).ids.at(-1)).toEqual(want);
	});

	it('never gives one slot to two rows, and keeps the slot count at the largest window', () => {
		// 40 rows, one header every 7, scrolled three rows a step forward then back.
		const keys = Array.from({ length: 40 }, (_, i) => (i % 7 === 0 ? `h${i}` : `p${i}`));
		const windows: string[][] = [];
		for (let from = 0; from + 10 <= 40; from += 3) windows.push(keys.slice(from, from + 10));
		for (let from = 30; from >= 0; from -= 3) windows.push(keys.slice(from, from + 10));
		const { ids, state } = run(windows);
		for (const w of ids) expect(new Set(w).size).toBe(w.length);
		// At most 10 phrase slots and the few header slots a window holds at once.
		expect(state.next).toBeLessThanOrEqual(13);
	});
});
