// Collaborative state costs on a 5,000-phrase project, each beside one JSON.stringify of the
// shared state in the same run:
// - 500 remote operations (phrase upserts and deletions, a role, a bookmark) applied in one
//   batch (goal under 2×);
// - the diff after a one-phrase edit, which must compare untouched phrases by identity
//   (goal under 0.25×).
import { makeLargeDoc } from '../src/lib/document/fixtures/builders';
import { applyCollabOps, collabStateOf, diffCollabState, type CollabOpDraft } from '../src/lib/cloud/collabOps';
import { median, time } from './edit.bench';

const PHRASES = 5000;
const ROUNDS = 30;
const APPLY_GOAL = 2;
const DIFF_GOAL = 0.25;

function line(name: string, ms: number, baseline: number, goal: number): boolean {
	const ratio = ms / baseline;
	const ok = ratio < goal;
	console.log(
		`[collab-bench] ${name.padEnd(34)} ${ms.toFixed(2).padStart(8)} ms   JSON.stringify ${baseline.toFixed(2)} ms   ratio ${ratio.toFixed(2)} goal < ${goal} ${ok ? 'ok' : 'MISSED'}`
	);
	return ok;
}

export function run(): boolean {
	const state = collabStateOf(makeLargeDoc(PHRASES));
	const ops: CollabOpDraft[] = [];
	for (let i = 0; i < 480; i++) {
		const p = state.phrases[(i * 37) % PHRASES];
		ops.push(i % 6 === 5 ? { entity: 'phrase', action: 'delete', id: p.id } : { entity: 'phrase', action: 'upsert', id: p.id, data: { ...p, text: `${p.text} ${i}` } });
	}
	for (let i = 0; i < 10; i++) ops.push({ entity: 'role', action: 'upsert', id: `r${i}`, data: { id: `r${i}`, name: 'R', color: '#fff' } });
	for (let i = 0; i < 10; i++) ops.push({ entity: 'bookmark', action: 'upsert', id: `b${i}`, data: { id: `b${i}`, timecode: i, timecodeString: '', label: 'x' } });

	const stringify: number[] = [];
	const applies: number[] = [];
	const diffs: number[] = [];
	for (let i = 0; i < ROUNDS; i++) {
		stringify.push(time(() => JSON.stringify(state)));
		applies.push(time(() => applyCollabOps(state, ops)));
		const p = state.phrases[2500];
		const edited = { ...state, phrases: state.phrases.map((x) => (x === p ? { ...p, text: `${p.text}!` } : x)) };
		diffs.push(time(() => diffCollabState(state, edited)));
	}
	const base = median(stringify);
	console.log(`[collab-bench] ${PHRASES} phrases, median of ${ROUNDS}`);
	const a = line(`${ops.length} remote operations applied`, median(applies), base, APPLY_GOAL);
	const b = line('diff after a one-phrase edit', median(diffs), base, DIFF_GOAL);
	return a && b;
}
