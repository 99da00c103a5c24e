// @vitest-environment node
// A job followed over a real WebSocket on 127.0.0.1: the server selects the "bearer.{token}"
// subprotocol (as WebKit requires before it opens), pushes the job's events, and the subscription
// ends on the terminal one; a server that never answers the upgrade is given 5 s, then polled.
import { afterEach, describe, expect, it, vi } from 'vitest';
import net, { type AddressInfo } from 'node:net';
import { WebSocket, WebSocketServer } from 'ws';
import { testing as cloudJobPortsTesting, type SocketLike } from './cloudJobPorts';
import { subscribeToJob, type JobEvent } from './jobSubscription';

let server: WebSocketServer | null = null;

function startServer(onConnection: (socket: import('ws').WebSocket, protocol: string) => void): Promise<string> {
	return new Promise((resolve) => {
		server = new WebSocketServer({
			host: '127.0.0.1',
			port: 0,
			// Only the expected token is accepted; a refusal fails the upgrade.
			handleProtocols: (protocols) => (protocols.has('bearer.tok') ? 'bearer.tok' : false)
		});
		server.on('connection', (socket) => onConnection(socket, socket.protocol));
		server.on('listening', () => resolve(`ws://127.0.0.1:${(server!.address() as AddressInfo).port}/api/v1/separations/job-1/stream`));
	});
}

afterEach(async () => {
	vi.useRealTimers();
	await new Promise<void>((r) => (server ? server.close(() => r()) : r()));
	server = null;
});

describe('a job over a real socket', () => {
	it('opens with the token as subprotocol and ends on the terminal event', async () => {
		const protocols: string[] = [];
		const url = await startServer((socket, protocol) => {
			protocols.push(protocol);
			socket.send(JSON.stringify({ type: 'state', jobId: 'job-1', status: 'separating', progress: 62.5, etaSeconds: 40 }));
			socket.send(JSON.stringify({ type: 'done', jobId: 'job-1', stems: [{ kind: 'instrumental', downloadUrl: 'https://s/i' }] }));
		});
		cloudJobPortsTesting.use({ openSocket: (u, p) => new WebSocket(u, p) as unknown as SocketLike });
		const states: JobEvent[] = [];
		const ended = new Promise<JobEvent>((resolve) => {
			subscribeToJob('job-1', url, 'tok', { onState: (e) => states.push(e), onTerminal: resolve, onError: () => {} }, '/api/v1/separations/job-1');
		});
		const end = await ended;
		expect(protocols).toEqual(['bearer.tok']);
		expect(states).toEqual([{ type: 'state', jobId: 'job-1', status: 'separating', progress: 62.5, etaSeconds: 40 }]);
		expect(end).toEqual({ type: 'done', jobId: 'job-1', stems: [{ kind: 'instrumental', downloadUrl: 'https://s/i' }] });
	});

	it('polls after 5 s when the server takes the connection but never answers the upgrade', async () => {
		const held: net.Socket[] = [];
		const silent = net.createServer((socket) => void held.push(socket));
		await new Promise<void>((r) => silent.listen(0, '127.0.0.1', () => r()));
		const url = `ws://127.0.0.1:${(silent.address() as AddressInfo).port}/api/v1/separations/job-1/stream`;
		const connected = new Promise<void>((r) => silent.once('connection', () => r()));
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
		const polled = new Promise<string>((resolve) => {
			cloudJobPortsTesting.use({
				baseUrl: () => 'https://cloud.example.test',
				// ws reports a close before the upgrade as an error event, which a browser does not.
				openSocket: (u, p) => new WebSocket(u, p).on('error', () => {}) as unknown as SocketLike,
				fetch: async (address) => {
					resolve(address);
					return { ok: true, status: 200, json: async () => ({ status: 'canceled' }) };
				}
			});
		});
		const ended = new Promise<JobEvent>((resolve) => {
			subscribeToJob('job-1', url, 'tok', { onState: () => {}, onTerminal: resolve, onError: () => {} }, '/api/v1/separations/job-1');
		});
		await connected;
		let early = false;
		void polled.then(() => (early = true));
		await vi.advanceTimersByTimeAsync(4999);
		expect(early).toBe(false);
		await vi.advanceTimersByTimeAsync(1);
		expect(await polled).toBe('https://cloud.example.test/api/v1/separations/job-1');
		expect(await ended).toEqual({ type: 'canceled', jobId: 'job-1' });
		vi.useRealTimers();
		for (const socket of held) socket.destroy();
		await new Promise<void>((r) => silent.close(() => r()));
	});
});
