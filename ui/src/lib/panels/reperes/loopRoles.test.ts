import { describe, expect, it } from 'vitest';
import { lastKeptRole, loopKeepsRole, toggleLoopRole } from './loopRoles';

const present = ['a', 'b', 'c'];

describe('the roles a loop keeps', () => {
	it.each([
		['unticking one of a loop keeping every role stores the others', [], 'b', false, ['a', 'c']],
		['ticking it back stores the empty list again', ['a', 'c'], 'b', true, []],
		['unticking a second one', ['a', 'c'], 'a', false, ['c']],
		['ids of roles no longer present are dropped', ['gone', 'a'], 'b', true, ['a', 'b']],
		['a stored list of absent roles only counts as every role', ['gone'], 'c', false, ['a', 'b']],
		['unticking the last role kept is refused', ['c'], 'c', false, ['c']]
	])('%s', (_name, stored, role, ticked, want) => {
		expect(toggleLoopRole(stored, present, role, ticked)).toEqual(want);
	});

	it('shows a box ticked for every role of an empty list, else for the listed ones; the last one cannot be unticked', () => {
		expect(present.map((r) => loopKeepsRole([], present, r))).toEqual([true, true, true]);
		expect(present.map((r) => loopKeepsRole(['b'], present, r))).toEqual([false, true, false]);
		expect(present.map((r) => lastKeptRole(['b'], present, r))).toEqual([false, true, false]);
		expect(lastKeptRole([], ['a'], 'a')).toBe(true);
		expect(lastKeptRole([], present, 'a')).toBe(false);
	});
});
