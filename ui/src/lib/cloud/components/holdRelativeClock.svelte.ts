// Keeps the shared relative-time clock ticking while a view shows relative times.
import { relativeTimeClock } from '../cloudClient';

/** Holds the clock for as long as `active()` is true, inside a component's set-up. */
export function holdRelativeClock(active: () => boolean): void {
	$effect(() => {
		if (!active()) return;
		return relativeTimeClock.subscribe(() => {});
	});
}
