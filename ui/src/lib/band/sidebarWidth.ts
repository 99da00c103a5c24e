// The width of the band's track-name column: one value for every band and for the export, which
// lays its band out at the width the user left. Local storage is read once, when this module
// loads; each change is written back so the next session starts at the same width.
import { get, writable, type Readable } from 'svelte/store';

export const SIDEBAR_WIDTH_KEY = 'velmaris.timeline.sidebarWidth';
export const DEFAULT_SIDEBAR_WIDTH = 128;

type Reader = Pick<Storage, 'getItem'> | null;
type Writer = Pick<Storage, 'setItem'> | null;

/** A width within 80..320, rounded; anything that is not a finite number gives the default. */
export function clampSidebarWidth(v: unknown): number {
	const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
	if (!Number.isFinite(n)) return DEFAULT_SIDEBAR_WIDTH;
	return Math.min(320, Math.max(80, Math.round(n)));
}

/** The page's local storage, or null where there is none or it is refused (sandboxed views throw). */
function pageStorage(): Storage | null {
	try {
		return typeof localStorage === 'undefined' ? null : localStorage;
	} catch {
		return null;
	}
}

function widthIn(storage: Reader): number {
	try {
		return clampSidebarWidth(storage?.getItem(SIDEBAR_WIDTH_KEY) ?? null);
	} catch {
		return DEFAULT_SIDEBAR_WIDTH;
	}
}

const width = writable(widthIn(pageStorage()));

/** The shared width (CSS pixels at chrome scale 1). */
export const timelineSidebarWidth: Readable<number> = { subscribe: width.subscribe };

/**
 * The shared width; given a storage, the width that storage holds instead (the shared value is
 * left as it is).
 */
export function readSidebarWidth(storage?: Reader): number {
	return storage === undefined ? get(width) : widthIn(storage);
}

/** Sets the shared width (clamped) and stores it; answers the width kept. */
export function writeSidebarWidth(next: number, storage: Writer = pageStorage()): number {
	const w = clampSidebarWidth(next);
	width.set(w);
	try {
		storage?.setItem(SIDEBAR_WIDTH_KEY, String(w));
	} catch {
		// A full or refused storage keeps the width for this session only.
	}
	return w;
}

/** Reads the stored width again into the shared value (done once at load; tests call it after seeding storage). */
export function loadSidebarWidth(storage: Reader = pageStorage()): number {
	const w = widthIn(storage);
	width.set(w);
	return w;
}
