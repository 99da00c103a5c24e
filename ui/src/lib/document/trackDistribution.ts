// Automatic distribution of phrases over tracks: each role gets a home
// track, phrases that would overlap are spread to other tracks, and roles
// that talk to each other are kept apart when room allows.

export const DISTRIBUTION_TOLERANCE = 1e-6;
export const DEFAULT_MAX_TRACKS = 8;
export const DEFAULT_CONVERSATION_GAP = 4;

export interface DistributionPhrase {
	id: string;
	trackId: number;
	roleId?: string | null;
	startTime: number;
	endTime: number;
}

export interface DistributionTrack {
	roleId?: string | null;
}

export interface DistributionInput {
	phrases: readonly DistributionPhrase[];
	tracks: readonly DistributionTrack[];
	scope?: ReadonlySet<string> | null;
	maxTracks?: number;
	conversationGap?: number;
}

export interface DistributionMove {
	id: string;
	from: number;
	to: number;
}

export interface DistributionResult {
	moves: DistributionMove[];
	trackCount: number;
	addedTracks: number;
	homes: Map<string, number>;
	bindings: Map<number, string | null>;
	exceptions: string[];
	conflicts: string[];
	conversations: number;
}

const EPS = DISTRIBUTION_TOLERANCE;

interface Item {
	id: string;
	role: string;
	start: number;
	end: number;
}

function byStartEndId(a: Item, b: Item): number {
	return a.start - b.start || a.end - b.end || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

function overlaps(a: Item, b: Item): boolean {
	return a.start < b.end - EPS && b.start < a.end - EPS;
}

/** Phrases placed on one track so far, sorted lazily by (start, end, id). */
export class TrackOccupancy {
	items: Item[] = [];
	sorted = true;
	maxDuration = 0;

	add(item: Item): void {
		this.items.push(item);
		this.sorted = false;
		this.maxDuration = Math.max(this.maxDuration, item.end - item.start);
	}

	private ensureSorted(): Item[] {
		if (!this.sorted) {
			this.items.sort(byStartEndId);
			this.sorted = true;
		}
		return this.items;
	}

	/** Items within `margin` of the cue (overlapping it once it is widened by the margin). */
	around(cue: Item, margin: number): Item[] {
		const items = this.ensureSorted();
		const from = cue.start - margin - this.maxDuration;
		let lo = 0;
		let hi = items.length;
		while (lo < hi) {
			const mid = (lo + hi) >> 1;
			if (items[mid].start < from) lo = mid + 1;
			else hi = mid;
		}
		const out: Item[] = [];
		for (let i = lo; i < items.length && items[i].start < cue.end + margin; i++) {
			const it = items[i];
			if (it.id === cue.id) continue;
			if (it.start < cue.end + margin - EPS && it.end > cue.start - margin + EPS) out.push(it);
		}
		return out;
	}

	overlapsAny(cue: Item): boolean {
		return this.around(cue, 0).some((it) => overlaps(it, cue));
	}

	interlocutors(cue: Item, gap: number): number {
		return this.around(cue, gap).filter((it) => it.role !== cue.role).length;
	}

	/** Free time before and after the cue; 1e9 on a side with nothing. */
	slack(cue: Item): number {
		let before = -Infinity;
		let after = Infinity;
		for (const it of this.items) {
			if (it.end <= cue.start + EPS && it.end > before) before = it.end;
			if (it.start >= cue.end - EPS && it.start < after) after = it.start;
		}
		return (before === -Infinity ? 1e9 : cue.start - before) + (after === Infinity ? 1e9 : after - cue.end);
	}
}

function compareKeys(a: readonly (number | string)[], b: readonly (number | string)[]): number {
	for (let i = 0; i < a.length; i++) {
		if (a[i] < b[i]) return -1;
		if (a[i] > b[i]) return 1;
	}
	return 0;
}

/** Largest-weight set of mutually non-overlapping cues (touching allowed). */
function bestSchedule(cues: Item[], weight: (c: Item) => number): Set<string> {
	const sorted = [...cues].sort(
		(a, b) => a.end - b.end || a.start - b.start || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)
	);
	const n = sorted.length;
	const prev: number[] = new Array(n);
	for (let j = 0; j < n; j++) {
		let lo = 0;
		let hi = j;
		// Last i < j whose end is at or before the start of j.
		while (lo < hi) {
			const mid = (lo + hi) >> 1;
			if (sorted[mid].end <= sorted[j].start + EPS) lo = mid + 1;
			else hi = mid;
		}
		prev[j] = lo - 1;
	}
	const opt: number[] = new Array(n + 1).fill(0);
	for (let j = 0; j < n; j++) opt[j + 1] = Math.max(opt[j], weight(sorted[j]) + opt[prev[j] + 1]);
	const chosen = new Set<string>();
	let j = n - 1;
	while (j >= 0) {
		const take = weight(sorted[j]) + opt[prev[j] + 1];
		if (take >= opt[j]) {
			chosen.add(sorted[j].id);
			j = prev[j];
		} else j--;
	}
	return chosen;
}

function emptyResult(r: number): DistributionResult {
	return {
		moves: [],
		trackCount: r,
		addedTracks: 0,
		homes: new Map(),
		bindings: new Map(),
		exceptions: [],
		conflicts: [],
		conversations: 0
	};
}

export function distributeTracks(input: DistributionInput): DistributionResult {
	const t = input.maxTracks ?? DEFAULT_MAX_TRACKS;
	const g = input.conversationGap ?? DEFAULT_CONVERSATION_GAP;
	const r = Math.min(input.tracks.length, t);
	let s = r;

	const toItem = (p: DistributionPhrase): Item => ({ id: p.id, role: p.roleId ?? '', start: p.startTime, end: p.endTime });
	const inScope = input.phrases.filter((p) => !input.scope || input.scope.has(p.id));
	const outScope = input.phrases.filter((p) => input.scope && !input.scope.has(p.id));
	if (inScope.length === 0 || r === 0) return emptyResult(r);

	const current = new Map(input.phrases.map((p) => [p.id, p.trackId]));
	const cues = inScope.map(toItem).sort(byStartEndId);

	// Exchanges and conversations.
	const exchanges = new Map<string, number>();
	const duration = new Map<string, number>();
	for (const c of cues) {
		exchanges.set(c.role, exchanges.get(c.role) ?? 0);
		duration.set(c.role, (duration.get(c.role) ?? 0) + (c.end - c.start));
	}
	for (let i = 0; i < cues.length; i++) {
		const a = cues[i];
		for (let j = i + 1; j < cues.length; j++) {
			const b = cues[j];
			if (!(b.start < a.end + g - EPS)) break;
			if (a.role !== b.role) {
				exchanges.set(a.role, (exchanges.get(a.role) ?? 0) + 1);
				exchanges.set(b.role, (exchanges.get(b.role) ?? 0) + 1);
			}
		}
	}
	let conversations = 0;
	let groupRoles = new Set<string>();
	let latestEnd = -Infinity;
	for (const c of cues) {
		if (groupRoles.size > 0 && c.start >= latestEnd + g - EPS) {
			if (groupRoles.size >= 2) conversations++;
			groupRoles = new Set();
		}
		groupRoles.add(c.role);
		latestEnd = Math.max(latestEnd, c.end);
	}
	if (groupRoles.size >= 2) conversations++;

	// Out-of-scope phrases stay where they are.
	const baseOccupancy = (): TrackOccupancy[] => {
		const occ = Array.from({ length: t }, () => new TrackOccupancy());
		for (const p of outScope) {
			if (p.trackId >= 0 && p.trackId < t && Number.isInteger(p.trackId)) occ[p.trackId].add(toItem(p));
		}
		return occ;
	};

	const ranking = [...exchanges.keys()].sort(
		(a, b) =>
			(exchanges.get(b) ?? 0) - (exchanges.get(a) ?? 0) ||
			(duration.get(b) ?? 0) - (duration.get(a) ?? 0) ||
			(a < b ? -1 : a > b ? 1 : 0)
	);
	const cuesByRole = new Map<string, Item[]>();
	for (const c of cues) {
		const list = cuesByRole.get(c.role) ?? [];
		list.push(c);
		cuesByRole.set(c.role, list);
	}
	const boundRole = (k: number): string | null => (k < r ? (input.tracks[k].roleId ?? null) : null);

	// Homes.
	const homes = new Map<string, number>();
	const homedOn = new Map<number, string[]>();
	let occ = baseOccupancy();
	for (const role of ranking) {
		const mine = cuesByRole.get(role) ?? [];
		let bestKey: number[] | null = null;
		for (let k = 0; k < s; k++) {
			const o = occ[k];
			const overlapping = mine.filter((c) => o.overlapsAny(c)).length;
			const talk = mine.reduce((sum, c) => sum + o.interlocutors(c, g), 0);
			const bound = boundRole(k) === role && role !== '' ? 0 : 1;
			const already = input.phrases
				.filter((p) => (p.roleId ?? '') === role && p.trackId === k)
				.reduce((sum, p) => sum + (p.endTime - p.startTime), 0);
			const homesOther = (homedOn.get(k) ?? []).some((x) => x !== role) ? 1 : 0;
			const key = [overlapping, talk, bound, -already, homesOther, k];
			if (!bestKey || compareKeys(key, bestKey) < 0) bestKey = key;
		}
		let home = bestKey ? bestKey[5] : 0;
		if (bestKey && bestKey[1] > 0 && s < t) {
			home = s;
			s++;
		}
		homes.set(role, home);
		homedOn.set(home, [...(homedOn.get(home) ?? []), role]);
		for (const c of mine) occ[home].add(c);
	}

	// Placement on the home tracks.
	occ = baseOccupancy();
	const placed = new Map<string, number>();
	const aside: Item[] = [];
	for (let k = 0; k < s; k++) {
		const roles = ranking.filter((role) => homes.get(role) === k);
		const candidates: Item[] = [];
		for (const role of roles) {
			for (const c of cuesByRole.get(role) ?? []) {
				if (occ[k].overlapsAny(c)) aside.push(c);
				else candidates.push(c);
			}
		}
		const chosen = bestSchedule(candidates, (c) => c.end - c.start + (current.get(c.id) === k ? 0.001 : 0) + 1e-6);
		for (const c of candidates) {
			if (chosen.has(c.id)) {
				occ[k].add(c);
				placed.set(c.id, k);
			} else aside.push(c);
		}
	}

	// Cues set aside: the fitting track with the fewest interlocutors.
	const conflicts: string[] = [];
	aside.sort(byStartEndId);
	for (const c of aside) {
		let bestKey: number[] | null = null;
		for (let k = 0; k < s; k++) {
			if (occ[k].overlapsAny(c)) continue;
			const key = [occ[k].interlocutors(c, g), current.get(c.id) === k ? 0 : 1, occ[k].slack(c), k];
			if (!bestKey || compareKeys(key, bestKey) < 0) bestKey = key;
		}
		let target: number | null = bestKey ? bestKey[3] : null;
		if ((bestKey === null || bestKey[0] > 0) && s < t) {
			target = s;
			s++;
		}
		if (target === null) {
			target = homes.get(c.role) ?? 0;
			conflicts.push(c.id);
		}
		occ[target].add(c);
		placed.set(c.id, target);
	}

	// Bindings of the tracks that home roles.
	const bindings = new Map<number, string | null>();
	for (let k = 0; k < s; k++) {
		const homed = homedOn.get(k);
		if (!homed || homed.length === 0) continue;
		const cur = boundRole(k);
		let next: string | null;
		if (homed.length === 1) next = homed[0] === '' ? null : homed[0];
		else next = cur !== null && homed.includes(cur) ? cur : null;
		if (next !== cur) bindings.set(k, next);
	}

	const moves: DistributionMove[] = [];
	const exceptions: string[] = [];
	for (const p of inScope) {
		const to = placed.get(p.id);
		if (to === undefined) continue;
		if (to !== p.trackId) moves.push({ id: p.id, from: p.trackId, to });
		if (to !== homes.get(p.roleId ?? '')) exceptions.push(p.id);
	}

	return { moves, trackCount: s, addedTracks: s - r, homes, bindings, exceptions, conflicts, conversations };
}
