// Range arithmetic shared by the export settings store and the range picker: a range is a
// part of the film in seconds, [startSec, endSec], kept inside [0, duration].

export interface ExportRange {
	startSec: number;
	endSec: number;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The shortest range allowed: one frame, or `minSec` when longer, never more than the film. */
export function effectiveMinimum(durationSec: number, fps: number, minSec?: number): number {
	const frame = 1 / Math.max(finite(fps) ? fps : 1, 1);
	return Math.min(durationSec, Math.max(frame, finite(minSec) ? minSec : 0));
}

/** Clamps a range into the film, orders its ends and gives it at least the minimum length. */
export function normalizeRange(range: Partial<ExportRange> | null | undefined, durationSec: number, fps: number, minSec?: number): ExportRange {
	const d = finite(durationSec) && durationSec > 0 ? durationSec : 0;
	if (d === 0) return { startSec: 0, endSec: 0 };
	let start = finite(range?.startSec) ? clamp(range.startSec, 0, d) : 0;
	let end = finite(range?.endSec) ? clamp(range.endSec, 0, d) : d;
	if (end < start) [start, end] = [end, start];
	const min = effectiveMinimum(d, fps, minSec);
	if (end - start < min) {
		end = start + min;
		if (end > d) {
			start = d - min;
			end = d;
		}
	}
	return { startSec: start, endSec: end };
}

/** A stored range is kept only with two finite bounds and a positive length. */
export function isStoredRange(value: unknown): value is ExportRange {
	if (typeof value !== 'object' || value === null) return false;
	const r = value as Record<string, unknown>;
	return finite(r.startSec) && finite(r.endSec) && r.endSec > r.startSec;
}

/** The per-project ranges of a settings file, without the entries that are not ranges. */
export function normalizeRangesByProject(value: unknown): Record<string, ExportRange> {
	if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
	const out: Record<string, ExportRange> = {};
	for (const [id, r] of Object.entries(value as Record<string, unknown>)) {
		if (isStoredRange(r)) out[id] = { startSec: r.startSec, endSec: r.endSec };
	}
	return out;
}
