// @vitest-environment node
// The loopback room of tests/fakes/cloud_room.js speaks the room protocol as strictly as the
// service: keep-alives, locks that go with their socket, membership read on every message,
// operations checked and refused rather than thrown on, snapshots after a REST write.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WebSocket, WebSocketServer } from 'ws';
import { makeDoc, phrase } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';

vi.setConfig({ testTimeout: 30_000 });

type Msg = Record<string, unknown> & { type: string };
interface Fake {
	origin: string;
	projects: Map<string, { members: Map<string, string> }>;
	addUser(token: string, user: { userId: string; name: string }): void;
	seedProject(id: string, doc: ProjectDocument, owner: { userId: string; name: string }, members?: { user: { userId: string; name: string }; role: string }[]): unknown;
	userOf(token: string): { userId: string; name: string };
	roomState(id: string): { phrases: { id: string; text: string; startTime: number; startTC: string }[] };
	close(): Promise<void>;
}

const FAKE_URL = new URL('../../../../tests/fakes/cloud_room.js', import.meta.url).href;
const { startCloudRoom, PING_INTERVAL_MS } = (await import(/* @vite-ignore */ FAKE_URL)) as {
	PING_INTERVAL_MS: number;
	startCloudRoom(options: { WebSocketServer: typeof WebSocketServer; pingIntervalMs?: number }): Promise<Fake>;
};
const until = (probe: () => void) => vi.waitFor(probe, { timeout: 10_000, interval: 10 });

let fake: Fake;
const sockets: WebSocket[] = [];

interface Peer {
	ws: WebSocket;
	got: Msg[];
	closed: boolean;
	send(m: unknown): void;
	last(type: string): Msg | undefined;
}

async function connect(token: string): Promise<Peer> {
	const url = fake.origin.replace('http://', 'ws://') + '/api/v1/projects/proj-1/room?caps=opsBatch';
	const ws = new WebSocket(url, [`bearer.${token}`]);
	sockets.push(ws);
	const peer: Peer = {
		ws,
		got: [],
		closed: false,
		send: (m) => ws.send(JSON.stringify(m)),
		last: (type) => [...peer.got].reverse().find((m) => m.type === type)
	};
	ws.on('message', (data) => peer.got.push(JSON.parse(String(data)) as Msg));
	ws.on('close', () => (peer.closed = true));
	await new Promise<void>((resolve, reject) => {
		ws.once('open', () => resolve());
		ws.once('error', reject);
	});
	await until(() => expect(peer.last('snapshot')).toBeDefined());
	return peer;
}

/** The status line the room answers an upgrade with. */
function upgradeStatus(token: string): Promise<number> {
	return new Promise((resolve) => {
		const ws = new WebSocket(fake.origin.replace('http://', 'ws://') + '/api/v1/projects/proj-1/room', [`bearer.${token}`]);
		ws.on('unexpected-response', (_req, res) => {
			resolve(res.statusCode ?? 0);
			ws.terminate();
		});
		ws.on('open', () => {
			resolve(101);
			ws.close();
		});
		ws.on('error', () => {});
	});
}

async function start(pingIntervalMs?: number) {
	fake = await startCloudRoom({ WebSocketServer, pingIntervalMs });
	fake.addUser('tok-a', { userId: 'ua', name: 'Ana' });
	fake.addUser('tok-b', { userId: 'ub', name: 'Bruno' });
	fake.addUser('tok-x', { userId: 'ux', name: 'Xavier' });
	fake.seedProject('proj-1', makeDoc({ id: 'proj-1', phrases: [phrase({ id: 'a', startTime: 1, endTime: 2, text: 'Bonjour' })] }), fake.userOf('tok-a'), [
		{ user: fake.userOf('tok-b'), role: 'editor' }
	]);
}

const upsert = (opId: string, data: unknown, id = 'a') => ({ type: 'op', opId, entity: 'phrase', action: 'upsert', id, data });
const good = (opId: string, text: string) => upsert(opId, phrase({ id: 'a', startTime: 1, endTime: 2, text }));
const resultOf = (p: Peer, opId: string) =>
	p.got.flatMap((m) => (m.type === 'ops_ack' ? (m.results as { opId: string; status: string; reason?: string }[]) : [])).find((r) => r.opId === opId);

beforeEach(() => {
	sockets.length = 0;
});

afterEach(async () => {
	for (const ws of sockets) ws.terminate();
	await fake.close();
});

describe('the room fake', () => {
	it('sends "ping" keep-alives at its period', async () => {
		await start(40);
		const a = await connect('tok-a');
		await until(() => expect(a.got.filter((m) => m.type === 'ping').length).toBeGreaterThanOrEqual(3));
	});

	it('keeps a quiet room alive well inside the client watchdog by default', () => {
		expect(PING_INTERVAL_MS).toBeGreaterThan(0);
		expect(PING_INTERVAL_MS).toBeLessThanOrEqual(40_000 / 2);
	});

	it("releases a holder's locks when its socket closes", async () => {
		await start();
		const a = await connect('tok-a');
		const b = await connect('tok-b');
		a.send({ type: 'lock_acquire', phraseId: 'a' });
		await until(() => expect(b.last('locks')?.locks).toEqual([{ phraseId: 'a', userId: 'ua', name: 'Ana' }]));
		a.ws.close();
		await until(() => expect(b.last('locks')?.locks).toEqual([]));
	});

	it('reads membership on every message: a removed member is refused and its socket closed', async () => {
		await start();
		const b = await connect('tok-b');
		fake.projects.get('proj-1')!.members.delete('ub');
		b.send(good('op-1', 'Après le départ'));
		await until(() => expect(resultOf(b, 'op-1')).toMatchObject({ status: 'rejected', reason: 'NotEditor' }));
		await until(() => expect(b.closed).toBe(true));
		expect(fake.roomState('proj-1').phrases[0].text).toBe('Bonjour');
		expect(await upgradeStatus('tok-b')).toBe(403);
		expect(await upgradeStatus('tok-unknown')).toBe(401);
		expect(await upgradeStatus('tok-a')).toBe(101);
	});

	it.each([
		{ name: 'an upsert without data', op: upsert('bad', null), reason: 'InvalidOp' },
		{ name: 'an id other than the key', op: upsert('bad', phrase({ id: 'z', startTime: 1, endTime: 2 })), reason: 'InvalidOp' },
		{ name: 'segments that are not a list', op: upsert('bad', { ...phrase({ id: 'a', startTime: 1, endTime: 2 }), segments: {} }), reason: 'InvalidOp' },
		{ name: 'a time that is not a number', op: upsert('bad', { ...phrase({ id: 'a', startTime: 1, endTime: 2 }), startTime: '1' }), reason: 'InvalidOp' },
		{ name: 'an unknown entity', op: { type: 'op', opId: 'bad', entity: 'widget', action: 'upsert', id: 'a', data: {} }, reason: 'InvalidOp' },
		{ name: 'a text longer than a phrase holds', op: good('bad', 'x'.repeat(10_001)), reason: 'TooLarge' },
		{ name: 'a shift at no frame rate', op: { type: 'op', opId: 'bad', entity: 'rezeruShift', action: 'set', data: { offsetSec: 1, fps: 0 } }, reason: 'BadShift' }
	])('answers $name with a rejection, then applies the next operations', async ({ op, reason }) => {
		await start();
		const a = await connect('tok-a');
		a.send(op);
		await until(() => expect(resultOf(a, 'bad')).toMatchObject({ status: 'rejected', reason }));
		a.send(good('ok', 'Toujours là'));
		a.send({ type: 'op', opId: 'shift', entity: 'rezeruShift', action: 'set', data: { offsetSec: 1, fps: 25 } });
		await until(() => expect(resultOf(a, 'shift')).toMatchObject({ status: 'applied' }));
		expect(fake.roomState('proj-1').phrases[0]).toMatchObject({ text: 'Toujours là', startTime: 2, startTC: '00:00:02:00' });
	});

	it('sends every member a snapshot after a versioned REST write replaced the state', async () => {
		await start();
		const a = await connect('tok-a');
		const b = await connect('tok-b');
		const doc = makeDoc({ id: 'proj-1', phrases: [phrase({ id: 'a', startTime: 1, endTime: 2, text: 'Écrasé' })] });
		const res = await fetch(`${fake.origin}/api/v1/projects/proj-1`, {
			method: 'PUT',
			headers: { Authorization: 'Bearer tok-a', 'Content-Type': 'application/json', 'If-Match': '1' },
			body: JSON.stringify({ document: doc, name: 'Projet' })
		});
		expect(res.status).toBe(200);
		for (const p of [a, b]) await until(() => expect((p.last('snapshot')?.phrases as { text: string }[])[0].text).toBe('Écrasé'));
	});
});
