// What the room does with its presence messages: the roster, arrivals, departures, cursors,
// summons and sessions go to presence and to following and sessions, in the order that keeps
// a departing person's follow and session ended before the person disappears.
import { get } from 'svelte/store';
import type { RoomHandlers } from './collabRoom';
import * as presence from './presence';
import * as session from './playbackSession';

export function presenceRoomHandlers(): Partial<RoomHandlers> {
	return {
		roster: (me, peers) => {
			presence.roster(me, peers);
			session.rosterChecked(new Set(peers.map((p) => p.userId)));
		},
		joined: (peer) => {
			presence.peerJoined(peer);
			presence.sendOwnCursor();
			session.announceHosting();
		},
		left: (userId) => {
			session.unfollowIfTarget(userId);
			session.clearSessionIfHost(userId);
			presence.peerLeft(userId);
		},
		cursor: presence.cursorReceived,
		summon: presence.summonReceived,
		session: session.applySessionMessage,
		hostingSession: () => get(session.collabSession).hosting
	};
}

/** The room was left: its people, cursors, following and sessions are forgotten. */
export function resetPresenceRoom(): void {
	presence.resetPresence();
	session.resetFollowAndSession();
}
