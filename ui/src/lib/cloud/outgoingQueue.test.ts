import { describe, expect, it } from 'vitest';
import type { CollabOp } from './collabOps';
import { OP_TEXT_LIMIT, OutgoingOpQueue, serialiseOp } from './outgoingQueue';

const op = (n: number | string, data: unknown = { id: `${n}`, text: 'x' }): CollabOp => ({
	opId: `op-${n}`,
	entity: 'phrase',
	action: 'upsert',
	id: `${n}`,
	data
});
const ops = (count: number, from = 0) => Array.from({ length: count }, (_, i) => op(from + i));

describe('outgoing operation queue', () => {
	it('serialises keys in wire order and builds both message forms', () => {
		const o: CollabOp = { data: 1, action: 'set', entity: 'startTimecode', opId: 'u1', seq: 4 };
		expect(serialiseOp(o)).toBe('{"opId":"u1","entity":"startTimecode","action":"set","data":1}');
		const q = new OutgoingOpQueue();
		q.enqueue([o]);
		expect(q.take('single', 0)[0].wire).toBe('{"type":"op","opId":"u1","entity":"startTimecode","action":"set","data":1}');
		q.enqueue([op(1), op(2)], 'g-1');
		q.enqueue([op(3)]);
		const [withGesture, without] = q.takeAll('batch', 0);
		expect(JSON.parse(withGesture.wire)).toEqual({ type: 'ops', gestureId: 'g-1', ops: [JSON.parse(serialiseOp(op(1))), JSON.parse(serialiseOp(op(2)))] });
		expect(withGesture.wire.startsWith('{"type":"ops","gestureId":"g-1","ops":[')).toBe(true);
		expect(without.wire).toBe(`{"type":"ops","ops":[${serialiseOp(op(3))}]}`);
	});

	it('sends 1,200 operations of one gesture as 500, 500, then 200 once a slot frees', () => {
		const q = new OutgoingOpQueue();
		q.enqueue(ops(1200), 'g');
		const first = q.take('batch', 0);
		expect(first.map((m) => m.opIds.length)).toEqual([500, 500]);
		expect(q.take('batch', 1)).toEqual([]);
		q.ack([first[1].opIds[123]]);
		expect(q.inFlightCount).toBe(1);
		expect(q.take('batch', 2).map((m) => m.opIds.length)).toEqual([200]);
		expect(q.queuedCount).toBe(0);
	});

	it('never mixes gestures in one message, and cuts batches on the text budget in UTF-16 units', () => {
		const q = new OutgoingOpQueue();
		q.enqueue([op('a')], 'g1');
		q.enqueue([op('b')], 'g2');
		expect(q.takeAll('batch', 0).map((m) => m.opIds)).toEqual([['op-a'], ['op-b']]);

		// Each text holds 100,000 astral characters: 200,000 code units, so two fit and a third does not.
		const big = (n: number | string, name: string) => ({ ...op(n, { id: `${n}`, name }), entity: 'role' });
		q.enqueue([big(1, '😀'.repeat(100_000)), big(2, '😀'.repeat(100_000)), big(3, '😀'.repeat(100_000))], 'g');
		expect(q.takeAll('batch', 0).map((m) => m.opIds.length)).toEqual([2, 1]);
		const near = big('h', 'y'.repeat(OP_TEXT_LIMIT - 100));
		q.enqueue([big('first', 'y'.repeat(OP_TEXT_LIMIT - 100)), near, big('third', 'y'.repeat(OP_TEXT_LIMIT - 100))], 'g');
		expect(q.takeAll('batch', 0).map((m) => m.opIds)).toEqual([['op-first', 'op-h'], ['op-third']]);
	});

	it('refuses an operation over the text limit and never sends it', () => {
		const q = new OutgoingOpQueue();
		const tooLong = { ...op('t', { id: 't', name: 'é'.repeat(OP_TEXT_LIMIT) }), entity: 'role' };
		expect(q.enqueue([tooLong, op(1)])).toEqual([tooLong]);
		expect(q.takeAll('batch', 0).flatMap((m) => m.opIds)).toEqual(['op-1']);
	});

	it('in single mode, resends a timed-out operation at the next take, outside the 50-message limit', () => {
		const q = new OutgoingOpQueue();
		q.enqueue(ops(1));
		q.take('single', 0);
		q.enqueue(ops(50, 100));
		expect(q.take('single', 20_000)).toHaveLength(49);
		expect(q.releaseExpired(30_000, 30_000)).toBe(0);
		expect(q.releaseExpired(30_001, 30_000)).toBe(1);
		q.enqueue(ops(1, 200));
		const next = q.take('single', 30_002);
		expect(next.map((m) => m.opIds[0])).toEqual(['op-0', 'op-149']);
		expect(q.inFlightCount).toBe(50);
		expect(q.oldestInFlightAge(30_500)).toBe(10_500);
		q.enqueue(ops(1, 300));
		expect(q.take('single', 30_600)).toEqual([]);
		q.ack(['op-0']);
		expect(q.take('single', 30_700)).toEqual([]);
	});

	it('after a reset, a released operation goes first and without a flight slot', () => {
		const q = new OutgoingOpQueue();
		q.enqueue(ops(2));
		q.take('single', 0);
		q.releaseExpired(40_000, 30_000);
		q.reset(ops(2));
		expect(q.take('single', 40_001).map((m) => m.opIds[0])).toEqual(['op-0', 'op-1']);
		expect(q.inFlightCount).toBe(0);
	});

	it('keeps gesture ids through a reset, so a gesture still leaves as one batch', () => {
		const q = new OutgoingOpQueue();
		const gesture = ops(3);
		q.enqueue(gesture, 'g-9');
		q.take('batch', 0);
		q.reset(gesture);
		expect(q.gestureIdOf('op-1')).toBe('g-9');
		const [message] = q.take('batch', 1);
		expect(message.opIds).toEqual(['op-0', 'op-1', 'op-2']);
		expect(JSON.parse(message.wire).gestureId).toBe('g-9');
		q.ack(['op-2']);
		expect(q.gestureIdOf('op-0')).toBeNull();
		q.clear();
		expect(q.queuedCount + q.inFlightCount).toBe(0);
		expect(q.oldestInFlightAge(0)).toBeNull();
	});
});
