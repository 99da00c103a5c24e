// Work the next frame does not need (thumbnail requests, file checks, clean-ups) waits until
// that frame is painted, so that a page full of cards shows first. One frame callback serves
// every caller of a frame; a hidden page, which paints no frame, runs it on the next task.

let queue: (() => void)[] = [];
let scheduled = false;

function flush(): void {
	const due = queue;
	queue = [];
	scheduled = false;
	for (const fn of due) {
		try {
			fn();
		} catch (err) {
			console.warn('[home] deferred work failed:', err);
		}
	}
}

export function afterPaint(fn: () => void): void {
	queue.push(fn);
	if (scheduled) return;
	scheduled = true;
	const painting = typeof requestAnimationFrame === 'function' && typeof document !== 'undefined' && document.visibilityState !== 'hidden';
	// A task queued from a frame callback runs once that frame is painted.
	if (painting) requestAnimationFrame(() => setTimeout(flush));
	else setTimeout(flush);
}
