// Who else is in the project room: the roster with one stable colour per user, the arrival and
// departure notices (at most one of each per user and minute), the collaborators' playhead
// cursors, and summons.
import { get, writable, type Readable } from 'svelte/store';
import { AVATAR_HUES, avatarColorIndex } from '../shell/theme';
import { showNotice, type NoticeAction, type NoticeKind, type NoticePerson } from '../shell/notices';
import { resolveAvatarUrl } from '../state/accountService';
import { sendRoomMessage, type RoomMember } from './collabRoom';
import { followingId } from './playbackSession';
import { rememberUsers } from './userDirectory';
import { sharedVideo } from '../playback/sharedVideoFace';
import { currentUser } from '../shell/session';
import { formatProjectTimecode, playheadTime, seekToTime } from '../state/projectStore';

export const CURSOR_THROTTLE_MS = 100;
export const CURSOR_RESEND_MS = 5_000;
const NOTICE_WINDOW_MS = 60_000;

export const PALETTE: readonly string[] = AVATAR_HUES.map((hue) => `oklch(0.62 0.15 ${hue})`);

export interface PresencePeer {
	userId: string;
	name: string;
	color: string;
	avatarUrl?: string;
}

export interface PresenceState {
	self: RoomMember | null;
	/** Everyone else in the room, in roster order; never the signed-in user. */
	peers: Map<string, PresencePeer>;
}

export interface CursorState {
	byUser: Map<string, number>;
}

export interface PeerPlaybackState {
	playingByUser: Map<string, boolean>;
	/** Whom each person follows (or whose session they joined). */
	followingByUser: Map<string, string>;
}

export interface PresenceDeps {
	selfUserId(): string | null;
	send(message: object): boolean;
	notice(message: string, kind: NoticeKind, ms: number, action?: NoticeAction, person?: NoticePerson): void;
	/** The editor's playhead and whether the shared video plays. */
	playhead(): number;
	videoPlaying(): boolean;
	/** The user the signed-in user follows, or the host of the session joined; null otherwise. */
	followingId(): string | null;
	timecode(seconds: number): string;
	seek(seconds: number): void;
	/** The names and avatars seen in the room, for the user directory. */
	rememberMembers(members: RoomMember[]): void;
	now(): number;
}

const defaultDeps = (): PresenceDeps => ({
	selfUserId: () => get(currentUser)?.id ?? get(presence).self?.userId ?? null,
	send: (message) => sendRoomMessage(message),
	notice: (m, kind, ms, action, person) => void showNotice(m, kind, ms, action, person),
	playhead: () => get(playheadTime),
	videoPlaying: () => {
		const el = sharedVideo.current();
		return !!el && !el.paused && !el.ended;
	},
	followingId: () => followingId(),
	timecode: (t) => formatProjectTimecode(t),
	seek: (t) => seekToTime(t),
	// People seen in the room name themselves in the user directory the members views read.
	rememberMembers: (members) => rememberUsers(members),
	now: () => Date.now()
});

let deps: PresenceDeps = defaultDeps();

// ---------------------------------------------------------------- colours

/**
 * Palette indices for a set of users: sorted ids each take their hash index, moving on past the
 * ones already taken, so at most twelve users never share a colour; beyond twelve each keeps its
 * hash index.
 */
export function assignUserColors(ids: Iterable<string>): Map<string, number> {
	const unique = [...new Set([...ids].filter((id) => id !== ''))].sort();
	const out = new Map<string, number>();
	const size = PALETTE.length;
	if (unique.length > size) {
		for (const id of unique) out.set(id, avatarColorIndex(id));
		return out;
	}
	const taken = new Set<number>();
	for (const id of unique) {
		let index = avatarColorIndex(id);
		while (taken.has(index)) index = (index + 1) % size;
		taken.add(index);
		out.set(id, index);
	}
	return out;
}

let assigned = new Map<string, number>();

/** The colour of a user: its room colour, else its hash colour; the first colour for no id. */
export function userColor(userId: string | null | undefined): string {
	if (!userId) return PALETTE[0];
	return PALETTE[assigned.get(userId) ?? avatarColorIndex(userId)];
}

/** The letters of an avatar without a picture: "?", two of a single word, else first and last initials. */
export function avatarInitials(name: string): string {
	const words = name.trim().split(/\s+/).filter(Boolean);
	if (words.length === 0) return '?';
	if (words.length === 1) return [...words[0]].slice(0, 2).join('').toUpperCase();
	return ([...words[0]][0] + [...words[words.length - 1]][0]).toUpperCase();
}

// ---------------------------------------------------------------- stores

const presence = writable<PresenceState>({ self: null, peers: new Map() });
export const collabPresence: Readable<PresenceState> = { subscribe: presence.subscribe };

const cursors = writable<CursorState>({ byUser: new Map() });
export const peerCursors: Readable<CursorState> = { subscribe: cursors.subscribe };

const playback = writable<PeerPlaybackState>({ playingByUser: new Map(), followingByUser: new Map() });
export const peerPlayback: Readable<PeerPlaybackState> = { subscribe: playback.subscribe };

interface NoticeMemory {
	departedAt?: number;
	arrivalNoticeAt?: number;
	departureNoticeAt?: number;
}
let memory = new Map<string, NoticeMemory>();

const within = (at: number | undefined, now: number) => at !== undefined && now - at < NOTICE_WINDOW_MS;

function withAvatar(m: RoomMember): RoomMember {
	const url = resolveAvatarUrl(m.avatarUrl);
	const out: RoomMember = { userId: m.userId, name: m.name };
	if (url) out.avatarUrl = url;
	return out;
}

/** Recolours every peer after the set of people changed. */
function recolor(self: RoomMember | null, members: Iterable<RoomMember>): Map<string, PresencePeer> {
	const list = [...members];
	assigned = assignUserColors([...(self ? [self.userId] : []), ...list.map((m) => m.userId)]);
	const peers = new Map<string, PresencePeer>();
	for (const m of list) {
		if (self && m.userId === self.userId) continue;
		peers.set(m.userId, { ...withAvatar(m), color: userColor(m.userId) });
	}
	return peers;
}

function person(m: { userId: string; name: string }): NoticePerson {
	return { userId: m.userId, name: m.name };
}

// ---------------------------------------------------------------- room messages

export function roster(self: RoomMember | null, members: RoomMember[]): void {
	const peers = recolor(self, members);
	presence.set({ self, peers });
	deps.rememberMembers([...(self ? [self] : []), ...members]);
}

export function peerJoined(member: RoomMember): void {
	if (member.userId === deps.selfUserId()) return;
	const { self, peers } = get(presence);
	const next = new Map(peers);
	next.set(member.userId, { ...member, color: '' });
	presence.set({ self, peers: recolor(self, next.values()) });
	deps.rememberMembers([member]);
	const now = deps.now();
	const seen = memory.get(member.userId) ?? {};
	if (!within(seen.departedAt, now) && !within(seen.arrivalNoticeAt, now)) {
		deps.notice(`${member.name} est en ligne.`, 'info', 4000, undefined, person(member));
		memory.set(member.userId, { ...seen, arrivalNoticeAt: now });
	}
}

export function peerLeft(userId: string): void {
	const now = deps.now();
	const seen = { ...(memory.get(userId) ?? {}), departedAt: now };
	const { self, peers } = get(presence);
	const known = peers.get(userId);
	if (known && !within(seen.departureNoticeAt, now)) {
		deps.notice(`${known.name} a quitté.`, 'info', 4000, undefined, person(known));
		seen.departureNoticeAt = now;
	}
	memory.set(userId, seen);
	if (known) {
		const rest = new Map(peers);
		rest.delete(userId);
		presence.set({ self, peers: recolor(self, rest.values()) });
	}
	forgetCursor(userId);
}

function forgetCursor(userId: string): void {
	const c = get(cursors);
	if (c.byUser.has(userId)) {
		const byUser = new Map(c.byUser);
		byUser.delete(userId);
		cursors.set({ byUser });
	}
	const p = get(playback);
	if (p.playingByUser.has(userId) || p.followingByUser.has(userId)) {
		const playingByUser = new Map(p.playingByUser);
		const followingByUser = new Map(p.followingByUser);
		playingByUser.delete(userId);
		followingByUser.delete(userId);
		playback.set({ playingByUser, followingByUser });
	}
}

export interface CursorMessage {
	userId: string;
	t: number;
	playing?: boolean;
	following?: string;
}

export function cursorReceived(m: CursorMessage): void {
	if (m.userId === deps.selfUserId() || !Number.isFinite(m.t)) return;
	const byUser = new Map(get(cursors).byUser);
	byUser.set(m.userId, m.t);
	cursors.set({ byUser });
	const p = get(playback);
	const playingByUser = typeof m.playing === 'boolean' ? new Map(p.playingByUser).set(m.userId, m.playing) : p.playingByUser;
	const followingByUser = new Map(p.followingByUser);
	if (typeof m.following === 'string' && m.following !== '' && m.following !== m.userId) followingByUser.set(m.userId, m.following);
	else followingByUser.delete(m.userId);
	playback.set({ playingByUser, followingByUser });
}

export const hasPeers = (): boolean => get(presence).peers.size > 0;

/** Sends the user's cursor; nothing goes out while nobody else is in the room. */
export function sendCursor(t: number, playing?: boolean): boolean {
	if (!hasPeers() || !Number.isFinite(t)) return false;
	const message: Record<string, unknown> = { type: 'cursor', t };
	if (typeof playing === 'boolean') message.playing = playing;
	const following = deps.followingId();
	if (following) message.following = following;
	return deps.send(message);
}

export function sendOwnCursor(): boolean {
	return sendCursor(deps.playhead(), deps.videoPlaying());
}

// ---------------------------------------------------------------- summons

export function summonCollaborators(): boolean {
	const sent = deps.send({ type: 'summon', t: deps.playhead() });
	if (sent) deps.notice('Appel envoyé aux collaborateurs connectés.', 'info', 3000);
	else deps.notice('Appel impossible : connexion temps réel indisponible.', 'warn', 4000);
	return sent;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function summonReceived(message: Record<string, unknown>): void {
	const from = message.from;
	const t = message.t;
	if (!isObject(from) || typeof from.userId !== 'string' || typeof from.name !== 'string') return;
	if (typeof t !== 'number' || !Number.isFinite(t) || t < 0) return;
	if (from.userId === deps.selfUserId()) return;
	deps.notice(
		`${from.name} vous appelle à ${deps.timecode(t)}`,
		'info',
		15_000,
		{ label: 'Y aller', onClick: () => deps.seek(t) },
		{ userId: from.userId, name: from.name }
	);
}

// ---------------------------------------------------------------- reset

/** The room was left: roster, colours, cursors and notice memory go. */
export function resetPresence(): void {
	presence.set({ self: null, peers: new Map() });
	cursors.set({ byUser: new Map() });
	playback.set({ playingByUser: new Map(), followingByUser: new Map() });
	assigned = new Map();
	memory = new Map();
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<PresenceDeps>): void {
		deps = { ...deps, ...next };
	},
	reset(): void {
		resetPresence();
		deps = defaultDeps();
	}
};
