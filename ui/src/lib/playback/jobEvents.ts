// Event subscriptions of one back-end job whose id is known only once the start call answers:
// events are held until then, and only that job's events are let through.
export interface JobEventFilter {
	/** Wraps a handler of events whose payload carries `jobId`. */
	wrap<T extends { jobId?: unknown }>(handler: (payload: T) => void): (payload: T) => void;
	/** Replays the held events of this job and lets its later events through. */
	activate(jobId: string): void;
	/** Drops everything held; nothing passes afterwards. */
	dispose(): void;
}

export function createJobEventFilter(): JobEventFilter {
	let jobId: string | null = null;
	let disposed = false;
	let held: Array<() => void> = [];

	return {
		wrap(handler) {
			return (payload) => {
				if (disposed) return;
				const id = payload?.jobId;
				if (jobId === null) {
					held.push(() => {
						if (!disposed && id === jobId) handler(payload);
					});
					return;
				}
				if (id === jobId) handler(payload);
			};
		},
		activate(id) {
			if (disposed || jobId !== null) return;
			jobId = id;
			const replay = held;
			held = [];
			for (const run of replay) run();
		},
		dispose() {
			disposed = true;
			held = [];
		}
	};
}
