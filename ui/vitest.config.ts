import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

// The SvelteKit plugin gives tests the same $lib and $app/* modules as the
// app; the browser condition makes Svelte load its client runtime.
export default defineConfig({
	plugins: [sveltekit()],
	resolve: {
		conditions: ['browser']
	},
	test: {
		environment: 'happy-dom',
		include: ['src/**/*.test.{js,ts}'],
		passWithNoTests: true
	}
});
