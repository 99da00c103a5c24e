// One writer per settings file: only the latest pending state is kept; the loop starts in a
// microtask and writes, pauses, and writes again while something is pending, so bursts of
// changes collapse into few writes and two writes of one file never overlap.

export interface WriterLoop<T> {
	/** Hands the whole new state to the writer. */
	schedule(state: T): void;
	/** Resolves once nothing is pending or being written (tests, shutdown). */
	settled(): Promise<void>;
	/** True while a state waits or is being written. */
	busy(): boolean;
}

export function createWriterLoop<T>(
	write: (state: T) => Promise<void>,
	pauseMs: number,
	onError: (err: unknown) => void,
	sleep: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms))
): WriterLoop<T> {
	let pending: { state: T } | null = null;
	let running: Promise<void> | null = null;

	async function run(): Promise<void> {
		await Promise.resolve();
		while (pending) {
			const { state } = pending;
			pending = null;
			try {
				await write(state);
			} catch (err) {
				onError(err);
			}
			await sleep(pauseMs);
		}
		running = null;
	}

	return {
		schedule(state) {
			pending = { state };
			if (!running) running = run();
		},
		async settled() {
			while (running) await running;
		},
		busy: () => running !== null
	};
}
