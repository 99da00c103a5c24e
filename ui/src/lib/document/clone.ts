/**
 * Deep copy of plain data (objects, arrays, dates). Unlike structuredClone it
 * also copies reactive proxies handed over by components, reading them
 * through their properties.
 */
export function deepCopy<T>(value: T): T {
	if (value === null || typeof value !== 'object') return value;
	if (value instanceof Date) return new Date(value.getTime()) as T;
	if (Array.isArray(value)) return value.map((v) => deepCopy(v)) as T;
	const out: Record<string, unknown> = {};
	for (const key of Object.keys(value as object)) {
		const v = (value as Record<string, unknown>)[key];
		if (v !== undefined && typeof v !== 'function') out[key] = deepCopy(v);
	}
	return out as T;
}
