// The collaborators' cursor overlay for 100 peers (follow chains up to 10 long, some closed into
// cycles, the signed-in user following one of them) beside sorting their 100 markers by x in the
// same run (goal: at most 5×). The follow walk must stay linear: a quadratic one on the chains
// would cost far more than the sort.
import { expect, it } from 'vitest';
import { overlayMarkers, type OverlayInput } from '../src/lib/cloud/cursorOverlay';

const PEERS = 100;
const ROUNDS = 41;
const REPEAT = 200;
const GOAL = 5;

function scene(): OverlayInput {
	const peers = Array.from({ length: PEERS }, (_, i) => ({ userId: `peer-${i}`, name: `Collaborateur ${i}` }));
	const cursors = new Map<string, number>();
	const following = new Map<string, string>();
	for (let i = 0; i < PEERS; i++) {
		cursors.set(`peer-${i}`, ((i * 7919) % 600) / 3);
		const group = Math.floor(i / 10);
		const last = i % 10 === 9;
		// Chains of ten; every third chain closes into a cycle.
		if (!last) following.set(`peer-${i}`, `peer-${i + 1}`);
		else if (group % 3 === 0) following.set(`peer-${i}`, `peer-${group * 10}`);
	}
	return { selfId: 'me', selfLink: 'peer-15', playhead: 42, peers, cursors, following, pixelsPerSecond: 80 };
}

function time(fn: () => void): number {
	const t0 = performance.now();
	for (let i = 0; i < REPEAT; i++) fn();
	return (performance.now() - t0) / REPEAT;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

it('lays out 100 peers’ cursors within 5× of sorting their markers', () => {
	const input = scene();
	const markers = input.peers.map((p, i) => ({ key: p.userId, x: (input.cursors.get(p.userId) ?? 0) * input.pixelsPerSecond, i }));
	let sink = 0;
	const sorts: number[] = [];
	const overlays: number[] = [];
	for (let r = 0; r < ROUNDS; r++) {
		sorts.push(time(() => (sink += [...markers].sort((a, b) => a.x - b.x || a.i - b.i).length)));
		overlays.push(time(() => (sink += overlayMarkers(input).length)));
	}
	const base = median(sorts);
	const overlay = median(overlays);
	const ratio = overlay / base;
	console.log(
		`[bench] cursor overlay, ${PEERS} peers with chains and cycles: ${(overlay * 1000).toFixed(1)} µs   sorting their markers ${(base * 1000).toFixed(1)} µs   ratio ${ratio.toFixed(2)} goal <= ${GOAL} ${ratio <= GOAL ? 'ok' : 'MISSED'}`
	);
	expect(sink).toBeGreaterThan(0);
	expect(ratio).toBeLessThanOrEqual(GOAL);
});
