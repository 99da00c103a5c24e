// "Aller au timecode": the text the user typed, checked and turned into a time on the band.
const TIMECODE_FORMAT_ERROR = 'Format invalide (attendu : hh:mm:ss:ff)';
const SHAPE = /^\d{1,2}:\d{2}:\d{2}:\d{2}$/;

/**
 * The time to go to, clamped to the band's duration when it has one; `parse` applies the project's
 * frame rate and start offset.
 */
export function timecodeTarget(
	text: string,
	parse: (timecode: string) => number,
	totalDuration: number
): { ok: true; seconds: number } | { ok: false; error: string } {
	const trimmed = text.trim();
	if (!SHAPE.test(trimmed)) return { ok: false, error: TIMECODE_FORMAT_ERROR };
	let seconds: number;
	try {
		seconds = parse(trimmed);
	} catch {
		return { ok: false, error: TIMECODE_FORMAT_ERROR };
	}
	if (!Number.isFinite(seconds) || seconds < 0) return { ok: false, error: TIMECODE_FORMAT_ERROR };
	return { ok: true, seconds: totalDuration > 0 ? Math.min(seconds, totalDuration) : seconds };
}
