// Progress events can come one per 8-KiB chunk, far more than a screen shows: each window of 50 ms
// passes its first event at once and its latest at the window's end, and the last event (the
// transfer complete) always passes at once.
const PROGRESS_WINDOW_MS = 50;

export interface ProgressThrottle<T> {
	push(value: T): void;
	/** Forgets a value held for the window's end. */
	drop(): void;
}

export function progressThrottle<T>(apply: (value: T) => void, isLast: (value: T) => boolean, windowMs = PROGRESS_WINDOW_MS): ProgressThrottle<T> {
	let timer: ReturnType<typeof setTimeout> | null = null;
	let held: { value: T } | null = null;
	const close = () => {
		timer = null;
		if (!held) return;
		const { value } = held;
		held = null;
		apply(value);
		timer = setTimeout(close, windowMs);
	};
	return {
		push(value) {
			if (isLast(value)) {
				held = null;
				if (timer !== null) clearTimeout(timer);
				timer = null;
				apply(value);
				return;
			}
			if (timer !== null) {
				held = { value };
				return;
			}
			apply(value);
			timer = setTimeout(close, windowMs);
		},
		drop() {
			held = null;
		}
	};
}
