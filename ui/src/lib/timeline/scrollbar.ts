// Geometry of the band's scrollbar: arrows, the thumb's size and place for a scroll range, and
// the offsets that track clicks and thumb drags give.
export const MIN_THUMB_PX = 40;
export const ARROW_PX = 24;
export const ARROW_STEP_PX = 80;

export interface ScrollbarInput {
	offset: number;
	contentWidth: number;
	viewportWidth: number;
	min: number;
	max: number;
}

export function trackWidth(viewportWidth: number): number {
	return Math.max(1, viewportWidth - 2 * ARROW_PX);
}

export function scrollSpan(i: ScrollbarInput): number {
	return Math.max(0, i.max - i.min);
}

export function clampOffset(i: ScrollbarInput, offset: number): number {
	return Math.min(Math.max(i.min, i.max), Math.max(i.min, offset));
}

export function thumbGeometry(i: ScrollbarInput): { left: number; width: number; track: number } {
	const w = trackWidth(i.viewportWidth);
	const ratio = i.contentWidth > 0 ? i.viewportWidth / i.contentWidth : 1;
	const width = Math.min(w, Math.max(MIN_THUMB_PX, ratio * w));
	const r = scrollSpan(i);
	const room = w - width;
	const left = r > 0 && room > 0 ? ((clampOffset(i, i.offset) - i.min) / r) * room : 0;
	return { left, width, track: w };
}

/**
 * Offset while dragging the thumb. The offset at the press is measured from the start of the
 * range, so a press that does not move leaves the band where it is, also when the range starts
 * below zero (a locked playhead lets time 0 reach the anchor).
 */
export function thumbDragOffset(i: ScrollbarInput & { offsetAtPress: number; dx: number }): number {
	const { width, track } = thumbGeometry(i);
	const r = scrollSpan(i);
	const moved = i.offsetAtPress - i.min + (i.dx / Math.max(1, track - width)) * r;
	return i.min + Math.min(r, Math.max(0, moved));
}

/** Offset for a click at x on the track. */
export function offsetForTrackClick(i: ScrollbarInput & { x: number }): number {
	const w = trackWidth(i.viewportWidth);
	return i.min + Math.min(1, Math.max(0, i.x / w)) * scrollSpan(i);
}

export interface PresenceInput {
	localUserId: string;
	/** Peers' playhead times by user id. */
	times: ReadonlyMap<string, number>;
	/** Whom each user follows (user id → leader id). */
	follows: ReadonlyMap<string, string>;
	connected: ReadonlySet<string>;
}

function leaderOf(user: string, p: PresenceInput): string {
	const seen = new Set<string>([user]);
	let cur = user;
	for (;;) {
		const next = p.follows.get(cur);
		if (!next || !(p.connected.has(next) || next === p.localUserId)) return cur;
		if (seen.has(next)) return user;
		seen.add(next);
		cur = next;
	}
}

/** Peers whose playback others follow and who are shown on the scrollbar. */
export function pilots(p: PresenceInput): string[] {
	const localLeader = leaderOf(p.localUserId, p);
	const out: string[] = [];
	for (const [user, t] of p.times) {
		if (user === p.localUserId || !p.connected.has(user) || !Number.isFinite(t)) continue;
		if (leaderOf(user, p) !== user) continue;
		if (user === localLeader) continue;
		out.push(user);
	}
	return out;
}
