// The project room: one WebSocket per open cloud project, its states and
// reconnection, the keep-alive answer, sending, the dispatch of what arrives,
// and the phrase locks.
import { get, writable, type Readable } from 'svelte/store';
import { cloudBaseUrl, cloudDeps, cloudSocketBase, pathSegment } from './cloudClient';
import { setReadOnlyRoomStatus, setRoomRefusal, type RoomRefusal, type RoomStatus } from './cloudSync';
import { oversizedFrame, type OversizedKind } from './roomBounds';

export type { RoomStatus };
export type RoomEvent = 'leave' | 'join' | 'roster' | 'grace-expired' | 'drop' | 'refused';

export interface RoomMember {
	userId: string;
	name: string;
	avatarUrl?: string;
}

export interface PhraseLock {
	userId: string;
	name: string;
}

export const ROOM_SIGNED_OUT =
	'Session expirée : reconnectez-vous pour reprendre la collaboration. Vos modifications en attente sont conservées sur cet ordinateur.';
export const ROOM_REMOVED =
	"Vous ne faites plus partie de ce projet : la collaboration s'est arrêtée. Vos modifications en attente sont conservées sur cet ordinateur.";

const GRACE_MS = 12_000;
const INACTIVITY_MS = 40_000;
const BACKOFF_CAP_MS = 15_000;

type Message = Record<string, unknown>;
export type RoomMessageSink = (message: Message) => void;

/**
 * What the presence, following, comments and media parts do with their
 * messages; each is a no-op until its part plugs in.
 */
export interface RoomHandlers {
	roster(self: RoomMember | null, peers: RoomMember[]): void;
	joined(peer: RoomMember): void;
	left(userId: string): void;
	cursor(message: { userId: string; t: number; playing?: boolean; following?: string }): void;
	summon(message: Message): void;
	session(message: Message): void;
	comment(message: Message): void;
	/** The cloud media signal of the joined project ("" after a reconnection). */
	media(projectId: string, shareMediaKey: string): void;
	/** Everything the room's members and sessions hold is forgotten (the room was left). */
	reset(): void;
	/** A playback session is hosted here: leaving announces its end. */
	hostingSession(): boolean;
	/** The signed-in user's id, for the locks. */
	selfUserId(): string | null;
	/** A frame too large for what it carries was refused unread (the user is told). */
	oversized(kind: OversizedKind): void;
	/** The service refused the room for rights: retries stopped (the user is told why). */
	refused(refusal: RoomRefusal): void;
}

const noHandlers = (): RoomHandlers => ({
	roster: () => {},
	joined: () => {},
	left: () => {},
	cursor: () => {},
	summon: () => {},
	session: () => {},
	comment: () => {},
	media: () => {},
	reset: () => {},
	hostingSession: () => false,
	selfUserId: () => null,
	oversized: () => {},
	refused: () => {}
});

let handlers: RoomHandlers = noHandlers();

export function setRoomHandlers(next: Partial<RoomHandlers>): void {
	handlers = { ...handlers, ...next };
}

/** The socket factory; tests and the page give the real WebSocket. */
export type SocketFactory = (url: string, protocols: string[]) => WebSocket;
let makeSocket: SocketFactory = (url, protocols) => new WebSocket(url, protocols);

export function setRoomSocketFactory(factory: SocketFactory): void {
	makeSocket = factory;
}

// ---------------------------------------------------------------- pure rules

export function nextRoomStatus(status: RoomStatus, event: string, wasConnected: boolean): RoomStatus {
	switch (event) {
		case 'leave':
			return 'idle';
		case 'join':
			return 'connecting';
		case 'roster':
			return 'connected';
		case 'grace-expired':
			return status === 'reconnecting' ? 'offline' : status;
		case 'drop':
			if (!wasConnected) return 'unavailable';
			return status === 'offline' ? 'offline' : 'reconnecting';
		case 'refused':
			return 'offline';
		default:
			return status;
	}
}

export function nextBackoffDelay(n: number): number {
	return Math.min(1000 * 2 ** Math.max(0, n), BACKOFF_CAP_MS);
}

// ---------------------------------------------------------------- stores

const room = writable<{ projectId: string | null; status: RoomStatus }>({ projectId: null, status: 'idle' });
export const roomState: Readable<{ projectId: string | null; status: RoomStatus }> = { subscribe: room.subscribe };

const locks = writable<{ byPhrase: Map<string, PhraseLock> }>({ byPhrase: new Map() });
export const phraseLocks: Readable<{ byPhrase: Map<string, PhraseLock> }> = { subscribe: locks.subscribe };

// ---------------------------------------------------------------- connection

interface Connection {
	socket: WebSocket | null;
	wasConnected: boolean;
	attempts: number;
	stopped: boolean;
	generation: number;
	grace: ReturnType<typeof setTimeout> | null;
	reconnect: ReturnType<typeof setTimeout> | null;
	inactivity: ReturnType<typeof setTimeout> | null;
}

const conn: Connection = {
	socket: null,
	wasConnected: false,
	attempts: 0,
	stopped: true,
	generation: 0,
	grace: null,
	reconnect: null,
	inactivity: null
};

let sink: RoomMessageSink | null = null;
let beforeLeave: (() => void) | null = null;
let playbackSink: RoomMessageSink | null = null;

export function setRoomMessageSink(next: RoomMessageSink | null): void {
	sink = next;
}
export function setRoomBeforeLeave(next: (() => void) | null): void {
	beforeLeave = next;
}
export function setPlaybackSink(next: RoomMessageSink | null): void {
	playbackSink = next;
}

const clear = (timer: ReturnType<typeof setTimeout> | null) => {
	if (timer !== null) clearTimeout(timer);
	return null;
};

function apply(event: RoomEvent): void {
	const current = get(room);
	const status = nextRoomStatus(current.status, event, conn.wasConnected);
	if (status !== current.status) {
		room.set({ ...current, status });
		setReadOnlyRoomStatus(status);
	}
	if (status === 'connected') {
		conn.wasConnected = true;
		conn.attempts = 0;
		conn.grace = clear(conn.grace);
	} else if (status === 'reconnecting' && conn.grace === null) {
		conn.grace = setTimeout(() => {
			conn.grace = null;
			apply('grace-expired');
		}, GRACE_MS);
	}
}

function arm(socket: WebSocket): void {
	conn.inactivity = clear(conn.inactivity);
	conn.inactivity = setTimeout(() => drop(socket), INACTIVITY_MS);
}

function detach(socket: WebSocket): void {
	socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
}

function drop(socket: WebSocket): void {
	if (conn.stopped || socket !== conn.socket) return;
	detach(socket);
	conn.socket = null;
	conn.inactivity = clear(conn.inactivity);
	try {
		socket.close();
	} catch {
		// Closing a dead socket changes nothing.
	}
	apply('drop');
	try {
		sink?.({ type: 'local:disconnected' });
	} catch (e) {
		console.error('[collab-room] le moteur a échoué à traiter la coupure de la connexion (reconnexion maintenue):', e);
	}
	scheduleReconnect();
}

function scheduleReconnect(): void {
	if (conn.stopped) return;
	const delay = nextBackoffDelay(conn.attempts);
	conn.attempts++;
	conn.reconnect = clear(conn.reconnect);
	conn.reconnect = setTimeout(() => {
		conn.reconnect = null;
		void connect();
	}, delay);
}

async function connect(): Promise<void> {
	const projectId = get(room).projectId;
	if (conn.stopped || !projectId) return;
	const generation = conn.generation;
	let token: string | null = null;
	try {
		token = await cloudDeps().tokenLenient();
	} catch {
		token = null;
	}
	if (conn.stopped || generation !== conn.generation) return;
	if (!token) {
		apply('drop');
		scheduleReconnect();
		return;
	}
	let socket: WebSocket;
	try {
		const url = `${cloudSocketBase()}/api/v1/projects/${pathSegment(projectId)}/room?caps=opsBatch`;
		socket = makeSocket(url, [`bearer.${token}`]);
	} catch {
		apply('drop');
		scheduleReconnect();
		return;
	}
	conn.socket = socket;
	arm(socket);
	const live = () => !conn.stopped && socket === conn.socket;
	let opened = false;
	socket.onopen = () => {
		opened = true;
		if (live()) arm(socket);
	};
	socket.onmessage = (event: MessageEvent) => {
		if (!live()) return;
		arm(socket);
		dispatch(socket, typeof event.data === 'string' ? event.data : '');
	};
	socket.onclose = () => {
		if (!live()) return;
		drop(socket);
		// The page never sees an upgrade's status: a refused upgrade is told apart from a
		// network failure by asking the project's REST path with the same token.
		if (!opened) void probeAccess(projectId, token as string, conn.generation);
	};
	socket.onerror = () => {};
}

/** What the service's answer for the project says of the token and the membership. */
function refusalOf(status: number): RoomRefusal | null {
	if (status === 401) return 'signed-out';
	if (status === 403 || status === 404) return 'removed';
	return null;
}

async function probeAccess(projectId: string, token: string, generation: number): Promise<void> {
	let status: number;
	try {
		const res = await cloudDeps().fetch(`${cloudBaseUrl()}/api/v1/projects/${pathSegment(projectId)}`, {
			method: 'GET',
			headers: { Authorization: `Bearer ${token}` }
		});
		status = res.status;
	} catch {
		return;
	}
	const refusal = refusalOf(status);
	if (!refusal || conn.stopped || generation !== conn.generation) return;
	refuse(refusal);
}

/** Closes and forgets the room's socket, its handlers detached first. */
function dropSocket(): void {
	const socket = conn.socket;
	conn.socket = null;
	if (!socket) return;
	detach(socket);
	try {
		socket.close();
	} catch {
		// Already closed.
	}
}

/** Rights refused: no more retries, the peers forgotten, the session told to keep its edits. */
function refuse(refusal: RoomRefusal): void {
	conn.generation++;
	conn.reconnect = clear(conn.reconnect);
	conn.grace = clear(conn.grace);
	dropSocket();
	conn.inactivity = clear(conn.inactivity);
	conn.stopped = true;
	handlers.reset();
	locks.set({ byPhrase: new Map() });
	setRoomRefusal(refusal);
	conn.wasConnected = true;
	apply('refused');
	try {
		sink?.({ type: 'local:refused', refusal });
	} catch (e) {
		console.error('[collab-room]', e);
	}
	handlers.refused(refusal);
}

export function joinRoom(projectId: string): void {
	if (!conn.stopped && get(room).projectId === projectId) return;
	leaveRoom();
	setRoomRefusal(null);
	conn.stopped = false;
	conn.wasConnected = false;
	conn.attempts = 0;
	room.update((r) => ({ ...r, projectId }));
	apply('join');
	void connect();
}

export function leaveRoom(): void {
	try {
		beforeLeave?.();
	} catch (e) {
		console.error('[collab-room]', e);
	}
	conn.generation++;
	const hosting = handlers.hostingSession();
	if (hosting) sendRoomMessage({ type: 'session', event: 'ended' });
	conn.stopped = true;
	conn.grace = clear(conn.grace);
	conn.reconnect = clear(conn.reconnect);
	conn.inactivity = clear(conn.inactivity);
	dropSocket();
	handlers.reset();
	locks.set({ byPhrase: new Map() });
	playbackSink = null;
	room.update((r) => ({ ...r, projectId: null }));
	conn.wasConnected = false;
	apply('leave');
}

export function sendRoomRaw(text: string): boolean {
	const socket = conn.socket;
	if (!socket || get(room).status !== 'connected') return false;
	if (socket.readyState !== 1) {
		drop(socket);
		return false;
	}
	try {
		socket.send(text);
		return true;
	} catch {
		drop(socket);
		return false;
	}
}

export function sendRoomMessage(message: object): boolean {
	return sendRoomRaw(JSON.stringify(message));
}

export function requestRoomResync(): void {
	if (conn.socket) drop(conn.socket);
}

// ---------------------------------------------------------------- dispatch

const isObject = (v: unknown): v is Message => typeof v === 'object' && v !== null && !Array.isArray(v);

function member(v: unknown): RoomMember | null {
	if (!isObject(v) || typeof v.userId !== 'string' || typeof v.name !== 'string') return null;
	const m: RoomMember = { userId: v.userId, name: v.name };
	if (typeof v.avatarUrl === 'string') m.avatarUrl = v.avatarUrl;
	return m;
}

const SINK_TYPES = new Set(['snapshot', 'op', 'ops', 'ops_ack', 'op_rejected', 'revert_rejected']);

function dispatch(socket: WebSocket, text: string): void {
	const oversized = oversizedFrame(text);
	if (oversized) {
		// Refused from its length alone: parsing or applying it would hold the page.
		console.warn('[collab-room]', `message reçu trop volumineux ignoré (${oversized}, ${text.length} caractères)`);
		handlers.oversized(oversized);
		// A refused operation leaves a gap in the sequence: a fresh snapshot fills it.
		if (oversized === 'operation') requestRoomResync();
		return;
	}
	let message: unknown;
	try {
		message = JSON.parse(text);
	} catch {
		return;
	}
	if (!isObject(message) || typeof message.type !== 'string') return;
	const projectId = get(room).projectId ?? '';
	switch (message.type) {
		case 'presence': {
			if (conn.wasConnected) handlers.media(projectId, '');
			apply('roster');
			const peers = Array.isArray(message.peers) ? message.peers.map(member).filter((m): m is RoomMember => m !== null) : [];
			handlers.roster(member(message.self), peers);
			return;
		}
		case 'joined': {
			const peer = member(message.peer);
			if (peer) handlers.joined(peer);
			return;
		}
		case 'left':
			if (message.userId !== undefined && message.userId !== null) handlers.left(String(message.userId));
			return;
		case 'ping':
			try {
				socket.send('{"type":"pong"}');
			} catch {
				// The watchdog or the close handles a dead socket.
			}
			return;
		case 'cursor':
			if (typeof message.userId === 'string' && typeof message.t === 'number' && Number.isFinite(message.t)) {
				const cursor: { userId: string; t: number; playing?: boolean; following?: string } = { userId: message.userId, t: message.t };
				if (typeof message.playing === 'boolean') cursor.playing = message.playing;
				if (typeof message.following === 'string') cursor.following = message.following;
				handlers.cursor(cursor);
			}
			return;
		case 'locks': {
			const byPhrase = new Map<string, PhraseLock>();
			for (const entry of Array.isArray(message.locks) ? message.locks : []) {
				if (!isObject(entry) || typeof entry.phraseId !== 'string' || typeof entry.userId !== 'string') continue;
				byPhrase.set(entry.phraseId, { userId: entry.userId, name: typeof entry.name === 'string' ? entry.name : '' });
			}
			locks.set({ byPhrase });
			return;
		}
		case 'summon':
			handlers.summon(message);
			return;
		case 'session':
			handlers.session(message);
			return;
		case 'playback':
			playbackSink?.(message);
			return;
		case 'comment':
			handlers.comment(message);
			return;
		case 'media':
			if (typeof message.shareMediaKey === 'string') handlers.media(projectId, message.shareMediaKey);
			return;
		default:
			if (SINK_TYPES.has(message.type)) sink?.(message);
	}
}

// ---------------------------------------------------------------- phrase locks

export function lockHeldByOther(phraseId: string): PhraseLock | null {
	const lock = get(locks).byPhrase.get(phraseId);
	if (!lock) return null;
	return lock.userId === handlers.selfUserId() ? null : lock;
}

export function lockHeldBySelf(phraseId: string): boolean {
	const lock = get(locks).byPhrase.get(phraseId);
	const self = handlers.selfUserId();
	return !!lock && self !== null && lock.userId === self;
}

export function acquirePhraseLock(phraseId: string, steal = false): boolean {
	return sendRoomMessage(steal ? { type: 'lock_acquire', phraseId, steal: true } : { type: 'lock_acquire', phraseId });
}

export function releasePhraseLock(phraseId: string): boolean {
	return sendRoomMessage({ type: 'lock_release', phraseId });
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		leaveRoom();
		handlers = noHandlers();
		sink = null;
		beforeLeave = null;
		conn.generation = 0;
		makeSocket = (url, protocols) => new WebSocket(url, protocols);
	},
	attempts: () => conn.attempts
};
