// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { canRevert, firstTouchFlags, groupActivity, isGestureGroup, mergeActivity, previousData, type ActivityRecord, type GesturePart } from './activityGroups';

let at = 0;
function op(seq: number, o: Partial<ActivityRecord> = {}): ActivityRecord {
	return { seq, opId: `o${seq}`, authorId: 'ana', entity: 'phrase', action: 'upsert', entityKey: 'p1', created: false, at: ++at, ...o };
}
function gesture(seq: number, seqFirst: number, gestureId: string, parts: GesturePart[], o: Partial<ActivityRecord> = {}): ActivityRecord {
	const count = parts.reduce((n, p) => n + p.n, 0);
	const { entityKey: _k, ...rest } = op(seq, { gestureId, entity: parts[0].entity, action: parts[0].action, ...o });
	return { ...rest, gesture: { seqFirst, count, parts } };
}

describe('merging record lists', () => {
	it('a page of gesture summaries merged with the live operations of the same gesture shows one group', () => {
		const page = [op(1, { entityKey: 'p0', authorName: 'Ana' }), gesture(4, 2, 'g1', [{ entity: 'phrase', action: 'upsert', created: true, n: 3 }], { authorName: 'Ana' })];
		const live = [2, 3, 4].map((s) => op(s, { gestureId: 'g1', entityKey: `n${s}`, created: true }));
		const merged = mergeActivity(live, page);
		expect(merged.map((r) => [r.seq, !!r.gesture])).toEqual([
			[1, false],
			[4, true]
		]);
		const groups = groupActivity(merged);
		expect(groups.map((g) => [g.seqFirst, g.seqLast, g.count, isGestureGroup(g)])).toEqual([
			[1, 1, 1, false],
			[2, 4, 3, true]
		]);
	});

	it.each([
		['a gesture summary wins over an operation', [op(5)], [gesture(5, 5, 'g', [{ entity: 'phrase', action: 'upsert', created: false, n: 1 }])], true, undefined],
		['a named author wins over none', [op(5)], [op(5, { authorName: 'Ana' })], false, 'Ana'],
		['a named author is kept against a later nameless one', [op(5, { authorName: 'Ana' })], [op(5)], false, 'Ana']
	])('%s', (_name, a, b, isGesture, name) => {
		const [only] = mergeActivity(a, b);
		expect([!!only.gesture, only.authorName]).toEqual([isGesture, name]);
	});

	it("drops only the operations a gesture covers: same gesture, same author, within its span", () => {
		const g = gesture(6, 4, 'g', [{ entity: 'phrase', action: 'upsert', created: false, n: 3 }]);
		const kept = mergeActivity([g], [op(3, { gestureId: 'g' }), op(5, { gestureId: 'g' }), op(7, { gestureId: 'g' }), op(8, { gestureId: 'g', authorId: 'bob' }), op(9)]);
		expect(kept.map((r) => r.seq)).toEqual([3, 6, 7, 8, 9]);
	});
});

describe('grouping', () => {
	it.each([
		['typing in one phrase is one group', [op(1), op(2), op(3)], [[1, 3, 3]]],
		['another phrase starts a group', [op(1), op(2, { entityKey: 'p2' })], [[1, 1, 1], [2, 2, 1]]],
		['another author starts a group', [op(1), op(2, { authorId: 'bob' })], [[1, 1, 1], [2, 2, 1]]],
		['band shifts are never joined', [op(1, { entity: 'rezeruShift', action: 'set', entityKey: undefined }), op(2, { entity: 'rezeruShift', action: 'set', entityKey: undefined })], [[1, 1, 1], [2, 2, 1]]],
		['a gesture after plain edits starts a group', [op(1), op(2, { gestureId: 'g' }), op(3, { gestureId: 'g', entityKey: 'p2' })], [[1, 1, 1], [2, 3, 2]]],
		['a plain edit never joins a gesture', [op(1, { gestureId: 'g' }), op(2, { gestureId: 'g' }), op(3)], [[1, 2, 2], [3, 3, 1]]]
	])('%s', (_name, records, expected) => {
		expect(groupActivity(records).map((g) => [g.seqFirst, g.seqLast, g.count])).toEqual(expected);
	});

	it('a joined group keeps the last data and action; a gesture of two has no single key or data, its parts merged', () => {
		const [typing] = groupActivity([op(1, { data: { text: 'a' } }), op(2, { data: { text: 'ab' }, action: 'upsert', authorName: 'Ana' })]);
		expect([typing.data, typing.authorName, typing.opIdLast]).toEqual([{ text: 'ab' }, 'Ana', 'o2']);
		const [g] = groupActivity([op(1, { gestureId: 'g', created: true, data: {} }), op(2, { gestureId: 'g', created: true, entityKey: 'p2' }), op(3, { gestureId: 'g', entity: 'role', entityKey: 'r' })]);
		expect([g.entityKey, g.data, g.count, g.parts]).toEqual([
			undefined,
			undefined,
			3,
			[
				{ entity: 'phrase', action: 'upsert', created: true, n: 2 },
				{ entity: 'role', action: 'upsert', created: false, n: 1 }
			]
		]);
	});

	it('first touches: later groups of the same thing, and things a gesture touched, are not additions', () => {
		const groups = groupActivity([
			op(1, { entityKey: 'a', created: true }),
			op(2, { entityKey: 'b', authorId: 'bob', created: true }),
			op(3, { entityKey: 'a', authorId: 'bob' }),
			op(4, { gestureId: 'g', entityKey: 'c', created: true }),
			op(5, { gestureId: 'g', entityKey: 'd', created: true }),
			op(6, { entityKey: 'd', authorId: 'bob' }),
			op(7, { entity: 'meta', action: 'set', entityKey: undefined }),
			op(8, { entity: 'startTimecode', action: 'set', entityKey: undefined, authorId: 'bob' })
		]);
		expect(firstTouchFlags(groups)).toEqual([true, true, false, true, false, false, false]);
	});

	it("a member's first change of a phrase that was already there is no addition", () => {
		const groups = groupActivity([
			op(1, { entityKey: 'existing', data: { text: 'Bonjour. B1' } }),
			op(2, { entityKey: 'moved', authorId: 'bob', data: { startTime: 3 } }),
			op(3, { entityKey: 'new', authorId: 'bob', created: true })
		]);
		expect(firstTouchFlags(groups)).toEqual([false, false, true]);
	});
});

describe('lookups over every record', () => {
	const records = [op(1, { data: { text: 'v1' } }), op(2, { entityKey: 'p2', data: { text: 'x' } }), op(3, { data: { text: 'v2' } }), op(4, { action: 'delete', data: undefined }), op(5, { data: { text: 'v3' } })];

	it.each([
		['the newest record before the group', 3, { text: 'v1' }],
		['after a deletion: none', 5, undefined],
		['nothing before: none', 1, undefined]
	])('previous data: %s', (_name, seq, data) => {
		const g = groupActivity(records.filter((r) => r.seq === seq))[0];
		expect(previousData(records, g)).toEqual(data);
	});

	it.each([
		[5, 'p1', true],
		[3, 'p1', false],
		[2, 'p2', true],
		[1, 'unknown', true]
	])('reverting up to seq %s of %s: %s', (seqLast, key, can) => expect(canRevert(records, seqLast, 'phrase', key)).toBe(can));
});
