// The native engine is told while a microphone is open (it then keeps its output steady). Only the
// first acquisition and the last release speak to it, one after the other in one chain.
import { get } from 'svelte/store';
import { nativePlayerState } from '../../playback/sharedVideo';
import { outputErrorText, outputService } from '../../playback/outputSession';

let open = 0;
let chain: Promise<unknown> = Promise.resolve();

const engineActive = (): boolean => {
	const s = get(nativePlayerState);
	return s.active && !!s.current;
};

function queued<T>(step: () => Promise<T>): Promise<T> {
	const run = chain.then(step, step);
	chain = run.catch(() => undefined);
	return run;
}

/** Answers the release function, which acts once. A refusal fails with the engine's message. */
export function acquireRecordingOutput(): Promise<() => Promise<void>> {
	return queued(async () => {
		const native = engineActive();
		if (native && open === 0) {
			try {
				await outputService.recording(true);
			} catch (err) {
				throw new Error(outputErrorText(err));
			}
		}
		open += 1;
		let released = false;
		return () => {
			if (released) return Promise.resolve();
			released = true;
			return queued(async () => {
				open = Math.max(0, open - 1);
				if (open === 0 && native) await outputService.recording(false).catch((err) => console.warn('[dubbing] fin de capture refusée :', err));
			});
		};
	});
}

export const openCaptures = (): number => open;
