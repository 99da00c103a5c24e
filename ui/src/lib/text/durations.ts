// Every duration the interface shows, in the few forms it shows them. A time that is not a
// number, or below zero, reads as zero; `round` rounds to the nearest second instead of down.

interface Rounding {
	round?: boolean;
}

const two = (n: number) => String(n).padStart(2, '0');

function wholeSeconds(seconds: number, o: Rounding = {}): number {
	const s = Number.isFinite(seconds) ? seconds : 0;
	return Math.max(0, o.round ? Math.round(s) : Math.floor(s));
}

/** In short words: "1h 2min", "2min 5s", "42s". */
export function durationText(seconds: number): string {
	const total = wholeSeconds(seconds);
	const h = Math.floor(total / 3600);
	const m = Math.floor((total % 3600) / 60);
	const s = total % 60;
	if (h > 0) return `${h}h ${m}min`;
	if (m > 0) return `${m}min ${s}s`;
	return `${s}s`;
}

/** In French notation: "42 s", "4 min 00 s", "1 h 02 min". */
export function frenchDurationText(seconds: number, o?: Rounding): string {
	const total = wholeSeconds(seconds, o);
	if (total < 60) return `${total} s`;
	if (total < 3600) return `${Math.floor(total / 60)} min ${two(total % 60)} s`;
	return `${Math.floor(total / 3600)} h ${two(Math.floor((total % 3600) / 60))} min`;
}

/** "{m}:{ss}", the minutes unbounded: "0:00", "4:07", "75:00". */
export function minutesSeconds(seconds: number | null | undefined, o?: Rounding): string {
	const total = wholeSeconds(seconds ?? 0, o);
	return `${Math.floor(total / 60)}:${two(total % 60)}`;
}

/** "{h}:{mm}:{ss}" from one hour on, else "{m}:{ss}". */
export function clockDuration(seconds: number, o?: Rounding): string {
	const total = wholeSeconds(seconds, o);
	const h = Math.floor(total / 3600);
	const m = Math.floor((total % 3600) / 60);
	return h > 0 ? `${h}:${two(m)}:${two(total % 60)}` : `${m}:${two(total % 60)}`;
}

/** An hour or more, to the nearest minute: "1 h 07". */
export function hoursMinutes(seconds: number): string {
	const minutes = Math.round(Math.max(0, Number.isFinite(seconds) ? seconds : 0) / 60);
	return `${Math.floor(minutes / 60)} h ${two(minutes % 60)}`;
}
