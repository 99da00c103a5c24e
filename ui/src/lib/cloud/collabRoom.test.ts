import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { testing as cloudClientTesting } from './cloudClient';
import * as sync from './cloudSync';
import * as room from './collabRoom';

class FakeSocket {
	static all: FakeSocket[] = [];
	readyState = 0;
	sent: string[] = [];
	closed = false;
	onopen: ((e: Event) => void) | null = null;
	onmessage: ((e: MessageEvent) => void) | null = null;
	onclose: ((e: CloseEvent) => void) | null = null;
	onerror: ((e: Event) => void) | null = null;
	constructor(
		readonly url: string,
		readonly protocols: string[]
	) {
		FakeSocket.all.push(this);
	}
	send(text: string) {
		if (this.readyState !== 1) throw new Error('not open');
		this.sent.push(text);
	}
	close() {
		this.closed = true;
		this.readyState = 3;
	}
	open() {
		this.readyState = 1;
		this.onopen?.(new Event('open'));
	}
	receive(message: unknown) {
		this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) } as MessageEvent);
	}
	serverClose() {
		this.readyState = 3;
		this.onclose?.({} as CloseEvent);
	}
}

const last = () => FakeSocket.all[FakeSocket.all.length - 1];
let token: string | null;

beforeEach(() => {
	vi.useFakeTimers();
	FakeSocket.all = [];
	token = 'tok';
	sync.testing.reset();
	room.testing.reset();
	cloudClientTesting.setDeps({ tokenLenient: async () => token, baseUrl: () => 'https://cloud.test' });
	room.setRoomSocketFactory((url, protocols) => new FakeSocket(url, protocols) as unknown as WebSocket);
});
afterEach(() => {
	room.testing.reset();
	vi.useRealTimers();
});

async function joined(projectId = 'p/1'): Promise<FakeSocket> {
	room.joinRoom(projectId);
	await vi.advanceTimersByTimeAsync(0);
	return last();
}

describe('room connection', () => {
	it('follows the status table', () => {
		const cases: [room.RoomStatus, string, boolean, room.RoomStatus][] = [
			['connected', 'leave', true, 'idle'],
			['idle', 'join', false, 'connecting'],
			['connecting', 'roster', false, 'connected'],
			['reconnecting', 'grace-expired', true, 'offline'],
			['connected', 'grace-expired', true, 'connected'],
			['connected', 'drop', true, 'reconnecting'],
			['offline', 'drop', true, 'offline'],
			['connecting', 'drop', false, 'unavailable'],
			['connected', 'other', true, 'connected']
		];
		for (const [status, event, was, next] of cases) expect(room.nextRoomStatus(status, event, was), `${status} ${event}`).toBe(next);
		expect([0, 1, 2, 3, 4, 5, -1].map(room.nextBackoffDelay)).toEqual([1000, 2000, 4000, 8000, 15000, 15000, 1000]);
	});

	it('connects with the bearer subprotocol to the percent-encoded room', async () => {
		const socket = await joined();
		expect(socket.url).toBe('wss://cloud.test/api/v1/projects/p%2F1/room?caps=opsBatch');
		expect(socket.protocols).toEqual(['bearer.tok']);
		expect(get(room.roomState)).toEqual({ projectId: 'p/1', status: 'connecting' });
	});

	it('stays "unavailable", not read-only, for a service that never answers, retrying every 15 s after the fourth attempt', async () => {
		await joined();
		const delays: number[] = [];
		for (let i = 0; i < 6; i++) {
			const before = FakeSocket.all.length;
			last().serverClose();
			let waited = 0;
			while (FakeSocket.all.length === before) {
				await vi.advanceTimersByTimeAsync(500);
				waited += 500;
			}
			delays.push(waited);
		}
		expect(delays).toEqual([1000, 2000, 4000, 8000, 15000, 15000]);
		expect(get(room.roomState).status).toBe('unavailable');
		expect(get(sync.readOnlyState).readOnly).toBe(false);
	});

	it('turns read-only only after 12 s of failed reconnection, and back on the next roster', async () => {
		sync.setCollabRole('editor', true);
		const socket = await joined();
		socket.open();
		socket.receive({ type: 'presence', self: { userId: 'u1', name: 'Moi' }, peers: [] });
		expect(get(room.roomState).status).toBe('connected');
		socket.serverClose();
		expect(get(room.roomState).status).toBe('reconnecting');
		await vi.advanceTimersByTimeAsync(11_999);
		expect(get(sync.readOnlyState).readOnly).toBe(false);
		await vi.advanceTimersByTimeAsync(1);
		expect(get(room.roomState).status).toBe('offline');
		expect(get(sync.readOnlyState).reason).toBe('offline');
		const again = last();
		again.open();
		again.receive({ type: 'presence', self: { userId: 'u1', name: 'Moi' } });
		expect(get(room.roomState).status).toBe('connected');
		expect(get(sync.readOnlyState).readOnly).toBe(false);
	});

	it('raises the media re-check on a reconnection roster only, and answers pings whatever the status', async () => {
		const media: string[] = [];
		room.setRoomHandlers({ media: (id, key) => media.push(`${id}|${key}`) });
		const first = await joined('p1');
		first.open();
		first.receive({ type: 'presence', self: null });
		expect(media).toEqual([]);
		first.serverClose();
		await vi.advanceTimersByTimeAsync(1000);
		const second = last();
		second.open();
		second.receive({ type: 'ping' });
		expect(second.sent).toEqual(['{"type":"pong"}']);
		expect(get(room.roomState).status).toBe('reconnecting');
		second.receive({ type: 'presence' });
		expect(media).toEqual(['p1|']);
		second.receive({ type: 'media', shareMediaKey: 'k9' });
		expect(media).toEqual(['p1|', 'p1|k9']);
	});

	it('sends only while connected, without dropping a connecting socket', async () => {
		const socket = await joined();
		expect(room.sendRoomRaw('{"x":1}')).toBe(false);
		expect(socket.closed).toBe(false);
		socket.open();
		socket.receive({ type: 'presence' });
		expect(room.sendRoomMessage({ type: 'cursor', t: 1 })).toBe(true);
		expect(socket.sent).toEqual(['{"type":"cursor","t":1}']);
	});

	it('drops a silent socket after 40 s and tells the engine', async () => {
		const seen: unknown[] = [];
		room.setRoomMessageSink((m) => seen.push(m));
		const socket = await joined();
		socket.open();
		socket.receive({ type: 'presence' });
		await vi.advanceTimersByTimeAsync(39_000);
		socket.receive({ type: 'snapshot', seq: 1, phrases: [] });
		await vi.advanceTimersByTimeAsync(39_000);
		expect(socket.closed).toBe(false);
		await vi.advanceTimersByTimeAsync(1_000);
		expect(socket.closed).toBe(true);
		expect(seen).toEqual([{ type: 'snapshot', seq: 1, phrases: [] }, { type: 'local:disconnected' }]);
	});

	it('without a token, drops and retries; a leave during the token read connects nothing', async () => {
		token = null;
		room.joinRoom('p1');
		await vi.advanceTimersByTimeAsync(0);
		expect(FakeSocket.all).toHaveLength(0);
		expect(get(room.roomState).status).toBe('unavailable');
		token = 'tok';
		await vi.advanceTimersByTimeAsync(1000);
		expect(FakeSocket.all).toHaveLength(1);
		room.leaveRoom();
		expect(get(room.roomState)).toEqual({ projectId: null, status: 'idle' });
		let release!: (t: string) => void;
		cloudClientTesting.setDeps({ tokenLenient: () => new Promise((r) => (release = r)) });
		room.joinRoom('p2');
		room.leaveRoom();
		release('tok');
		await vi.advanceTimersByTimeAsync(0);
		expect(FakeSocket.all).toHaveLength(1);
	});

	it('keeps the locks the room lists and sends lock requests', async () => {
		room.setRoomHandlers({ selfUserId: () => 'u1' });
		const socket = await joined();
		socket.open();
		socket.receive({ type: 'presence' });
		socket.receive({ type: 'locks', locks: [{ phraseId: 'a', userId: 'u2', name: 'Léa' }, { phraseId: 'b', userId: 'u1' }, { phraseId: 3, userId: 'u2' }] });
		expect(room.lockHeldByOther('a')).toEqual({ userId: 'u2', name: 'Léa' });
		expect(room.lockHeldByOther('b')).toBeNull();
		expect(room.lockHeldBySelf('b')).toBe(true);
		expect(get(room.phraseLocks).byPhrase.size).toBe(2);
		room.acquirePhraseLock('a', true);
		room.releasePhraseLock('b');
		expect(socket.sent).toEqual(['{"type":"lock_acquire","phraseId":"a","steal":true}', '{"type":"lock_release","phraseId":"b"}']);
		socket.receive('pas du json');
		socket.receive({ type: 'inconnu' });
		expect(get(room.roomState).status).toBe('connected');
	});
});
