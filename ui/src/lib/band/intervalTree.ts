// The view's phrase index: an augmented binary search tree keyed by start,
// each node knowing the largest end below it.

export interface IntervalNode<T> {
	start: number;
	end: number;
	value: T;
	max: number;
	left: IntervalNode<T> | null;
	right: IntervalNode<T> | null;
}

export interface IntervalItem<T> {
	start: number;
	end: number;
	value: T;
}

function node<T>(it: IntervalItem<T>): IntervalNode<T> {
	return { start: it.start, end: it.end, value: it.value, max: it.end, left: null, right: null };
}

function update<T>(n: IntervalNode<T>): void {
	n.max = Math.max(n.end, n.left ? n.left.max : -Infinity, n.right ? n.right.max : -Infinity);
}

export class IntervalTree<T> {
	root: IntervalNode<T> | null = null;
	private count = 0;

	get size(): number {
		return this.count;
	}

	/** A balanced tree of the items (middle as root, lower middle on even counts). */
	buildFromItems(items: readonly IntervalItem<T>[]): void {
		const sorted = [...items].sort((a, b) => a.start - b.start);
		const build = (lo: number, hi: number): IntervalNode<T> | null => {
			if (lo > hi) return null;
			const mid = (lo + hi) >> 1;
			const n = node(sorted[mid]);
			n.left = build(lo, mid - 1);
			n.right = build(mid + 1, hi);
			update(n);
			return n;
		};
		this.root = build(0, sorted.length - 1);
		this.count = sorted.length;
	}

	insert(start: number, end: number, value: T): void {
		const fresh = node({ start, end, value });
		this.count++;
		if (!this.root) {
			this.root = fresh;
			return;
		}
		const path: IntervalNode<T>[] = [];
		let cur: IntervalNode<T> = this.root;
		for (;;) {
			path.push(cur);
			if (start < cur.start) {
				if (!cur.left) {
					cur.left = fresh;
					break;
				}
				cur = cur.left;
			} else {
				if (!cur.right) {
					cur.right = fresh;
					break;
				}
				cur = cur.right;
			}
		}
		for (let i = path.length - 1; i >= 0; i--) update(path[i]);
	}

	/** Removes one interval with this start, end and value; false when absent. */
	remove(start: number, end: number, value: T): boolean {
		let removed = false;
		const rec = (n: IntervalNode<T> | null): IntervalNode<T> | null => {
			if (!n) return null;
			if (!removed && n.start === start && n.end === end && n.value === value) {
				removed = true;
				if (!n.left) return n.right;
				if (!n.right) return n.left;
				// Replace by the smallest node of the right subtree.
				let succ = n.right;
				while (succ.left) succ = succ.left;
				const s = succ;
				n.right = removeMin(n.right);
				s.left = n.left;
				s.right = n.right;
				update(s);
				return s;
			}
			if (start < n.start) n.left = rec(n.left);
			else {
				// Equal starts may sit on either side after removals: look right first, then left.
				n.right = rec(n.right);
				if (!removed && start === n.start) n.left = rec(n.left);
			}
			update(n);
			return n;
		};
		const removeMin = (n: IntervalNode<T>): IntervalNode<T> | null => {
			if (!n.left) return n.right;
			n.left = removeMin(n.left);
			update(n);
			return n;
		};
		this.root = rec(this.root);
		if (removed) this.count--;
		return removed;
	}

	/** Values of intervals meeting [a, b), zero-length ones when a ≤ start < b, in order of start. */
	queryRange(a: number, b: number): T[] {
		const out: T[] = [];
		const rec = (n: IntervalNode<T> | null) => {
			if (!n) return;
			// Nothing below ends after a (and a zero-length one at a needs max ≥ a).
			if (n.max < a) return;
			rec(n.left);
			if (n.start < b) {
				const hit = n.end > n.start ? n.end > a : n.start >= a;
				if (hit) out.push(n.value);
				rec(n.right);
			}
		};
		rec(this.root);
		return out;
	}

	queryPoint(t: number): T[] {
		return this.queryRange(t, t + Math.max(4 * Number.EPSILON * Math.abs(t), 1e-9));
	}

	clear(): void {
		this.root = null;
		this.count = 0;
	}
}
