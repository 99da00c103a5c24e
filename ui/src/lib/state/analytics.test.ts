import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { gunzipSync } from 'node:zlib';
import { MemoryFs } from '../testing/memoryFs';
import {
	MAX_QUEUE,
	testing as analyticsTesting,
	drainAnalytics,
	drainPendingPanic,
	flush,
	initAnalytics,
	recordClientError,
	retryAfterMs,
	track,
	type AnalyticsEvent
} from './analytics';
import { ACCOUNT_SERVICE_KEY } from './accountService';

const DATA = '/data';
const QUEUE = `${DATA}/analytics-queue.ndjson`;
let fs: MemoryFs;
let now: number;
let uuid: number;
let posts: { url: string; headers: Record<string, string>; body: { events: AnalyticsEvent[]; clientSentAt: string } }[];
let respond: (n: number, events: AnalyticsEvent[]) => Response;

beforeEach(() => {
	analyticsTesting.reset();
	localStorage.setItem(ACCOUNT_SERVICE_KEY, 'http://127.0.0.1:4998');
	fs = new MemoryFs([DATA]);
	now = Date.UTC(2026, 0, 1);
	uuid = 0;
	posts = [];
	respond = () => new Response('{}', { status: 200 });
	analyticsTesting.setDeps({
		fs,
		appDataDir: async () => DATA,
		now: () => now,
		randomUUID: () => `id-${++uuid}`,
		deviceId: async () => 'device-1',
		platform: async () => 'linux',
		osVersion: async () => '12',
		appVersion: async () => '1.10.0',
		locale: () => 'fr-FR',
		setInterval: () => 1,
		clearInterval: () => {},
		fetch: async (url, init) => {
			const body = JSON.parse(gunzipSync(init.body).toString('utf8'));
			posts.push({ url, headers: init.headers, body });
			return respond(posts.length, body.events);
		}
	});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
	await analyticsTesting.settle();
	localStorage.clear();
	vi.restoreAllMocks();
});

const start = (consentGranted = true) => initAnalytics({ consentGranted, serverCguVersion: null });
const names = () => analyticsTesting.queue().map((e) => e.eventName);

function fill(n: number, name: string): void {
	const q = analyticsTesting.queue();
	for (let i = 0; i < n; i++) q.push({ eventId: `f${i}`, eventName: name, timestamp: `t${i}` } as AnalyticsEvent);
}

describe('recording', () => {
	it('needs consent and an allowed name, and writes one line per event', async () => {
		await start(false);
		track('editor.undo');
		await start();
		analyticsTesting.reset();
		analyticsTesting.setDeps({ fs, appDataDir: async () => DATA, deviceId: async () => 'd', platform: async () => 'linux', osVersion: async () => '', appVersion: async () => '1', setInterval: () => 1, clearInterval: () => {} });
		await start(true);
		track('editor.undo');
		track('not.an.event');
		await analyticsTesting.settle();
		const lines = fs.text(QUEUE)!.split('\n');
		expect(lines).toHaveLength(2);
		expect(JSON.parse(lines[0])).toMatchObject({ eventName: 'editor.undo', sessionSeq: 0, updateChannel: 'stable', props: {} });
	});

	it('drops an event over 8 KB', async () => {
		await start();
		track('editor.undo', { big: 'x'.repeat(9000) });
		expect(names()).toEqual([]);
		expect(console.warn).toHaveBeenCalledWith('[AnalyticsQueue] event exceeds size limit, dropped', 'editor.undo');
	});

	it('at 10,000 events replaces the oldest ordinary one and notes the drop for the next flush', async () => {
		await start();
		respond = () => new Response('', { status: 500 });
		fill(MAX_QUEUE, 'editor.undo');
		track('editor.redo');
		expect(analyticsTesting.queue()).toHaveLength(MAX_QUEUE);
		expect(analyticsTesting.queue()[0].eventId).toBe('f1');
		await flush();
		const dropped = analyticsTesting.queue().find((e) => e.eventName === 'perf.queue_dropped');
		expect(dropped?.props).toEqual({ reason: 'queue_full', count: 1, oldestDropped: 't0' });
	});

	it('with 10,000 priority events keeps a new priority event and drops an ordinary one', async () => {
		await start();
		respond = () => new Response('', { status: 500 });
		fill(MAX_QUEUE, 'error.client_error');
		track('editor.undo');
		expect(analyticsTesting.queue()).toHaveLength(MAX_QUEUE);
		track('error.client_error', { stack: 'a' });
		expect(analyticsTesting.queue()).toHaveLength(MAX_QUEUE + 1);
	});

	it('the same error six times in 10 s gives five events, again 11 s later', async () => {
		await start();
		respond = () => new Response('', { status: 503 });
		for (let i = 0; i < 6; i++) track('error.client_error', { stack: 'boom' });
		now += 11_000;
		track('error.client_error', { stack: 'boom' });
		expect(names().filter((n) => n === 'error.client_error')).toHaveLength(6);
	});

	it('loads a queue with a damaged line and removes other channels', async () => {
		const ev = (id: string, channel = 'stable') => JSON.stringify({ eventId: id, eventName: 'editor.undo', updateChannel: channel });
		fs.put(QUEUE, `${ev('a')}\n{broken\n${ev('b', 'beta')}\n${ev('c')}`);
		respond = () => new Response('', { status: 500 });
		await start();
		await analyticsTesting.settle();
		expect(analyticsTesting.queue().map((e) => e.eventId)).toEqual(['a', 'c']);
		expect(fs.text(QUEUE)!.trim().split('\n')).toHaveLength(2);
	});

	it('records window errors without secrets or home paths', async () => {
		await start();
		respond = () => new Response('', { status: 500 });
		recordClientError({ message: 'Authorization: Bearer abc123 at /home/alice/Secret.rezeru', lineno: 3 }, 'velmaris-app://localhost/#/rezeru/1');
		expect(analyticsTesting.queue()[0].props).toMatchObject({ message: 'Authorization: Bearer *** at ~/…', route: '#/rezeru/1', lineno: 3 });
	});
});

describe('sending', () => {
	it('posts gzip batches of 100 with the headers and empties the queue', async () => {
		await start(true);
		fill(150, 'editor.undo');
		await flush();
		expect(posts.map((p) => p.body.events.length)).toEqual([100, 50]);
		expect(posts[0].url).toBe('http://127.0.0.1:4998/api/analytics/events');
		expect(posts[0].headers).toMatchObject({ 'Content-Type': 'application/json', 'Content-Encoding': 'gzip', 'X-Client-Version': '1.10.0' });
		expect(posts[0].headers.Authorization).toBeUndefined();
		expect(posts[0].headers['X-Batch-Id']).not.toBe(posts[1].headers['X-Batch-Id']);
		expect(analyticsTesting.queue()).toHaveLength(0);
	});

	it('a 200 with rejected ids removes the whole batch', async () => {
		await start();
		fill(3, 'editor.undo');
		respond = () => new Response(JSON.stringify({ rejected: [{ eventId: 'f1' }] }), { status: 200 });
		await flush();
		expect(analyticsTesting.queue()).toHaveLength(0);
	});

	it('a 413 halves the batch, then goes on in batches of 100', async () => {
		await start();
		fill(250, 'editor.undo');
		respond = (n) => new Response('', { status: n === 1 ? 413 : 200 });
		await flush();
		expect(posts.map((p) => p.body.events.length)).toEqual([100, 50, 100, 100]);
		expect(analyticsTesting.queue()).toHaveLength(0);
	});

	it.each([
		[400, 0, false],
		[401, 5, true],
		[403, 5, true]
	])('status %s leaves %s events, blocked %s', async (status, left, isBlocked) => {
		await start();
		fill(5, 'editor.undo');
		respond = () => new Response('{"reason":"consent_missing"}', { status });
		await flush();
		expect(analyticsTesting.queue()).toHaveLength(left);
		expect(analyticsTesting.timing().blocked).toBe(isBlocked);
	});

	it('a 429 waits for Retry-After; other failures walk the back-off table', async () => {
		await start();
		fill(1, 'editor.undo');
		respond = () => new Response('', { status: 429, headers: { 'Retry-After': '120' } });
		await flush();
		expect(analyticsTesting.timing().retryAt - now).toBe(120_000);
		respond = () => new Response('', { status: 500 });
		const waits: number[] = [];
		for (let i = 0; i < 6; i++) {
			now = analyticsTesting.timing().retryAt;
			await flush();
			waits.push((analyticsTesting.timing().retryAt - now) / 60_000);
		}
		// the 429 counted as the first failure
		expect(waits).toEqual([2, 5, 15, 30, 60, 60]);
		expect(retryAfterMs('Thu, 01 Jan 2026 00:00:30 GMT', Date.UTC(2026, 0, 1))).toBe(30_000);
		expect(retryAfterMs('soon', 0)).toBeNull();
	});

	it('the final drain records session.ended and sends it', async () => {
		await start();
		track('editor.undo');
		await analyticsTesting.settle();
		await drainAnalytics();
		expect(posts.flatMap((p) => p.body.events.map((e) => e.eventName))).toContain('session.ended');
		const ended = posts.flatMap((p) => p.body.events).find((e) => e.eventName === 'session.ended')!;
		expect(ended.props).toMatchObject({ emittedCount: 1 });
	});

	it('turns a pending panic report into one event and removes it', async () => {
		fs.put(`${DATA}/pending-panic.json`, JSON.stringify({ message: 'index out of range', location: 'a.cpp:3', thread: 'main', timestamp: 'T' }));
		respond = () => new Response('', { status: 500 });
		await start();
		await drainPendingPanic();
		expect(analyticsTesting.queue()[0]).toMatchObject({ eventName: 'error.native_panic', props: { message: 'index out of range', panicAt: 'T' } });
		expect(fs.files.has(`${DATA}/pending-panic.json`)).toBe(false);
	});
});
