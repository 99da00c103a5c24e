// Lets a mounted component's effects, loads and re-renders run to rest.
import { flushSync, tick } from 'svelte';

export async function settleDom(rounds = 5): Promise<void> {
	for (let i = 0; i < rounds; i++) {
		flushSync();
		await tick();
		await new Promise((r) => setTimeout(r, 0));
	}
}
