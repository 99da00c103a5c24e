import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import * as stream from './userStream';
import * as inbox from './notificationInbox';
import { installFakeService, type FakeService } from './testing/fakeService';
import { installScene } from './testing/fakeMembershipDeps';

class FakeSocket {
	static all: FakeSocket[] = [];
	onopen: (() => void) | null = null;
	onmessage: ((e: { data: unknown }) => void) | null = null;
	onclose: (() => void) | null = null;
	onerror: (() => void) | null = null;
	sent: string[] = [];
	closed = false;
	constructor(
		readonly url: string,
		readonly protocols: string[]
	) {
		FakeSocket.all.push(this);
	}
	send(text: string) {
		this.sent.push(text);
	}
	close() {
		this.closed = true;
	}
	open() {
		this.onopen?.();
	}
	message(value: unknown) {
		this.onmessage?.({ data: typeof value === 'string' ? value : JSON.stringify(value) });
	}
	drop() {
		this.onclose?.();
	}
}

let fake: FakeService;
const last = () => FakeSocket.all[FakeSocket.all.length - 1];

beforeEach(() => {
	vi.useFakeTimers();
	FakeSocket.all = [];
	fake = installFakeService();
	fake.route = () => ({ status: 200, body: { invites: [], mentions: [] } });
	installScene();
	inbox.testing.reset();
	stream.setUserStreamSocketFactory((url, protocols) => new FakeSocket(url, protocols) as unknown as WebSocket);
});
afterEach(() => {
	stream.stopUserStream();
	vi.useRealTimers();
});

describe('the user stream', () => {
	it('opens one socket on the stream path with the bearer subprotocol, and loads the inbox', async () => {
		stream.startUserStream();
		stream.startUserStream();
		await vi.advanceTimersByTimeAsync(0);
		expect(FakeSocket.all.map((s) => [s.url, s.protocols])).toEqual([['wss://cloud.test/api/v1/me/stream', ['bearer.tok-1']]]);
		expect(fake.requests.map((r) => r.path)).toEqual(['/api/v1/me/notifications']);
		last().open();
		expect(get(stream.userStream).connected).toBe(true);
	});

	it('reconnects after 1, 2, 4, 8, 16 and then 30 s, and from 1 s again after an open', async () => {
		stream.startUserStream();
		await vi.advanceTimersByTimeAsync(0);
		const delays = [1000, 2000, 4000, 8000, 16_000, 30_000, 30_000];
		for (const delay of delays) {
			const before = FakeSocket.all.length;
			last().drop();
			await vi.advanceTimersByTimeAsync(delay - 1);
			expect(FakeSocket.all.length, `not before ${delay} ms`).toBe(before);
			await vi.advanceTimersByTimeAsync(1);
			expect(FakeSocket.all.length, `at ${delay} ms`).toBe(before + 1);
		}
		last().open();
		last().drop();
		await vi.advanceTimersByTimeAsync(1000);
		expect(FakeSocket.all.length).toBe(delays.length + 2);
	});

	it('without a token it retries later and opens nothing', async () => {
		fake.token = null;
		stream.startUserStream();
		await vi.advanceTimersByTimeAsync(3000);
		expect(FakeSocket.all).toEqual([]);
		fake.token = 'tok-2';
		await vi.advanceTimersByTimeAsync(4000);
		expect(last().protocols).toEqual(['bearer.tok-2']);
	});

	it('closes a socket silent for 70 s and reconnects; any message keeps it', async () => {
		stream.startUserStream();
		await vi.advanceTimersByTimeAsync(0);
		last().open();
		await vi.advanceTimersByTimeAsync(60_000);
		last().message({ type: 'ping' });
		expect(last().sent).toEqual(['{"type":"pong"}']);
		await vi.advanceTimersByTimeAsync(69_999);
		expect(last().closed).toBe(false);
		await vi.advanceTimersByTimeAsync(1);
		expect(FakeSocket.all[0].closed).toBe(true);
		expect(get(stream.userStream).connected).toBe(false);
		await vi.advanceTimersByTimeAsync(1000);
		expect(FakeSocket.all.length).toBe(2);
	});

	it('routes each message type to the inbox and ignores malformed ones', async () => {
		stream.startUserStream();
		await vi.advanceTimersByTimeAsync(0);
		const ws = last();
		ws.open();
		const mention = { commentId: 'c1', projectId: 'p1', phraseId: 'ph', authorName: 'Léa' };
		for (const m of [
			'not json',
			{ type: 'snapshot', invites: [{ inviteId: 'i1', projectName: 'Film' }], mentions: [mention] },
			{ type: 'invite', invite: { inviteId: 'i2' } },
			{ type: 'invite-revoked', inviteId: 'i1' },
			{ type: 'invite-revoked', inviteId: 7 },
			{ type: 'mention', mention: { ...mention, commentId: 'c2' } },
			{ type: 'mention-read', commentIds: ['c1', 5] },
			{ type: 'mention-read', commentIds: 'c2' },
			{ type: 'unknown' }
		])
			ws.message(m);
		await vi.advanceTimersByTimeAsync(0);
		expect(get(inbox.receivedInvites).invites.map((i) => i.inviteId)).toEqual(['i2']);
		expect(get(inbox.mentionInbox).mentions.map((m) => m.commentId)).toEqual(['c2']);
	});

	it('after a stop, nothing of the old socket applies and no reconnection happens', async () => {
		stream.startUserStream();
		await vi.advanceTimersByTimeAsync(0);
		const ws = last();
		ws.open();
		stream.stopUserStream();
		expect(ws.closed).toBe(true);
		ws.message({ type: 'invite', invite: { inviteId: 'late' } });
		ws.drop();
		await vi.advanceTimersByTimeAsync(60_000);
		expect(FakeSocket.all.length).toBe(1);
		expect(get(inbox.receivedInvites).invites).toEqual([]);
		expect(get(stream.userStream).connected).toBe(false);
	});
});
