import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { makeDoc, phrase } from '../document/fixtures/builders';
import type { ProjectDocument } from '../document/types';
import { testing as cloudClientTesting } from './cloudClient';
import * as sync from './cloudSync';
import * as room from './collabRoom';
import * as session from './collabSession';

class FakeSocket {
	static current: FakeSocket | null = null;
	readyState = 1;
	sent: string[] = [];
	onopen: ((e: Event) => void) | null = null;
	onmessage: ((e: MessageEvent) => void) | null = null;
	onclose: ((e: CloseEvent) => void) | null = null;
	onerror: ((e: Event) => void) | null = null;
	constructor() {
		FakeSocket.current = this;
	}
	send(text: string) {
		this.sent.push(text);
	}
	close() {
		this.readyState = 3;
	}
	receive(message: unknown) {
		this.onmessage?.({ data: JSON.stringify(message) } as MessageEvent);
	}
}

let store: ReturnType<typeof writable<ProjectDocument | null>>;
let notices: string[];
let writes: number;
let commentLoads: boolean[];

function doc(): ProjectDocument {
	return makeDoc({ id: 'p1', phrases: [phrase({ id: 'a', startTime: 4, endTime: 5, text: 'A' }), phrase({ id: 'b', startTime: 6, endTime: 7, text: 'B' })] });
}

const sentOps = () =>
	(FakeSocket.current?.sent ?? [])
		.map((t) => JSON.parse(t))
		.filter((m) => m.type === 'ops' || m.type === 'op')
		.flatMap((m) => (m.type === 'ops' ? m.ops : [m]));

function snapshot(extra: Record<string, unknown> = {}) {
	const d = doc();
	FakeSocket.current!.receive({ type: 'snapshot', seq: 10, version: 2, capabilities: ['opsBatch', 'rezeruShift'], phrases: d.phrases, roles: [], bookmarks: [], ...extra });
}

function type(id: string, text: string) {
	const d = get(store)!;
	store.set({ ...d, phrases: d.phrases.map((p) => (p.id === id ? { ...p, text } : p)) });
}

beforeEach(async () => {
	vi.useFakeTimers();
	sync.testing.reset();
	room.testing.reset();
	session.testing.reset();
	store = writable<ProjectDocument | null>(doc());
	notices = [];
	writes = 0;
	commentLoads = [];
	cloudClientTesting.setDeps({ tokenLenient: async () => 'tok', baseUrl: () => 'https://cloud.test' });
	room.setRoomSocketFactory(() => new FakeSocket() as unknown as WebSocket);
	sync.markCloud('p1', 'editor');
	sync.setCollabRole('editor', true);
	session.testing.setDeps({
		project: {
			subscribe: (run) => store.subscribe(run),
			get: () => get(store),
			set: (d) => {
				writes++;
				store.set(d);
			}
		},
		notify: (m) => notices.push(m),
		comments: { load: (_id, force) => void commentLoads.push(force), reset: () => {} },
		now: () => Date.now()
	});
	room.joinRoom('p1');
	await vi.advanceTimersByTimeAsync(0);
	FakeSocket.current!.receive({ type: 'presence' });
	session.startCollabSync('p1');
	snapshot();
});

afterEach(() => {
	session.testing.reset();
	room.testing.reset();
	vi.useRealTimers();
});

describe('collaborative session', () => {
	it('captures typing once per 250-ms pause, one upsert of the phrase each time', async () => {
		for (const text of ['A1', 'A12', 'A123']) {
			type('a', text);
			await vi.advanceTimersByTimeAsync(100);
		}
		expect(sentOps()).toEqual([]);
		await vi.advanceTimersByTimeAsync(250);
		expect(sentOps().map((o) => `${o.entity}:${o.id}:${o.data.text}`)).toEqual(['phrase:a:A123']);
	});

	it("never captures a viewer's edits", async () => {
		sync.setCollabRole('viewer', true);
		type('a', 'interdit');
		await vi.advanceTimersByTimeAsync(1000);
		expect(sentOps()).toEqual([]);
	});

	it('sends an edit made during a shift preview with its unshifted times', async () => {
		const rebases: number[] = [];
		const handle = session.shiftProvider('p1', 25, (u) => rebases.push(u.offset)) as { preview(o: number): void; finish(k: boolean): void };
		handle.preview(2);
		expect(get(store)!.phrases[0].startTime).toBe(6);
		type('a', 'pendant');
		await vi.advanceTimersByTimeAsync(300);
		const edit = sentOps().find((o) => o.entity === 'phrase')!;
		expect(edit.data).toMatchObject({ text: 'pendant', startTime: 4, endTime: 5 });
		handle.preview(-10);
		expect(rebases[rebases.length - 1]).toBe(-4);
		handle.finish(true);
		expect(sentOps().find((o) => o.entity === 'rezeruShift').data).toEqual({ offsetSec: -4, fps: 25 });
	});

	it('writes the store at most once per 16 ms however many operations arrive', async () => {
		writes = 0;
		for (let i = 0; i < 20; i++)
			FakeSocket.current!.receive({ type: 'op', opId: `r${i}`, entity: 'phrase', action: 'upsert', id: 'b', data: { ...doc().phrases[1], text: `B${i}` }, seq: 11 + i, authorId: 'u2' });
		expect(writes).toBeLessThanOrEqual(1);
		await vi.advanceTimersByTimeAsync(16);
		expect(writes).toBeLessThanOrEqual(2);
		expect(get(store)!.phrases[1].text).toBe('B19');
	});

	it('reloads the comments, forced, on a second snapshot in a row', () => {
		snapshot();
		expect(commentLoads).toEqual([false, true]);
	});

	it('shows the rights message once however many rejections come', async () => {
		for (const text of ['x', 'y', 'z']) {
			type('a', text);
			await vi.advanceTimersByTimeAsync(300);
			const last = sentOps().pop();
			FakeSocket.current!.receive({ type: 'op_rejected', opId: last.opId, reason: 'Other' });
		}
		expect(notices.filter((n) => n === session.RIGHTS_MESSAGE)).toHaveLength(1);
		expect(get(store)!.phrases[0].text).toBe('A');
	});

	it("skips a snapshot's malformed phrase and a peer's phrase with a text start time", async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		snapshot({ phrases: [...doc().phrases, { id: 'bad', startTime: 'x' }] });
		expect(get(store)!.phrases.map((p) => p.id)).toEqual(['a', 'b']);
		FakeSocket.current!.receive({ type: 'op', opId: 'r1', entity: 'phrase', action: 'upsert', id: 'c', data: { ...doc().phrases[0], id: 'c', startTime: '7' }, seq: 11, authorId: 'u2' });
		FakeSocket.current!.receive({ type: 'op', opId: 'r2', entity: 'phrase', action: 'delete', id: 'b', seq: 12, authorId: 'u2' });
		await vi.advanceTimersByTimeAsync(20);
		expect(get(store)!.phrases.map((p) => p.id)).toEqual(['a']);
		expect(session.testing.lastSeq()).toBe(12);
		warn.mockRestore();
	});

	it('resynchronises when a batch stays unacknowledged for 30 s, and resends single operations', async () => {
		type('a', 'bloqué');
		await vi.advanceTimersByTimeAsync(300);
		const socket = FakeSocket.current!;
		expect(sentOps()).toHaveLength(1);
		await vi.advanceTimersByTimeAsync(30_000);
		expect(socket.readyState).toBe(1);
		await vi.advanceTimersByTimeAsync(5_000);
		expect(socket.readyState).toBe(3);

		// A room without batches: the operation goes again once its 30 s are over.
		await vi.advanceTimersByTimeAsync(1_000);
		FakeSocket.current!.receive({ type: 'presence' });
		snapshot({ capabilities: [] });
		const again = () => FakeSocket.current!.sent.map((t) => JSON.parse(t)).filter((m) => m.type === 'op');
		expect(again()).toHaveLength(1);
		await vi.advanceTimersByTimeAsync(36_000);
		expect(again()).toHaveLength(2);
		expect(again()[1].opId).toBe(again()[0].opId);
	});
});
