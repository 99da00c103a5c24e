// Edit-to-screen latency between two clients through the loopback room: a phrase typed in one
// client until the other's project store holds it, beside a raw WebSocket round trip to an echo
// server in the same run (goal: p99 under 3×). The capture debounce (250 ms) is the session's
// own pacing and is left out: the edit is captured at once. Edits are 20 ms apart, since the
// session never captures faster than once per typing pause and paints at most every 16 ms.
import { expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { WebSocket, WebSocketServer } from 'ws';
import { makeDoc, phrase } from '../src/lib/document/fixtures/builders';
import type { ProjectDocument } from '../src/lib/document/types';

const ROUNDS = 200;
const GOAL = 3;
const FAKE_URL = new URL('../../tests/fakes/cloud_room.js', import.meta.url).href;

const seed = () =>
	makeDoc({ id: 'p1', phrases: Array.from({ length: 50 }, (_, i) => phrase({ id: `ph${i}`, startTime: i * 2, endTime: i * 2 + 1, text: `T${i}` })) });

async function client(origin: string, token: string, userId: string) {
	vi.resetModules();
	const session = await import('../src/lib/cloud/collabSession');
	const room = await import('../src/lib/cloud/collabRoom');
	const sync = await import('../src/lib/cloud/cloudSync');
	const cc = await import('../src/lib/cloud/cloudClient');
	const store = writable<ProjectDocument | null>(structuredClone(seed()));
	cc.setCloudClientDeps({ tokenLenient: async () => token, tokenStrict: async () => token, baseUrl: () => origin, fetch: (u, i) => fetch(u, i) });
	room.setRoomSocketFactory((url, protocols) => new WebSocket(url, protocols) as unknown as globalThis.WebSocket);
	sync.markCloud('p1', 'editor');
	sync.setCollabRole('editor', true);
	session.setCollabSessionDeps({ project: { subscribe: (r) => store.subscribe(r), get: () => get(store), set: (d) => store.set(d) }, selfUserId: () => userId });
	room.joinRoom('p1');
	session.startCollabSync('p1');
	return { session, room, store };
}

function p99(values: number[]): number {
	const sorted = [...values].sort((a, b) => a - b);
	return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))];
}

it('edit-to-screen latency through the room', async () => {
	const { startCloudRoom } = await import(/* @vite-ignore */ FAKE_URL);
	const fake = await startCloudRoom({ WebSocketServer });
	fake.addUser('a', { userId: 'ua', name: 'A' });
	fake.addUser('b', { userId: 'ub', name: 'B' });
	fake.seedProject('p1', seed(), fake.userOf('a'), [{ user: fake.userOf('b'), role: 'editor' }]);
	const a = await client(fake.origin, 'a', 'ua');
	const b = await client(fake.origin, 'b', 'ub');
	await vi.waitFor(() => expect(a.session.testing.live() && b.session.testing.live()).toBe(true), { timeout: 10_000 });

	// Baseline: the same kind of text over a raw socket to an echo server.
	const echo = new WebSocketServer({ port: 0, host: '127.0.0.1' });
	await new Promise((r) => echo.once('listening', r));
	echo.on('connection', (ws) => ws.on('message', (d) => ws.send(String(d))));
	const port = (echo.address() as { port: number }).port;
	const raw = new WebSocket(`ws://127.0.0.1:${port}`);
	await new Promise((r) => raw.once('open', r));
	const rawTimes: number[] = [];
	for (let i = 0; i < ROUNDS; i++) {
		const t0 = performance.now();
		await new Promise<void>((resolve) => {
			raw.once('message', () => resolve());
			raw.send(JSON.stringify({ type: 'ops', ops: [{ opId: `o${i}`, entity: 'phrase', action: 'upsert', id: 'ph1', data: seed().phrases[1] }] }));
		});
		rawTimes.push(performance.now() - t0);
	}

	const times: number[] = [];
	for (let i = 0; i < ROUNDS; i++) {
		await new Promise((r) => setTimeout(r, 20));
		const text = `Texte ${i}`;
		const t0 = performance.now();
		const shown = new Promise<void>((resolve) => {
			const stop = b.store.subscribe((d) => {
				if (d?.phrases[i % 50].text === text) {
					queueMicrotask(() => stop());
					resolve();
				}
			});
		});
		const d = get(a.store)!;
		a.store.set({ ...d, phrases: d.phrases.map((p, j) => (j === i % 50 ? { ...p, text } : p)) });
		a.session.testing.capture();
		await shown;
		times.push(performance.now() - t0);
	}
	const ratio = p99(times) / p99(rawTimes);
	const median = (v: number[]) => [...v].sort((x, y) => x - y)[Math.floor(v.length / 2)];
	console.log(
		`[bench] room edit-to-screen p99 ${p99(times).toFixed(2)} ms   raw WebSocket round trip p99 ${p99(rawTimes).toFixed(2)} ms   ratio ${ratio.toFixed(2)} goal < ${GOAL} ${ratio < GOAL ? 'ok' : 'MISSED'} (medians ${median(times).toFixed(2)} and ${median(rawTimes).toFixed(2)} ms)`
	);
	raw.close();
	echo.close();
	a.session.stopCollabSync();
	b.session.stopCollabSync();
	a.room.leaveRoom();
	b.room.leaveRoom();
	await fake.close();
});
