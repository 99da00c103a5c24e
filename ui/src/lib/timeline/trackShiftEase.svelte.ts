// The other tracks sliding to their new places while a track row is dragged in the sidebar:
// eased one step per frame towards the target shifts, at once under reduced motion.
import type { FrameClock } from '../band/layers';
import { easeShifts, settled } from './trackDragVisuals';

const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

export class TrackShiftEase {
	shifts = $state<number[]>([]);
	#frame: number | null = null;
	readonly #frames: FrameClock;
	readonly #stepped: () => void;

	constructor(frames: FrameClock, stepped: () => void) {
		this.#frames = frames;
		this.#stepped = stepped;
	}

	toward(target: number[]): void {
		this.destroy();
		const step = () => {
			this.#frame = null;
			this.shifts = easeShifts(this.shifts, target, reducedMotion());
			this.#stepped();
			if (!settled(this.shifts, target)) this.#frame = this.#frames.request(step);
		};
		if (!settled(this.shifts, target) || this.shifts.length !== target.length) step();
	}

	destroy(): void {
		if (this.#frame !== null) this.#frames.cancel(this.#frame);
		this.#frame = null;
	}
}
