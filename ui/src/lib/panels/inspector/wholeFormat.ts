// The project inspector's "style the whole phrase", for the editor's keys: while the inspector is
// mounted the style goes through its edit session (its pending typing and its lock come first).
import type { StyleName } from '../../document/types';

/** Answers false when the inspector does not show that phrase (the caller styles it itself). */
type WholeFormat = (phraseId: string, style: StyleName) => boolean;

let current: WholeFormat | null = null;

export function provideInspectorWholeFormat(fn: WholeFormat): () => void {
	current = fn;
	return () => {
		if (current === fn) current = null;
	};
}

/** True when the mounted inspector took the style (or refused it for its own reasons). */
export function applyInspectorWholeFormat(phraseId: string, style: StyleName): boolean {
	return current?.(phraseId, style) ?? false;
}
