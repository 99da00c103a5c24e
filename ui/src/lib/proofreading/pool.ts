// A small pool: up to `limit` tasks at a time over a list, taken in order.

/** Checks at a time: half the processors, between 2 and 6 (4 processors when the platform does not tell). */
export function checkPoolSize(processors: number | undefined = globalThis.navigator?.hardwareConcurrency): number {
	const n = typeof processors === 'number' && processors > 0 ? processors : 4;
	return Math.max(2, Math.min(6, Math.floor(n / 2)));
}

/** Runs `task` on each item, `limit` at a time, until the items run out or `stop` answers true. */
export async function runPool<T>(items: readonly T[], limit: number, task: (item: T) => Promise<void>, stop: () => boolean = () => false): Promise<void> {
	let next = 0;
	const worker = async () => {
		while (next < items.length && !stop()) {
			const item = items[next++];
			await task(item);
		}
	};
	const count = Math.max(1, Math.min(limit, items.length));
	await Promise.all(Array.from({ length: count }, worker));
}
