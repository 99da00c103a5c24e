// Content equality of plain document data, as the JSON text would compare,
// that stops at shared references: two documents built from one another by
// the store's edits (which replace only the objects on the changed path)
// compare in time proportional to what changed, not to their size.

function jsonNumber(n: number): number | null {
	return Number.isFinite(n) ? n : null;
}

/** Whether `a` and `b` serialise to the same JSON (keys in any order). */
export function sameContent(a: unknown, b: unknown): boolean {
	if (a === b) return true;
	if (typeof a === 'number' && typeof b === 'number') return jsonNumber(a) === jsonNumber(b);
	if (a === undefined || b === undefined) return (a ?? null) === (b ?? null);
	if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
	if (a instanceof Date || b instanceof Date) return JSON.stringify(a) === JSON.stringify(b);
	const aArr = Array.isArray(a);
	if (aArr !== Array.isArray(b)) return false;
	if (aArr) {
		const x = a as unknown[];
		const y = b as unknown[];
		if (x.length !== y.length) return false;
		for (let i = 0; i < x.length; i++) {
			// Inside arrays JSON writes undefined and functions as null.
			const u = x[i] === undefined || typeof x[i] === 'function' ? null : x[i];
			const v = y[i] === undefined || typeof y[i] === 'function' ? null : y[i];
			if (!sameContent(u, v)) return false;
		}
		return true;
	}
	const x = a as Record<string, unknown>;
	const y = b as Record<string, unknown>;
	const written = (o: Record<string, unknown>, k: string) => o[k] !== undefined && typeof o[k] !== 'function';
	let count = 0;
	for (const k of Object.keys(x)) {
		if (!written(x, k)) continue;
		count++;
		if (!written(y, k) || !sameContent(x[k], y[k])) return false;
	}
	for (const k of Object.keys(y)) if (written(y, k)) count--;
	return count === 0;
}
