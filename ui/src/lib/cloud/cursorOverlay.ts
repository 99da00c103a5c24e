// Where the collaborators' playheads go on the band: who follows whom (the follow graph), one
// marker per person who drives their own playback with their followers beside them, and the
// markers spread over two rows, merged when even the second row is too crowded.

export const MIN_GAP_PX = 24;
export const ROW_HEIGHT_PX = 26;
export const OVERLAY_TOP_PX = 26;
export const X_OFFSET_PX = 5;
export const MAX_MARKER_AVATARS = 4;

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

type Walk = { root: string } | { cycle: true };

/**
 * The root of every candidate and of the signed-in user: the walk along follow links stops at an
 * unknown, empty or absent link; a walk that comes back on itself makes the walker its own root.
 * Each person is walked once (results shared along a path), so chains cost linear time.
 */
export function followRoots(input: Pick<OverlayInput, 'selfId' | 'selfLink' | 'peers' | 'cursors' | 'following'>): Map<string, string> {
	const candidates = new Set<string>();
	for (const p of input.peers) if (input.cursors.has(p.userId) && p.userId !== input.selfId) candidates.add(p.userId);
	const self = input.selfId;
	const link = (u: string): string | null => (u === self ? input.selfLink : (input.following.get(u) ?? null));
	const valid = (u: string | null): u is string => !!u && (u === self || candidates.has(u));
	const memo = new Map<string, Walk>();
	const walk = (start: string): Walk => {
		const path: string[] = [];
		const onPath = new Set<string>();
		let cur = start;
		let result: Walk;
		for (;;) {
			const known = memo.get(cur);
			if (known) {
				result = known;
				break;
			}
			path.push(cur);
			onPath.add(cur);
			const next = link(cur);
			if (!valid(next)) {
				result = { root: cur };
				break;
			}
			if (onPath.has(next)) {
				result = { cycle: true };
				break;
			}
			cur = next;
		}
		for (const u of path) memo.set(u, result);
		return result;
	};
	const roots = new Map<string, string>();
	const people = self ? [self, ...candidates] : [...candidates];
	for (const u of people) {
		const w = walk(u);
		roots.set(u, 'root' in w ? w.root : u);
	}
	return roots;
}

function groupWidth(withPilot: boolean, n: number): number {
	if (withPilot) return 10 + 20 + 12 * Math.min(n, 3) + (n > 3 ? 12 : 0);
	return 10 + 12 * Math.min(n, 4) + (n > 4 ? 12 : 0);
}

function split(people: string[], withPilot: boolean): { shown: string[]; hidden: string[] } {
	const room = withPilot ? MAX_MARKER_AVATARS - 1 : MAX_MARKER_AVATARS;
	return { shown: people.slice(0, room), hidden: people.slice(room) };
}

export function overlayMarkers(input: OverlayInput): OverlayMarker[] {
	const roots = followRoots(input);
	const self = input.selfId;
	const names = new Map(input.peers.map((p) => [p.userId, p.name]));
	const followersOf = new Map<string, string[]>();
	for (const p of input.peers) {
		const root = roots.get(p.userId);
		if (root === undefined || root === p.userId) continue;
		const list = followersOf.get(root);
		if (list) list.push(p.userId);
		else followersOf.set(root, [p.userId]);
	}
	const selfRoot = self ? roots.get(self) : undefined;
	const pilotGroup = selfRoot !== undefined && selfRoot !== self ? selfRoot : null;
	const selfFollowers = self ? (followersOf.get(self) ?? []) : [];
	const pps = input.pixelsPerSecond;
	const drafts: Omit<OverlayMarker, 'row' | 'left' | 'top' | 'nameTag'>[] = [];
	if (self && (pilotGroup || selfFollowers.length > 0)) {
		const followers = [...(pilotGroup ? (followersOf.get(pilotGroup) ?? []) : []), ...selfFollowers];
		const withPilot = pilotGroup !== null;
		drafts.push({ key: `self:${self}`, pilot: pilotGroup, own: true, followers, ...split(followers, withPilot), x: input.playhead * pps, width: groupWidth(withPilot, followers.length) });
	}
	for (const p of input.peers) {
		const id = p.userId;
		if (roots.get(id) !== id || id === pilotGroup) continue;
		const followers = followersOf.get(id) ?? [];
		const width = Math.max(30 + Math.min(96, 6 * (names.get(id) ?? '').length), groupWidth(true, followers.length));
		drafts.push({ key: id, pilot: id, own: false, followers, ...split(followers, true), x: (input.cursors.get(id) ?? 0) * pps, width });
	}
	return placeMarkers(drafts);
}

/** Row 0 when the marker clears row 0's end by the gap, else row 1, else merged into row 0's last. */
export function placeMarkers(drafts: Omit<OverlayMarker, 'row' | 'left' | 'top' | 'nameTag'>[]): OverlayMarker[] {
	const order = drafts.map((d, i) => ({ d, i })).sort((a, b) => a.d.x - b.d.x || a.i - b.i);
	const placed: OverlayMarker[] = [];
	let end0 = -Infinity;
	let end1 = -Infinity;
	let last0: OverlayMarker | null = null;
	for (const { d } of order) {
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
			...d,
			hidden: [...d.hidden],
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
