// The start and end typed in a loop's menu: each is kept only when it leaves the loop a span
// (start before end); otherwise the field shows the stored time again.
import type { Loop } from '../../document/types';

const TIMECODE_TEXT = /^\s*\d+:\d+:\d+:\d+\s*$/;

/** Seconds of a well-formed timecode text, else null (the parser would read it as 0). */
function readTime(text: string, parse: (text: string) => number): number | null {
	if (typeof text !== 'string' || !TIMECODE_TEXT.test(text)) return null;
	const t = parse(text);
	return Number.isFinite(t) && t >= 0 ? t : null;
}

/** The new start, or null when it is refused (malformed, negative, not before the end). */
export function checkedLoopStart(text: string, loop: Pick<Loop, 'endTime'>, parse: (text: string) => number): number | null {
	const t = readTime(text, parse);
	return t !== null && t < loop.endTime ? t : null;
}

/** The new end, or null when it is refused (malformed or not after the start). */
export function checkedLoopEnd(text: string, loop: Pick<Loop, 'startTime'>, parse: (text: string) => number): number | null {
	const t = readTime(text, parse);
	return t !== null && t > loop.startTime ? t : null;
}
