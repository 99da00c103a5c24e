import { describe, expect, it, vi } from 'vitest';
import { bookmark, loop, makeDoc, makeLargeDoc, phrase, role, trackAt } from '../document/fixtures/builders';
import {
	ackSync,
	applyCollabOp,
	applyCollabOps,
	chooseUndoOps,
	collabHistory,
	collabStateOf,
	collabUndoEntry,
	diffCollabState,
	emptyCollabState,
	localSync,
	optimisticView,
	remoteSync,
	seqGap,
	snapshotSync,
	withCollabState,
	type CollabOp,
	type CollabOpDraft,
	type CollabState
} from './collabOps';

function baseState(): CollabState {
	return collabStateOf(
		makeDoc({
			phrases: [
				phrase({ id: 'a', startTime: 1, endTime: 2, text: 'Un' }),
				phrase({ id: 'b', startTime: 3, endTime: 4, text: 'Deux' })
			],
			roles: [role({ id: 'r1' })],
			tracks: [trackAt(0), trackAt(1)],
			bookmarks: [bookmark('bk', 5)],
			loops: [loop('l1', 1, 4, 1)]
		})
	);
}

const byKey = (list: { id?: unknown; code?: unknown }[]) =>
	Object.fromEntries(list.map((item) => [String(item.id ?? item.code), item]));

describe('diff of two shared states', () => {
	it('emits nothing for reordering, selection or an identical copy', () => {
		const s = baseState();
		const reordered = { ...s, phrases: [...s.phrases].reverse() };
		const selected = { ...s, phrases: s.phrases.map((p) => ({ ...p, isSelected: true })) };
		const copied = structuredClone(s);
		expect(diffCollabState(s, reordered)).toEqual([]);
		expect(diffCollabState(s, selected)).toEqual([]);
		expect(diffCollabState(s, copied)).toEqual([]);
	});

	it('lists upserts, then deletions, collection by collection, then meta and start timecode', () => {
		const s = baseState();
		const next: CollabState = {
			...s,
			phrases: [{ ...s.phrases[0], text: 'Un !', isSelected: true }, phrase({ id: 'c', startTime: 6, endTime: 7 })],
			roles: [],
			tracks: [...s.tracks!, trackAt(2)],
			meta: { name: 'Autre', description: 'desc' },
			startTimecodeOffset: 3600
		};
		const ops = diffCollabState(s, next);
		expect(ops.map((o) => `${o.entity}:${o.action}:${o.id ?? ''}`)).toEqual([
			'phrase:upsert:a',
			'phrase:upsert:c',
			'phrase:delete:b',
			'role:delete:r1',
			'track:upsert:2',
			'meta:set:',
			'startTimecode:set:'
		]);
		expect(ops[0].data).not.toHaveProperty('isSelected');
		expect(ops[5].data).toEqual({ name: 'Autre', author: null, description: 'desc' });
		expect(ops[6].data).toBe(3600);
	});

	it('leaves lists the new state lacks alone', () => {
		const s = baseState();
		const { loops: _l, tracks: _t, roleCategories: _c, ...rest } = s;
		expect(diffCollabState(s, rest as CollabState)).toEqual([]);
	});

	it('turns the old state into the new one when applied (generated documents)', () => {
		for (let seed = 1; seed <= 20; seed++) {
			const rand = mulberry(seed);
			const before = collabStateOf(makeLargeDoc(40));
			const after: CollabState = {
				...before,
				phrases: before.phrases
					.filter(() => rand() > 0.2)
					.map((p) => (rand() > 0.7 ? { ...p, text: `${p.text}!` } : p))
					.concat(rand() > 0.5 ? [phrase({ id: `n${seed}`, startTime: 900, endTime: 901 })] : []),
				bookmarks: before.bookmarks.filter(() => rand() > 0.5),
				meta: rand() > 0.5 ? { name: 'Nouveau', author: 'A' } : before.meta
			};
			const applied = applyCollabOps(before, diffCollabState(before, after));
			expect(byKey(applied.phrases)).toEqual(byKey(after.phrases));
			expect(byKey(applied.bookmarks)).toEqual(byKey(after.bookmarks));
			expect(applied.meta).toEqual(after.meta);
			expect(diffCollabState(applied, after)).toEqual([]);
		}
	});
});

function mulberry(seed: number): () => number {
	let a = seed;
	return () => {
		a |= 0;
		a = (a + 0x6d2b79f5) | 0;
		let t = Math.imul(a ^ (a >>> 15), 1 | a);
		t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
		return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
	};
}

describe('applying operations', () => {
	it('follows the rules of each entity', () => {
		const s = baseState();
		const cases: [string, CollabOpDraft, (r: CollabState) => unknown, unknown][] = [
			['upsert replaces in place', { entity: 'phrase', action: 'upsert', id: 'a', data: { ...s.phrases[0], text: 'X' } }, (r) => r.phrases.map((p) => p.id + p.text), ['aX', 'bDeux']],
			['upsert appends a new key', { entity: 'role', action: 'upsert', id: 'r2', data: role({ id: 'r2' }) }, (r) => r.roles.map((x) => x.id), ['r1', 'r2']],
			['upsert without data changes nothing', { entity: 'phrase', action: 'upsert', id: 'a' }, (r) => r === s, true],
			['delete removes the key', { entity: 'bookmark', action: 'delete', id: 'bk' }, (r) => r.bookmarks.length, 0],
			['tracks are keyed by their number as text', { entity: 'track', action: 'delete', id: '1' }, (r) => r.tracks!.map((t) => t.id), [0]],
			['meta: null removes, strings replace, others ignored', { entity: 'meta', action: 'set', data: { name: 5, author: null, description: 'd' } }, (r) => r.meta, { name: 'Essai', description: 'd' }],
			['start timecode', { entity: 'startTimecode', action: 'set', data: 36000 }, (r) => r.startTimecodeOffset, 36000],
			['a shift of 0 changes nothing', { entity: 'rezeruShift', action: 'set', data: { offsetSec: 0, fps: 25 } }, (r) => r === s, true],
			['a shift at fps 0 changes nothing', { entity: 'rezeruShift', action: 'set', data: { offsetSec: 2, fps: 0 } }, (r) => r === s, true],
			['a shift at fps 241 changes nothing', { entity: 'rezeruShift', action: 'set', data: { offsetSec: 2, fps: 241 } }, (r) => r === s, true],
			['unknown entity', { entity: 'video', action: 'set', data: 1 }, (r) => r === s, true]
		];
		for (const [name, op, read, expected] of cases) expect(read(applyCollabOp(s, op)), name).toEqual(expected);
		expect(s.phrases[0].text).toBe('Un');
	});

	it('shifts every timed item and rewrites its timecodes at the given rate from the start offset', () => {
		const s = { ...baseState(), startTimecodeOffset: 3600 };
		const r = applyCollabOp(s, { entity: 'rezeruShift', action: 'set', data: { offsetSec: 2, fps: 24 } });
		expect(r.phrases[0]).toMatchObject({ startTime: 3, endTime: 4, startTC: '01:00:03:00', endTC: '01:00:04:00' });
		expect(r.phrases[0].segments[0]).toMatchObject({ startTime: 3, endTime: 4 });
		expect(r.loops![0]).toMatchObject({ startTime: 3, endTime: 6, startTC: '01:00:03:00' });
		expect(r.bookmarks[0]).toMatchObject({ timecode: 7, timecodeString: '01:00:07:00' });
	});

	it('gives the same result in one list as one by one (duplicates, foreign keys, deletions and re-adds)', () => {
		for (let seed = 1; seed <= 40; seed++) {
			const rand = mulberry(seed);
			let start = baseState();
			if (seed % 5 === 0) start = { ...start, phrases: [...start.phrases, { ...start.phrases[0], text: 'dup' }] };
			if (seed % 7 === 0) start = { ...start, loops: undefined };
			const ids = ['a', 'b', 'c', 'd'];
			const ops: CollabOpDraft[] = [];
			for (let i = 0; i < 30; i++) {
				const r = rand();
				const id = ids[Math.floor(rand() * ids.length)];
				if (r < 0.35) ops.push({ entity: 'phrase', action: 'upsert', id, data: phrase({ id: rand() > 0.9 ? 'z' : id, startTime: i, endTime: i + 1, text: `t${i}` }) });
				else if (r < 0.55) ops.push({ entity: 'phrase', action: 'delete', id });
				else if (r < 0.65) ops.push({ entity: 'loop', action: 'upsert', id, data: loop(id, i, i + 1, i) });
				else if (r < 0.7) ops.push({ entity: 'phrase', action: 'upsert', id });
				else if (r < 0.8) ops.push({ entity: 'rezeruShift', action: 'set', data: { offsetSec: 1, fps: 25 } });
				else if (r < 0.9) ops.push({ entity: 'meta', action: 'set', data: { name: `n${i}` } });
				else ops.push({ entity: 'sign', action: 'upsert', id: 'X', data: { code: 'X', label: `${i}` } });
			}
			const oneByOne = ops.reduce(applyCollabOp, start);
			expect(applyCollabOps(start, ops), `seed ${seed}`).toEqual(oneByOne);
		}
	});

	it('appends a key deleted and re-added within one list', () => {
		const s = baseState();
		const r = applyCollabOps(s, [
			{ entity: 'phrase', action: 'delete', id: 'a' },
			{ entity: 'phrase', action: 'upsert', id: 'a', data: s.phrases[0] }
		]);
		expect(r.phrases.map((p) => p.id)).toEqual(['b', 'a']);
	});
});

describe('the document and its shared state', () => {
	it('puts the shared state back, keeping lists the state lacks', () => {
		const doc = makeDoc({ loops: [loop('l1', 0, 1, 1)] });
		doc.metadata.author = 'Moi';
		const state: CollabState = { ...emptyCollabState(), meta: { name: 'Nom', description: 'D' }, startTimecodeOffset: 10 };
		const back = withCollabState(doc, state);
		expect(back.metadata).toMatchObject({ name: 'Nom', description: 'D' });
		expect(back.metadata).not.toHaveProperty('author');
		expect(back.loops).toEqual(doc.loops);
		expect(back.timeline.tracks).toEqual(doc.timeline.tracks);
		expect(back.timeline.startTimecodeOffset).toBe(10);
		expect(doc.metadata.author).toBe('Moi');
		const multilingual = withCollabState(doc, { ...state, adaptation: { sourceLanguage: 'fr', versions: [] } });
		expect(multilingual.metadata.version).toBe('3.0.0');
	});
});

describe('synchronisation state', () => {
	const op = (opId: string, seq?: number, text = opId): CollabOp => ({
		opId,
		entity: 'phrase',
		action: 'upsert',
		id: 'a',
		data: phrase({ id: 'a', startTime: 1, endTime: 2, text }),
		...(seq === undefined ? {} : { seq })
	});

	it('applies new remote operations, skips old ones and clears the echoed pending ones', () => {
		const start = { ...snapshotSync(baseState(), 10), pendingOps: [op('mine')] };
		const old = remoteSync(start, [op('x', 9, 'vieux'), op('mine', 10)]);
		expect(old.serverDoc).toBe(start.serverDoc);
		expect(old.pendingOps).toEqual([]);
		expect(old.lastSeq).toBe(10);
		const fresh = remoteSync(start, [op('y', 11, 'neuf')]);
		expect(fresh.serverDoc.phrases[0].text).toBe('neuf');
		expect(fresh.lastSeq).toBe(11);
		expect(fresh.pendingOps).toHaveLength(1);
	});

	it("skips a peer's malformed phrase but counts its sequence number", () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const start = snapshotSync(baseState(), 3);
		const bad = { ...op('x', 4), data: { ...(op('x').data as object), startTime: '1' } };
		const r = remoteSync(start, [bad, op('y', 5, 'bon')]);
		expect(r.lastSeq).toBe(5);
		expect(r.serverDoc.phrases[0].text).toBe('bon');
		expect(r.serverDoc.phrases.every((p) => typeof p.startTime === 'number')).toBe(true);
		expect(warn.mock.calls.some((c) => c[0] === '[collab]')).toBe(true);
		warn.mockRestore();
	});

	it("takes a peer's phrase at the times it holds, its stale segments carried along", () => {
		const start = snapshotSync(baseState(), 3);
		const moved = phrase({ id: 'x', startTime: 3, endTime: 4, text: 'déplacée' });
		moved.segments = [{ text: 'déplacée', startTime: 2, endTime: 3 }];
		const r = remoteSync(start, [{ opId: 'o', entity: 'phrase', action: 'upsert', id: 'x', data: moved, seq: 4 }]);
		expect(r.serverDoc.phrases.find((p) => p.id === 'x')).toMatchObject({ startTime: 3, endTime: 4, segments: [{ startTime: 3, endTime: 4 }] });
	});

	it('acknowledgements: applied ones enter the confirmed state once, others only leave', () => {
		const start = localSync(snapshotSync(baseState(), 5), [op('', undefined, 'A'), op('', undefined, 'B')]);
		const [first, second] = start.pendingOps;
		expect(first.opId).not.toBe(second.opId);
		expect(ackSync(start, [{ opId: 'unknown', status: 'applied', seq: 6 }])).toBe(start);
		const echoedAlready = ackSync(start, [{ opId: first.opId, status: 'applied', seq: 5 }]);
		expect(echoedAlready.serverDoc).toBe(start.serverDoc);
		expect(echoedAlready.pendingOps).toEqual([second]);
		const r = ackSync(start, [
			{ opId: first.opId, status: 'applied', seq: 6 },
			{ opId: second.opId, status: 'rejected', seq: 7 }
		]);
		expect(r.serverDoc.phrases[0].text).toBe('A');
		expect(r.lastSeq).toBe(6);
		expect(r.pendingOps).toEqual([]);
		expect(optimisticView(start).phrases[0].text).toBe('B');
		expect(optimisticView(start)).toBe(optimisticView(start));
	});

	it('finds gaps in a batch of sequence numbers', () => {
		const s = snapshotSync(emptyCollabState(), 10);
		const cases: [unknown[], boolean][] = [
			[[11, 12, 13], false],
			[[9, 10, 11], false],
			[[undefined, 11], false],
			[[12], true],
			[[11, 13], true],
			[[11, 11], true],
			[[], false]
		];
		for (const [seqs, gap] of cases) expect(seqGap(s, seqs), JSON.stringify(seqs)).toBe(gap);
	});
});

describe('collaborative undo', () => {
	it("sends nothing for an edit of a phrase someone deleted, and re-creates a deleted one", () => {
		const before = baseState();
		const edit = diffCollabState(before, { ...before, phrases: [{ ...before.phrases[0], text: 'édité' }, before.phrases[1]] });
		const entry = collabUndoEntry(before, edit);
		expect(entry.inverse).toEqual([{ entity: 'phrase', action: 'upsert', id: 'a', data: before.phrases[0] }]);
		const goneElsewhere = { ...before, phrases: [before.phrases[1]] };
		expect(chooseUndoOps(entry, goneElsewhere, 'undo')).toEqual([]);
		expect(chooseUndoOps(entry, before, 'undo')).toEqual(entry.inverse);

		const deletion = collabUndoEntry(before, [{ entity: 'phrase', action: 'delete', id: 'b' }]);
		const recreated = { ...before, phrases: [before.phrases[0], { ...before.phrases[1], text: 'refait' }] };
		expect(chooseUndoOps(deletion, recreated, 'undo')).toEqual([{ entity: 'phrase', action: 'upsert', id: 'b', data: before.phrases[1] }]);
		expect(chooseUndoOps(deletion, { ...before, phrases: [before.phrases[0]] }, 'redo')).toEqual([]);

		const creation = collabUndoEntry(before, [{ entity: 'role', action: 'upsert', id: 'r9', data: role({ id: 'r9' }) }]);
		expect(chooseUndoOps(creation, before, 'undo')).toEqual([]);
		expect(chooseUndoOps(creation, before, 'redo')).toHaveLength(1);
		const meta = collabUndoEntry(before, [{ entity: 'meta', action: 'set', data: { name: 'Z' } }]);
		expect(chooseUndoOps(meta, before, 'undo')).toEqual([{ entity: 'meta', action: 'set', data: { name: 'Essai' } }]);
	});

	it('keeps at most 100 entries and clears redo on a new change', () => {
		collabHistory.clear();
		for (let i = 0; i < 105; i++) collabHistory.push({ ops: [{ entity: 'meta', action: 'set', data: { name: `${i}` } }], inverse: [] });
		expect(collabHistory.current().undo).toHaveLength(100);
		expect(collabHistory.current().undo[0].ops[0].data).toEqual({ name: '5' });
		const last = collabHistory.take('undo');
		expect(last?.ops[0].data).toEqual({ name: '104' });
		expect(collabHistory.current().redo).toEqual([last]);
		collabHistory.push({ ops: [], inverse: [] });
		expect(collabHistory.current().redo).toEqual([]);
		collabHistory.clear();
		expect(collabHistory.take('redo')).toBeUndefined();
	});
});
