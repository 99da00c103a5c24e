// One oversized item from the room never holds the page: a frame over its bound is refused from
// its length before any parse (with a notice), an item over its bound inside an accepted frame is
// left out, and the sender refuses what the receiver would.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { testing as cloudClientTesting } from './cloudClient';
import * as sync from './cloudSync';
import * as room from './collabRoom';
import { applyCommentEvent, projectComments, resetProjectComments } from './collabComments';
import { isValidRemoteOp } from './remoteEntities';
import { OutgoingOpQueue } from './outgoingQueue';
import { COMMENT_BODY_LIMIT, PHRASE_TEXT_LIMIT, oversizedFrame } from './roomBounds';
import { phrase } from '../document/fixtures/builders';
import { get } from 'svelte/store';

class FakeSocket {
	static last: FakeSocket | null = null;
	readyState = 1;
	sent: string[] = [];
	onopen: ((e: Event) => void) | null = null;
	onmessage: ((e: MessageEvent) => void) | null = null;
	onclose: ((e: CloseEvent) => void) | null = null;
	onerror: ((e: Event) => void) | null = null;
	constructor() {
		FakeSocket.last = this;
	}
	send(text: string) {
		this.sent.push(text);
	}
	close() {
		this.readyState = 3;
	}
	receive(text: string) {
		this.onmessage?.({ data: text } as MessageEvent);
	}
}

const bigPhrase = (chars: number) => phrase({ id: 'p1', startTime: 1, endTime: 2, text: 'x'.repeat(chars) });
const opsFrame = (chars: number) =>
	JSON.stringify({ type: 'ops', authorId: 'ub', version: 2, ops: [{ opId: 'o1', entity: 'phrase', action: 'upsert', id: 'p1', data: bigPhrase(chars), seq: 1 }] });
const commentFrame = (chars: number) =>
	JSON.stringify({
		type: 'comment',
		event: 'created',
		thread: { phraseId: 'p1', createdAt: '2026-01-01T00:00:00Z', comments: [] },
		comment: { commentId: 'c1', authorId: 'ub', authorName: 'Bruno', body: 'y'.repeat(chars), mentions: [], createdAt: '2026-01-01T00:00:00Z' }
	});

describe('frames refused before they are read', () => {
	let sinkGot: unknown[];
	let oversized: string[];
	let parse: ReturnType<typeof vi.spyOn>;

	beforeEach(async () => {
		vi.useFakeTimers();
		sync.testing.reset();
		room.testing.reset();
		resetProjectComments();
		sinkGot = [];
		oversized = [];
		cloudClientTesting.setDeps({ tokenLenient: async () => 'tok', baseUrl: () => 'https://cloud.test' });
		room.setRoomSocketFactory(() => new FakeSocket() as unknown as WebSocket);
		room.setRoomMessageSink((m) => void sinkGot.push(m));
		room.setRoomHandlers({ oversized: (kind) => void oversized.push(kind), comment: applyCommentEvent });
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		room.joinRoom('proj-1');
		await vi.advanceTimersByTimeAsync(0);
		FakeSocket.last!.receive(JSON.stringify({ type: 'presence', self: { userId: 'ua', name: 'Ana' }, peers: [] }));
		parse = vi.spyOn(JSON, 'parse');
	});
	afterEach(() => {
		vi.restoreAllMocks();
		room.testing.reset();
		vi.useRealTimers();
	});

	it.each([
		{ name: "a peer's phrase of 6 MB", frame: () => opsFrame(6 * 1024 * 1024), kind: 'operation' },
		{ name: 'a comment of 2 MB', frame: () => commentFrame(2 * 1024 * 1024), kind: 'comment' },
		{ name: 'any other message of 3 MB', frame: () => JSON.stringify({ type: 'cursor', userId: 'ub', t: 1, pad: 'z'.repeat(3 * 1024 * 1024) }), kind: 'message' }
	])('$name is refused unparsed, told and logged', ({ frame, kind }) => {
		const text = frame();
		parse.mockClear();
		FakeSocket.last!.receive(text);
		expect(parse.mock.calls.some((c) => c[0] === text)).toBe(false);
		expect(oversized).toEqual([kind]);
		expect(sinkGot.filter((m) => (m as { type: string }).type !== 'local:disconnected')).toEqual([]);
		expect(get(projectComments).byPhrase).toEqual({});
		expect(console.warn).toHaveBeenCalledWith('[collab-room]', expect.stringContaining('trop volumineux'));
	});

	it('lets a large snapshot and an ordinary operation through', () => {
		FakeSocket.last!.receive(JSON.stringify({ type: 'snapshot', seq: 0, phrases: Array.from({ length: 3000 }, (_, i) => bigPhrase(400 + (i % 3))) }));
		FakeSocket.last!.receive(opsFrame(200));
		expect(sinkGot.map((m) => (m as { type: string }).type)).toEqual(['snapshot', 'ops']);
		expect(oversized).toEqual([]);
	});

	it('leaves out a comment over the service limit inside an accepted frame', () => {
		FakeSocket.last!.receive(commentFrame(COMMENT_BODY_LIMIT + 1));
		expect(get(projectComments).byPhrase).toEqual({});
		FakeSocket.last!.receive(commentFrame(COMMENT_BODY_LIMIT));
		expect(get(projectComments).byPhrase.p1.comments).toHaveLength(1);
	});
});

describe('the bounds of one item', () => {
	it('a phrase over its text bound is refused from a peer and by the sender', () => {
		const op = (chars: number) => ({ opId: 'o', entity: 'phrase', action: 'upsert' as const, id: 'p1', data: bigPhrase(chars) });
		expect(isValidRemoteOp(op(PHRASE_TEXT_LIMIT))).toBe(true);
		expect(isValidRemoteOp(op(PHRASE_TEXT_LIMIT + 1))).toBe(false);
		const queue = new OutgoingOpQueue();
		expect(queue.enqueue([op(PHRASE_TEXT_LIMIT)])).toEqual([]);
		expect(queue.enqueue([op(PHRASE_TEXT_LIMIT + 1)])).toHaveLength(1);
	});

	it('reads the frame kind from its first bytes', () => {
		expect(oversizedFrame(opsFrame(100))).toBeNull();
		expect(oversizedFrame(opsFrame(2 * 1024 * 1024))).toBe('operation');
		expect(oversizedFrame(JSON.stringify({ seq: 1, type: 'snapshot', pad: 'x'.repeat(2 * 1024 * 1024) }))).toBeNull();
		expect(oversizedFrame(JSON.stringify({ t: 1, type: 'cursor', pad: 'x'.repeat(2 * 1024 * 1024) }))).toBe('message');
	});
});
