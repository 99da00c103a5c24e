// Where the collaborators' playheads go on the band: who follows whom (the follow graph), one
// marker per person who drives their own playback with their followers beside them, and the
// markers spread over two rows, merged when even the second row is too crowded.

const MIN_GAP_PX = 24;
const ROW_HEIGHT_PX = 26;
const OVERLAY_TOP_PX = 26;
const X_OFFSET_PX = 5;
const MAX_MARKER_AVATARS = 4;

export interface OverlayPeer {
	userId: string;
	name: string;
}

export interface OverlayInput {
	selfId: string | null;
	/** Whom the signed-in user follows (or whose session it joined). */
	selfLink: string | null;
	playhead: number;
	/** The peers in roster order. */
	peers: readonly OverlayPeer[];
	cursors: ReadonlyMap<string, number>;
	following: ReadonlyMap<string, string>;
	pixelsPerSecond: number;
}

export interface OverlayMarker {
	key: string;
	/** The person whose playhead this is (null for the signed-in user's own group without a pilot). */
	pilot: string | null;
	/** The marker stands at the signed-in user's playhead. */
	own: boolean;
	/** Everyone in the marker after the pilot, in order; the first ones are shown, the rest in "+N". */
	followers: string[];
	shown: string[];
	hidden: string[];
	x: number;
	width: number;
	row: 0 | 1;
	left: number;
	top: number;
	/** A pilot on the first row shows a name tag at its cursor instead of its avatar. */
	nameTag: boolean;
}

const UNKNOWN = -1;
const CYCLE = -2;

interface Graph {
	/** People by index: the candidates in roster order, then the signed-in user (when known). */
	ids: string[];
	names: string[];
	self: number;
	/** Each person's root index. */
	roots: Int32Array;
}

/**
 * The root of every candidate and of the signed-in user: the walk along follow links stops at an
 * unknown, empty or absent link; a walk that comes back on itself makes the walker its own root.
 * Each person is walked once (results shared along a path), so chains cost linear time.
 */
function followGraph(input: Pick<OverlayInput, 'selfId' | 'selfLink' | 'peers' | 'cursors' | 'following'>): Graph {
	const ids: string[] = [];
	const names: string[] = [];
	const index = new Map<string, number>();
	for (const p of input.peers) {
		if (p.userId === input.selfId || !input.cursors.has(p.userId) || index.has(p.userId)) continue;
		index.set(p.userId, ids.length);
		ids.push(p.userId);
		names.push(p.name);
	}
	let self = -1;
	if (input.selfId) {
		self = ids.length;
		index.set(input.selfId, self);
		ids.push(input.selfId);
		names.push('');
	}
	const n = ids.length;
	const next = new Int32Array(n);
	for (let i = 0; i < n; i++) {
		const to = i === self ? input.selfLink : input.following.get(ids[i]);
		next[i] = to ? (index.get(to) ?? -1) : -1;
	}
	// Per person: UNKNOWN, CYCLE, or the root's index; `onPath` stamps the walk that visits it.
	const walked = new Int32Array(n).fill(UNKNOWN);
	const onPath = new Int32Array(n).fill(-1);
	const path: number[] = [];
	for (let start = 0; start < n; start++) {
		if (walked[start] !== UNKNOWN) continue;
		path.length = 0;
		let cur = start;
		let result: number;
		for (;;) {
			if (walked[cur] !== UNKNOWN) {
				result = walked[cur];
				break;
			}
			path.push(cur);
			onPath[cur] = start;
			const to = next[cur];
			if (to < 0) {
				result = cur;
				break;
			}
			if (onPath[to] === start) {
				result = CYCLE;
				break;
			}
			cur = to;
		}
		for (const u of path) walked[u] = result;
	}
	const roots = new Int32Array(n);
	for (let i = 0; i < n; i++) roots[i] = walked[i] === CYCLE ? i : walked[i];
	return { ids, names, self, roots };
}

export function followRoots(input: Pick<OverlayInput, 'selfId' | 'selfLink' | 'peers' | 'cursors' | 'following'>): Map<string, string> {
	const g = followGraph(input);
	const out = new Map<string, string>();
	for (let i = 0; i < g.ids.length; i++) out.set(g.ids[i], g.ids[g.roots[i]]);
	return out;
}

function groupWidth(withPilot: boolean, n: number): number {
	if (withPilot) return 10 + 20 + 12 * Math.min(n, 3) + (n > 3 ? 12 : 0);
	return 10 + 12 * Math.min(n, 4) + (n > 4 ? 12 : 0);
}

export function overlayMarkers(input: OverlayInput): OverlayMarker[] {
	const { ids, names, self, roots } = followGraph(input);
	const n = ids.length;
	const followersOf: (string[] | undefined)[] = new Array(n);
	for (let i = 0; i < n; i++) {
		const root = roots[i];
		if (i === self || root === i) continue;
		(followersOf[root] ??= []).push(ids[i]);
	}
	const pilotGroup = self >= 0 && roots[self] !== self ? roots[self] : -1;
	const pps = input.pixelsPerSecond;
	const drafts: Draft[] = [];
	const selfFollowers = self >= 0 ? (followersOf[self] ?? []) : [];
	if (self >= 0 && (pilotGroup >= 0 || selfFollowers.length > 0)) {
		const withPilot = pilotGroup >= 0;
		const followers = withPilot ? [...(followersOf[pilotGroup] ?? []), ...selfFollowers] : selfFollowers;
		drafts.push(draft(`self:${ids[self]}`, withPilot ? ids[pilotGroup] : null, true, followers, input.playhead * pps, groupWidth(withPilot, followers.length)));
	}
	for (let i = 0; i < n; i++) {
		if (i === self || roots[i] !== i || i === pilotGroup) continue;
		const followers = followersOf[i] ?? [];
		const width = Math.max(30 + Math.min(96, 6 * names[i].length), groupWidth(true, followers.length));
		drafts.push(draft(ids[i], ids[i], false, followers, (input.cursors.get(ids[i]) ?? 0) * pps, width));
	}
	return placeMarkers(drafts);
}

type Draft = Omit<OverlayMarker, 'row' | 'left' | 'top' | 'nameTag'>;

function draft(key: string, pilot: string | null, own: boolean, followers: string[], x: number, width: number): Draft {
	const room = pilot !== null ? MAX_MARKER_AVATARS - 1 : MAX_MARKER_AVATARS;
	return { key, pilot, own, followers, shown: followers.slice(0, room), hidden: followers.slice(room), x, width };
}

/** Row 0 when the marker clears row 0's end by the gap, else row 1, else merged into row 0's last. */
function placeMarkers(drafts: Draft[]): OverlayMarker[] {
	// The sort is stable: equal x keep the input order.
	const order = [...drafts].sort((a, b) => a.x - b.x);
	const placed: OverlayMarker[] = [];
	let end0 = -Infinity;
	let end1 = -Infinity;
	let last0: OverlayMarker | null = null;
	for (const d of order) {
		let row: 0 | 1;
		if (d.x >= end0 + MIN_GAP_PX) {
			row = 0;
			end0 = d.x + d.width;
		} else if (d.x >= end1 + MIN_GAP_PX) {
			row = 1;
			end1 = d.x + d.width;
		} else if (last0) {
			last0.hidden.push(...(d.pilot ? [d.pilot] : []), ...d.followers);
			end0 += d.width;
			continue;
		} else {
			continue;
		}
		const marker: OverlayMarker = {
			key: d.key,
			pilot: d.pilot,
			own: d.own,
			followers: d.followers,
			shown: d.shown,
			hidden: d.hidden,
			x: d.x,
			width: d.width,
			row,
			left: d.x + X_OFFSET_PX,
			top: OVERLAY_TOP_PX + ROW_HEIGHT_PX * row,
			nameTag: row === 0 && d.pilot !== null && !d.own
		};
		placed.push(marker);
		if (row === 0) last0 = marker;
	}
	return placed;
}
