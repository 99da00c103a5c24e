// Presence, cursors, summons, following and playback sessions plugged into the running app: the
// room's message hooks, the editor's shared playback and shortcuts, the presence bar in the
// command bar, the band's cursor markers and session chips, and the reset when the room is left.
import { derived, get } from 'svelte/store';
import { registerCommandBarItem } from '../editor/slots';
import { setEditorPorts } from '../editor/ports';
import type { SharedPlaybackState } from '../editor/page/collabPlayback';
import { currentUser } from '../shell/session';
import { showNotice } from '../shell/notices';
import { setTimelinePorts } from '../timeline/ports';
import { roomState, setPlaybackSink, setRoomHandlers } from '../cloud/collabRoom';
import * as presence from '../cloud/presence';
import * as session from '../cloud/playbackSession';
import { presenceRoomHandlers, resetPresenceRoom } from '../cloud/presenceRoom';


type Sink = ((message: Record<string, unknown>) => void) | null;

function selfUserId(): string | null {
	return get(currentUser)?.id ?? get(presence.collabPresence).self?.userId ?? null;
}

function connectRoom(): void {
	setRoomHandlers(presenceRoomHandlers());
	// Leaving the room forgets its people and sessions; joining another gets the page's playback
	// sink back (the room clears it on leaving).
	let sink: Sink = null;
	let joined: string | null = null;
	roomState.subscribe((room) => {
		if (room.projectId === joined) return;
		joined = room.projectId;
		if (!room.projectId) resetPresenceRoom();
		else setPlaybackSink(sink);
	});
	setEditorPorts({
		collabPlayback: {
			session: {
				changes: derived([session.followTarget, session.collabSession, presence.peerCursors, presence.peerPlayback], (all) => all),
				state: (): SharedPlaybackState => {
					const s = get(session.collabSession);
					return { followTargetId: get(session.followTarget).targetUserId, hostUserId: s.hostUserId, joined: s.joined, hosting: s.hosting };
				},
				cursorOf: (userId) => ({
					t: get(presence.peerCursors).byUser.get(userId) ?? null,
					playing: get(presence.peerPlayback).playingByUser.get(userId) ?? false
				}),
				sendOwnCursor: () => void presence.sendOwnCursor(),
				announceHosting: session.announceHosting,
				sendPlayback: (event, t) => void session.sendPlayback(event, t),
				noteSessionApplied: session.noteSessionApplied,
				leaveSession: session.leaveSession,
				unfollow: session.unfollow,
				sessionExpired: (now) => {
					const s = get(session.collabSession);
					return s.hostUserId !== null && !s.hosting && !session.sessionIsLive(now);
				},
				resetSession: session.resetSession,
				setPlaybackSink: (next) => {
					sink = next;
					setPlaybackSink(next);
				},
				hostPlayback: (message) => {
					const m = session.parsePlaybackMessage(message);
					const s = get(session.collabSession);
					return m && s.joined && m.fromUserId === s.hostUserId ? { event: m.event, t: m.t } : null;
				},
				newCorrector: () => new session.DriftCorrector(),
				notice: (message) => void showNotice(message, 'info', 4000)
			}
		}
	});
}

const inRoom = () => get(roomState).projectId !== null;

function connectEditor(): void {
	setEditorPorts({
		collab: {
			follow: () => session.followShortcut(inRoom()),
			toggleSession: () => session.sessionShortcut(inRoom()),
			call: () => {
				if (inRoom() && presence.hasPeers()) presence.summonCollaborators();
			}
		}
	});
	registerCommandBarItem('cb-collab', 'presence-bar', () => import('../cloud/components/PresenceBar.svelte'));
}

function connectBand(): void {
	const changes = derived([presence.collabPresence, presence.peerCursors, presence.peerPlayback, session.followTarget, session.collabSession], (all) => all);
	setTimelinePorts({
		playback: {
			inSharedSession: () => {
				const s = get(session.collabSession);
				return s.hosting || s.joined;
			}
		},
		presence: {
			snapshot: () => {
				const p = get(presence.collabPresence);
				const localUserId = p.self?.userId ?? selfUserId();
				if (!localUserId) return null;
				const follows = new Map(get(presence.peerPlayback).followingByUser);
				const mine = session.followingId();
				if (mine) follows.set(localUserId, mine);
				return { localUserId, times: get(presence.peerCursors).byUser, follows, connected: new Set(p.peers.keys()) };
			},
			colorOf: presence.userColor,
			subscribe: (fn) => changes.subscribe(() => fn()),
			overlay: () => import('../cloud/components/CursorOverlay.svelte'),
			chips: () => import('../cloud/components/SessionChips.svelte')
		}
	});
}

let connected = false;

export function connectPresence(): void {
	if (connected) return;
	connected = true;
	connectRoom();
	connectEditor();
	connectBand();
}
