/** Whole seconds (rounded down) in short words: "1h 2min", "2min 5s", "42s"; nothing below 0. */
export function durationText(seconds: number): string {
	const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
	const h = Math.floor(total / 3600);
	const m = Math.floor((total % 3600) / 60);
	const s = total % 60;
	if (h > 0) return `${h}h ${m}min`;
	if (m > 0) return `${m}min ${s}s`;
	return `${s}s`;
}

/** Whole seconds (rounded down) in French notation: "42 s", "4 min 00 s", "1 h 02 min"; nothing below 0. */
export function frenchDurationText(seconds: number): string {
	const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
	const two = (n: number) => String(n).padStart(2, '0');
	if (total < 60) return `${total} s`;
	if (total < 3600) return `${Math.floor(total / 60)} min ${two(total % 60)} s`;
	return `${Math.floor(total / 3600)} h ${two(Math.floor((total % 3600) / 60))} min`;
}
