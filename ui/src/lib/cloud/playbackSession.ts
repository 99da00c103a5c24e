// Letting one member drive another's playback: following a collaborator's cursor, and playback
// sessions (a host announces, the others join and receive its play, pause and seek). Holds the
// follow target, the session store and its room protocol, the drift decision and corrector, and
// the texts of the presence bar, the cursor markers and the session chips.
import { get, writable, type Readable } from 'svelte/store';
import { showNotice, type NoticeAction, type NoticeKind, type NoticePerson } from '../shell/notices';
import { currentUser } from '../shell/session';
import { sendRoomMessage } from './collabRoom';
import { collabPresence, hasPeers, peerCursors, peerPlayback } from './presence';

const DRIFT_TOLERANCE_S = 0.3;
const START_GRACE_MS = 3_000;
const LEAD_CAP_S = 1;
export const ANNOUNCE_PERIOD_MS = 10_000;
const SESSION_LIVE_MS = 30_000;
export const SEEK_SPACING_MS = 100;
export const OWN_APPLICATION_MS = 600;
export const INPUT_HOLD_MS = 1_000;
const UNNAMED_HOST = 'Un collaborateur';

export interface FollowTarget {
	targetUserId: string | null;
	targetName: string;
}

export interface SessionState {
	hostUserId: string | null;
	hostName: string;
	lastAnnounceMs: number | null;
	joined: boolean;
	hosting: boolean;
	lastAppliedAtMs: number;
}

export interface SessionDeps {
	self(): { userId: string; name: string } | null;
	send(message: object): boolean;
	notice(message: string, kind: NoticeKind, ms: number, action?: NoticeAction, person?: NoticePerson): void;
	now(): number;
}

const defaultDeps = (): SessionDeps => ({
	self: () => {
		const room = get(collabPresence).self;
		const user = get(currentUser);
		const userId = user?.id ?? room?.userId;
		if (!userId) return null;
		return { userId, name: room?.name || user?.name || '' };
	},
	send: (message) => sendRoomMessage(message),
	notice: (m, kind, ms, action, person) => void showNotice(m, kind, ms, action, person),
	now: () => Date.now()
});

let deps: SessionDeps = defaultDeps();

const noTarget = (): FollowTarget => ({ targetUserId: null, targetName: '' });
const idle = (): SessionState => ({ hostUserId: null, hostName: '', lastAnnounceMs: null, joined: false, hosting: false, lastAppliedAtMs: 0 });

const target = writable<FollowTarget>(noTarget());
export const followTarget: Readable<FollowTarget> = { subscribe: target.subscribe };

const session = writable<SessionState>(idle());
export const collabSession: Readable<SessionState> = { subscribe: session.subscribe };

const patch = (p: Partial<SessionState>) => session.update((s) => ({ ...s, ...p }));
const noHost = { hostUserId: null, hostName: '', lastAnnounceMs: null, joined: false } as const;

// ---------------------------------------------------------------- following

export function followUser(userId: string, name: string): void {
	leaveSession();
	stopHosting();
	target.set({ targetUserId: userId, targetName: name });
}

export function unfollow(): void {
	if (get(target).targetUserId !== null) target.set(noTarget());
}

export function unfollowIfTarget(userId: string): void {
	if (get(target).targetUserId === userId) unfollow();
}

/** Who the signed-in user's playback follows: the followed person or the host of the joined session. */
export function followingId(): string | null {
	const t = get(target).targetUserId;
	if (t) return t;
	const s = get(session);
	return s.joined && s.hostUserId ? s.hostUserId : null;
}

// ---------------------------------------------------------------- sessions

export function sessionIsLive(now = deps.now()): boolean {
	const at = get(session).lastAnnounceMs;
	return at !== null && now - at < SESSION_LIVE_MS;
}

export function startHosting(): void {
	const self = deps.self();
	if (!self) return;
	unfollow();
	patch({ hosting: true, joined: false, hostUserId: self.userId, hostName: self.name, lastAnnounceMs: deps.now() });
	const sent = deps.send({ type: 'session', event: 'started' });
	if (!sent && get(session).hosting) {
		patch({ hosting: false, ...noHost });
		deps.notice('Session impossible : connexion temps réel indisponible.', 'warn', 4000);
	}
}

export function announceHosting(): void {
	if (!get(session).hosting) return;
	patch({ lastAnnounceMs: deps.now() });
	deps.send({ type: 'session', event: 'started' });
}

export function stopHosting(): void {
	if (!get(session).hosting) return;
	patch({ hosting: false });
	deps.send({ type: 'session', event: 'ended' });
	patch(noHost);
}

export function joinSession(): void {
	const s = get(session);
	if (!s.hostUserId || s.hosting) return;
	unfollow();
	patch({ joined: true });
}

export function leaveSession(): void {
	if (get(session).joined) patch({ joined: false });
}

export function clearSessionIfHost(userId: string): void {
	const s = get(session);
	if (s.hosting || s.hostUserId !== userId) return;
	patch(noHost);
	if (s.joined) deps.notice('Session terminée.', 'info', 4000);
}

export function sendPlayback(event: 'play' | 'pause' | 'seek', t: number): boolean {
	if (!get(session).hosting || !Number.isFinite(t)) return false;
	return deps.send({ type: 'playback', event, t });
}

export function noteSessionApplied(): void {
	patch({ lastAppliedAtMs: deps.now() });
}

export function resetSession(): void {
	patch({ hosting: false, lastAppliedAtMs: 0, ...noHost });
}

/** Everything of following and sessions forgotten (the room was left). */
export function resetFollowAndSession(): void {
	target.set(noTarget());
	session.set(idle());
}

// ---------------------------------------------------------------- room messages

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export interface SessionMessage {
	event: 'started' | 'ended';
	host: { userId: string; name: string };
}

function parseSessionMessage(m: Record<string, unknown>): SessionMessage | null {
	if (m.event !== 'started' && m.event !== 'ended') return null;
	if (!isObject(m.host) || typeof m.host.userId !== 'string') return null;
	const name = typeof m.host.name === 'string' && m.host.name !== '' ? m.host.name : UNNAMED_HOST;
	return { event: m.event, host: { userId: m.host.userId, name } };
}

export interface PlaybackMessage {
	event: 'play' | 'pause' | 'seek';
	t: number;
	fromUserId: string;
}

export function parsePlaybackMessage(m: Record<string, unknown>): PlaybackMessage | null {
	if (m.event !== 'play' && m.event !== 'pause' && m.event !== 'seek') return null;
	if (typeof m.t !== 'number' || !Number.isFinite(m.t) || m.t < 0) return null;
	if (typeof m.fromUserId !== 'string') return null;
	return { event: m.event, t: m.t, fromUserId: m.fromUserId };
}

export function applySessionMessage(raw: Record<string, unknown>): void {
	const m = parseSessionMessage(raw);
	const s = get(session);
	if (!m || m.host.userId === deps.self()?.userId || s.hosting) return;
	if (m.event === 'ended') {
		clearSessionIfHost(m.host.userId);
		return;
	}
	const now = deps.now();
	if (s.hostUserId !== null && s.hostUserId !== m.host.userId && sessionIsLive(now)) return;
	const isNew = s.hostUserId !== m.host.userId;
	patch({ hostUserId: m.host.userId, hostName: m.host.name, lastAnnounceMs: now, ...(isNew ? { joined: false } : {}) });
	if (isNew) {
		deps.notice(`${m.host.name} a démarré une session.`, 'info', 12_000, { label: 'Rejoindre la session', onClick: joinSession }, m.host);
	}
}

/** A roster arrived: following and a session whose person is no longer in the room end. */
export function rosterChecked(present: ReadonlySet<string>): void {
	const t = get(target).targetUserId;
	if (t && !present.has(t)) unfollow();
	const host = get(session).hostUserId;
	if (host && !present.has(host)) clearSessionIfHost(host);
}

// ---------------------------------------------------------------- drift

export type DriftKind = 'seek' | 'pause' | 'play' | 'none';
export interface DriftDecision {
	kind: DriftKind;
	/** The time to go to; null for a play without drift and for none. */
	t: number | null;
}

export function driftDecision(localT: number, remoteT: number, localPlaying: boolean, remotePlaying: boolean): DriftDecision {
	const drifted = Math.abs(localT - remoteT) > DRIFT_TOLERANCE_S;
	if (remotePlaying && !localPlaying) return { kind: 'play', t: drifted ? remoteT : null };
	if (!remotePlaying && localPlaying) return { kind: 'pause', t: remoteT };
	if (drifted) return { kind: 'seek', t: remoteT };
	return { kind: 'none', t: null };
}

export interface CorrectorStep {
	localT: number;
	remoteT: number;
	localPlaying: boolean;
	remotePlaying: boolean;
	/** The local clock actually advances (playback has really started). */
	localAdvancing: boolean;
	nowMs: number;
}

/**
 * The drift decision with start-up compensation: seeks are held back while local playback is
 * starting, and the time local playback took to start after a correction (at most 1 s) is added
 * to the following corrections' times.
 */
export class DriftCorrector {
	private startAt: number | null = null;
	private correctedAt: number | null = null;
	private lead = 0;

	next(s: CorrectorStep): DriftDecision {
		const starting = s.localPlaying && !s.localAdvancing;
		if (starting) {
			if (this.startAt === null) this.startAt = s.nowMs;
		} else if (s.localAdvancing && this.correctedAt !== null && this.startAt !== null) {
			this.lead = Math.min(LEAD_CAP_S, (s.nowMs - this.correctedAt) / 1000);
			this.correctedAt = null;
			this.startAt = null;
		}
		const decision = driftDecision(s.localT, s.remoteT, s.localPlaying, s.remotePlaying);
		if (decision.kind === 'seek' && starting && this.startAt !== null && s.nowMs - this.startAt < START_GRACE_MS) return { kind: 'none', t: null };
		if (!s.remotePlaying || (decision.kind !== 'seek' && decision.kind !== 'play')) return decision;
		this.correctedAt = s.nowMs;
		this.startAt = null;
		return decision.t === null ? decision : { kind: decision.kind, t: decision.t + this.lead };
	}
}

// ---------------------------------------------------------------- texts

/** Why following this person is refused now, or null. */
export function followRefusal(userId: string): string | null {
	if (get(session).hosting) return 'Vous animez déjà une session';
	if (!get(peerCursors).byUser.has(userId)) return 'Position inconnue';
	return null;
}

/** What a peer is doing, as the presence bar and the markers say it. */
export function peerStatus(userId: string, now = deps.now()): string {
	const s = get(session);
	const selfId = deps.self()?.userId ?? null;
	const follows = get(peerPlayback).followingByUser.get(userId);
	if (s.hostUserId === userId && !s.hosting && sessionIsLive(now)) return 'Anime une session';
	if (selfId && follows === selfId) return s.hosting ? 'Participe à votre session' : 'Suit votre lecture';
	if (follows) {
		const other = get(collabPresence).peers.get(follows);
		if (other?.name) return `Suit ${other.name}`;
	}
	if (get(target).targetUserId === userId) return 'Vous suivez cette personne';
	if (!get(peerCursors).byUser.has(userId)) return 'Position inconnue';
	return 'Lecture libre';
}

/** Why a session cannot start now, or null. */
export function sessionStartRefusal(now = deps.now()): string | null {
	const s = get(session);
	const selfId = deps.self()?.userId ?? null;
	if (s.hostUserId && s.hostUserId !== selfId && !s.hosting && sessionIsLive(now)) return `${s.hostName || UNNAMED_HOST} anime déjà une session`;
	return null;
}

export type SessionChip =
	| { kind: 'following'; userId: string; name: string; text: string; button: 'Arrêter' }
	| { kind: 'hosting'; text: string; button: 'Terminer' }
	| { kind: 'session'; userId: string; name: string; text: string; joined: boolean; button: 'Quitter' | 'Rejoindre' };

/** The chips beside the timeline. */
export function sessionChips(now = deps.now()): SessionChip[] {
	const chips: SessionChip[] = [];
	const t = get(target);
	const s = get(session);
	if (t.targetUserId) chips.push({ kind: 'following', userId: t.targetUserId, name: t.targetName, text: `Vous suivez ${t.targetName}`, button: 'Arrêter' });
	if (s.hosting) {
		const selfId = deps.self()?.userId;
		let n = 0;
		for (const [, leader] of get(peerPlayback).followingByUser) if (leader === selfId) n++;
		const suffix = n >= 1 ? ` · ${n} participant${n > 1 ? 's' : ''}` : '';
		chips.push({ kind: 'hosting', text: `Vous animez${suffix}`, button: 'Terminer' });
	} else if (s.hostUserId && sessionIsLive(now)) {
		const host = s.hostName || UNNAMED_HOST;
		chips.push({
			kind: 'session',
			userId: s.hostUserId,
			name: host,
			joined: s.joined,
			text: s.joined ? `${host} pilote la lecture` : `${host} anime une session`,
			button: s.joined ? 'Quitter' : 'Rejoindre'
		});
	}
	return chips;
}

// ---------------------------------------------------------------- shortcuts

export function followShortcut(inRoom: boolean): void {
	if (!inRoom) return;
	if (get(target).targetUserId || get(session).joined) {
		unfollow();
		leaveSession();
		return;
	}
	const peers = [...get(collabPresence).peers.values()];
	if (!hasPeers() || peers.length === 0) return void deps.notice("Personne d'autre n'est connecté.", 'info', 3000);
	if (peers.length > 1) return void deps.notice('Choisissez qui suivre dans la barre de présence.', 'info', 4000);
	followUser(peers[0].userId, peers[0].name);
}

export function sessionShortcut(inRoom: boolean): void {
	if (!inRoom) return;
	if (get(session).hosting) return stopHosting();
	if (sessionStartRefusal() === null) startHosting();
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<SessionDeps>): void {
		deps = { ...deps, ...next };
	},
	reset(): void {
		resetFollowAndSession();
		deps = defaultDeps();
	}
};
