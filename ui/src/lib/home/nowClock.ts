// A clock for relative times, ticking every 30 s while someone holds it.
import { readable } from 'svelte/store';

export const nowClock = readable(new Date(), (set) => {
	set(new Date());
	const timer = setInterval(() => set(new Date()), 30_000);
	return () => clearInterval(timer);
});
