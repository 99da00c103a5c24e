// Activity history costs: grouping and describing the records of a busy session as the history
// panel lists them (grouping, first touches, subjects, sentences against the previous data,
// revert eligibility), beside one JSON.parse of the same records as the service sends them,
// measured in the same run. Goals: 5,000 records under 3× the parse; 50,000 under 12× the
// 5,000 figure (linear growth: no lookup over all records per group).
import { expect, it } from 'vitest';
import { makeDoc, phrase, role } from '../src/lib/document/fixtures/builders';
import { activityFeedEntries } from '../src/lib/cloud/activityFeed';
import { parseActivityRecord } from '../src/lib/cloud/collabActivity';
import type { ActivityRecord } from '../src/lib/cloud/activityGroups';

const ROUNDS = 25;
const PARSE_GOAL = 3;
const GROWTH_GOAL = 12;

/** A session's wire records: typing runs, moves, role changes, gestures, settings, shifts. */
function wireRecords(n: number): Record<string, unknown>[] {
	const out: Record<string, unknown>[] = [];
	const authors = ['ana', 'bruno', 'chloe', 'david'];
	for (let seq = 1; out.length < n; seq++) {
		const i = out.length;
		const authorId = authors[(i >> 3) % authors.length];
		const id = `p${(i * 7) % 900}`;
		const kind = i % 23;
		const base = { seq, opId: `op${seq}`, authorId, authorName: authorId.toUpperCase(), createdAt: new Date(1_765_000_000_000 + seq * 1000).toISOString() };
		if (kind === 0) out.push({ ...base, entity: 'meta', action: 'set', data: { name: `Projet ${seq}` } });
		else if (kind === 1) out.push({ ...base, entity: 'rezeruShift', action: 'set', data: { offsetSec: 0.04, fps: 25 } });
		else if (kind < 6) out.push({ ...base, entity: 'phrase', action: 'upsert', entityKey: `g${seq}`, gestureId: `gest${seq - kind}` });
		else if (kind === 6) out.push({ ...base, entity: 'role', action: 'upsert', entityKey: `r${i % 12}`, data: { id: `r${i % 12}`, name: `Rôle ${i % 12}` } });
		else if (kind === 7) out.push({ ...base, entity: 'phrase', action: 'delete', entityKey: id });
		else {
			const start = (i % 900) * 2 + (kind % 3) * 0.04;
			out.push({ ...base, entity: 'phrase', action: 'upsert', entityKey: id, data: { id, text: `Réplique ${i % 5}`, trackId: kind % 2, roleId: `r${kind % 3}`, startTime: start, endTime: start + 1.5 } });
		}
	}
	return out;
}

const doc = makeDoc({
	roles: Array.from({ length: 12 }, (_, i) => role({ id: `r${i}`, name: `Rôle ${i}` })),
	phrases: Array.from({ length: 900 }, (_, i) => phrase({ id: `p${i}`, startTime: i * 2, endTime: i * 2 + 1.5, text: `Réplique ${i}` }))
});
doc.video.source = { ...doc.video.source, fps: 25 } as typeof doc.video.source;
const people = { name: () => null, color: () => 'oklch(0.62 0.15 0)', avatar: () => null };

// The fastest round: on a shared machine the slower ones measure the neighbours.
const best = (xs: number[]) => Math.min(...xs);

// Collected before each timed run (the config starts the worker with --expose-gc), so that a
// collection of the previous run's garbage is not charged to the next one.
const collect = (globalThis as { gc?: () => void }).gc ?? (() => {});

/**
 * The fastest round of the feed over `lists` distinct lists of `n` records each, per list, and of
 * one JSON.parse of a list. The 5,000 figure is taken over ten distinct lists in a row, so that both
 * sizes run as long, over as many records in memory, and meet a busy machine alike.
 */
function measure(n: number, lists: number): { parse: number; feed: number; entries: number } {
	const text = JSON.stringify({ ops: wireRecords(n) });
	const parsed = () => (JSON.parse(text).ops as unknown[]).map(parseActivityRecord).filter((r): r is ActivityRecord => r !== null);
	const sets = Array.from({ length: lists }, parsed);
	const parses: number[] = [];
	const feeds: number[] = [];
	let entries = 0;
	for (let i = 0; i < ROUNDS; i++) {
		collect();
		let t = performance.now();
		JSON.parse(text);
		parses.push(performance.now() - t);
		// Fresh copies each round: the feed's per-list index is built inside the measure.
		const copies = sets.map((records) => records.slice());
		collect();
		t = performance.now();
		for (const list of copies) entries = activityFeedEntries(list, doc, people).length;
		feeds.push((performance.now() - t) / lists);
	}
	return { parse: best(parses), feed: best(feeds), entries };
}

it('groups and describes the activity in linear time, near one parse of it', () => {
	measure(5000, 1);
	const small = measure(5000, 10);
	const large = measure(50000, 1);
	const parseRatio = small.feed / small.parse;
	const growth = large.feed / small.feed;
	console.log(
		`[bench] activity 5,000 records: ${small.feed.toFixed(2)} ms for ${small.entries} entries; baseline JSON.parse ${small.parse.toFixed(2)} ms; ratio ${parseRatio.toFixed(2)} (goal <= ${PARSE_GOAL})`
	);
	console.log(
		`[bench] activity 50,000 records: ${large.feed.toFixed(2)} ms; baseline the 5,000 figure ${small.feed.toFixed(2)} ms; ratio ${growth.toFixed(2)} (goal <= ${GROWTH_GOAL}); JSON.parse ${large.parse.toFixed(2)} ms`
	);
	expect(parseRatio).toBeLessThanOrEqual(PARSE_GOAL);
	expect(growth).toBeLessThanOrEqual(GROWTH_GOAL);
});
