// The signed-in user's event stream: one WebSocket to the service that brings invitations and
// mentions; kept open while a user is signed in, reconnected with a growing delay, and closed
// when silent for too long. Its messages feed the notification inbox.
import { writable, type Readable } from 'svelte/store';
import { cloudDeps, cloudSocketBase } from './cloudClient';
import { isRecord } from './membersClient';
import { applyStreamSnapshot, inviteArrived, inviteRevoked, loadNotifications, mentionArrived, mentionsReadElsewhere } from './notificationInbox';

const STREAM_PATH = '/api/v1/me/stream';
const STREAM_INACTIVITY_MS = 70_000;
const STREAM_BACKOFF_CAP_MS = 30_000;

export type StreamSocketFactory = (url: string, protocols: string[]) => WebSocket;
let makeSocket: StreamSocketFactory = (url, protocols) => new WebSocket(url, protocols);

export function setUserStreamSocketFactory(factory: StreamSocketFactory): void {
	makeSocket = factory;
}

const store = writable({ connected: false });
export const userStream: Readable<{ connected: boolean }> = { subscribe: store.subscribe };

let socket: WebSocket | null = null;
let attempts = 0;
let stopped = true;
let generation = 0;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
let inactivityTimer: ReturnType<typeof setTimeout> | null = null;
let connected = false;

const setConnected = (value: boolean) => {
	if (connected === value) return;
	connected = value;
	store.set({ connected: value });
};

/** The delay before reconnection attempt n: doubling from one second, at most thirty. */
function reconnectDelay(attempt: number): number {
	return Math.min(1000 * 2 ** Math.max(0, attempt), STREAM_BACKOFF_CAP_MS);
}

function clearTimer(timer: ReturnType<typeof setTimeout> | null): null {
	if (timer !== null) clearTimeout(timer);
	return null;
}

function scheduleReconnect(): void {
	reconnectTimer = clearTimer(reconnectTimer);
	if (stopped) return;
	const delay = reconnectDelay(attempts);
	attempts++;
	reconnectTimer = setTimeout(() => {
		reconnectTimer = null;
		void connect();
	}, delay);
}

function detach(ws: WebSocket): void {
	ws.onopen = null;
	ws.onmessage = null;
	ws.onclose = null;
	ws.onerror = null;
}

/** The socket is gone: forget it and try again later. */
function lost(ws: WebSocket): void {
	detach(ws);
	if (socket === ws) socket = null;
	setConnected(false);
	inactivityTimer = clearTimer(inactivityTimer);
	scheduleReconnect();
}

function armInactivity(ws: WebSocket): void {
	inactivityTimer = clearTimer(inactivityTimer);
	inactivityTimer = setTimeout(() => {
		inactivityTimer = null;
		if (ws !== socket || stopped) return;
		try {
			ws.close();
		} catch {
			// closing a dead socket changes nothing
		}
		lost(ws);
	}, STREAM_INACTIVITY_MS);
}

async function connect(): Promise<void> {
	if (stopped) return;
	const mine = generation;
	let token: string | null = null;
	try {
		token = await cloudDeps().tokenLenient();
	} catch {
		token = null;
	}
	if (stopped || mine !== generation) return;
	if (!token) return scheduleReconnect();
	let ws: WebSocket;
	try {
		ws = makeSocket(`${cloudSocketBase()}${STREAM_PATH}`, [`bearer.${token}`]);
	} catch {
		return scheduleReconnect();
	}
	socket = ws;
	const stale = () => ws !== socket || stopped;
	ws.onopen = () => {
		if (stale()) return;
		setConnected(true);
		attempts = 0;
		armInactivity(ws);
	};
	ws.onmessage = (event: MessageEvent) => {
		if (stale()) return;
		armInactivity(ws);
		handleStreamMessage(ws, event.data);
	};
	ws.onclose = () => {
		if (stale()) return;
		lost(ws);
	};
	// A close follows every error.
	ws.onerror = () => {};
}

/** One message of the stream, applied only with the fields its type gives. */
export function handleStreamMessage(ws: Pick<WebSocket, 'send'>, data: unknown): void {
	let m: unknown;
	try {
		m = typeof data === 'string' ? JSON.parse(data) : null;
	} catch {
		return;
	}
	if (!isRecord(m)) return;
	switch (m.type) {
		case 'ping':
			try {
				ws.send(JSON.stringify({ type: 'pong' }));
			} catch {
				// the close that follows reconnects
			}
			return;
		case 'snapshot':
			return applyStreamSnapshot(m.invites, m.mentions);
		case 'invite':
			return inviteArrived(m.invite);
		case 'invite-revoked':
			if (typeof m.inviteId === 'string') inviteRevoked(m.inviteId);
			return;
		case 'mention':
			return mentionArrived(m.mention);
		case 'mention-read':
			if (Array.isArray(m.commentIds)) mentionsReadElsewhere(m.commentIds.filter((id): id is string => typeof id === 'string'));
			return;
	}
}

export function startUserStream(): void {
	if (!stopped) return;
	stopped = false;
	attempts = 0;
	void loadNotifications();
	void connect();
}

export function stopUserStream(): void {
	generation++;
	stopped = true;
	reconnectTimer = clearTimer(reconnectTimer);
	inactivityTimer = clearTimer(inactivityTimer);
	const ws = socket;
	socket = null;
	if (ws) {
		detach(ws);
		try {
			ws.close();
		} catch {
			// already closed
		}
	}
	setConnected(false);
}

export function userStreamConnected(): boolean {
	return connected;
}
