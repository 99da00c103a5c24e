// Reuse of row elements while the list scrolls: the rows that stay keep their slot, the rows that
// enter take a slot freed by a row of the same kind that left, so the list mostly rewrites a few
// texts instead of building and tearing down whole rows every frame. A slot id is the key of the
// rendered element; rows of different kinds never share one (their markup differs).
export interface SlotState {
	/** Row key → slot id of the rows rendered last time. */
	slots: Map<string, number>;
	/** Slot id → the kind of row it renders. */
	kinds: Map<number, string>;
	next: number;
}

export const emptySlots = (): SlotState => ({ slots: new Map(), kinds: new Map(), next: 0 });

/**
 * The slot of each of `keys` (rows in window order) and the state for the next call. The rows kept
 * from last time keep their slot; each entering row takes, in order, a free slot of its kind, or a
 * new one.
 */
export function assignSlots(state: SlotState, keys: readonly string[], kindOf: (index: number) => string): { ids: number[]; state: SlotState } {
	const ids: number[] = new Array(keys.length).fill(-1);
	const claimed = new Set<number>();
	for (let i = 0; i < keys.length; i++) {
		const s = state.slots.get(keys[i]);
		if (s === undefined || claimed.has(s) || state.kinds.get(s) !== kindOf(i)) continue;
		ids[i] = s;
		claimed.add(s);
	}
	const free = new Map<string, number[]>();
	for (const s of [...state.kinds.keys()].sort((a, b) => a - b)) {
		if (claimed.has(s)) continue;
		const kind = state.kinds.get(s) ?? '';
		const list = free.get(kind);
		if (list) list.push(s);
		else free.set(kind, [s]);
	}
	const slots = new Map<string, number>();
	const kinds = new Map<number, string>();
	let next = state.next;
	for (let i = 0; i < keys.length; i++) {
		const kind = kindOf(i);
		if (ids[i] < 0) ids[i] = free.get(kind)?.shift() ?? next++;
		slots.set(keys[i], ids[i]);
		kinds.set(ids[i], kind);
	}
	// Slots left free stay known, so slot ids stay as few as the largest window.
	for (const [kind, list] of free) for (const s of list) kinds.set(s, kind);
	return { ids, state: { slots, kinds, next } };
}
