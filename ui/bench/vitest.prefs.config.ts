import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

// The preferences benchmarks need the interface's DOM set-up (happy-dom, Svelte's client runtime).
export default defineConfig({
	plugins: [sveltekit()],
	resolve: { conditions: ['browser'] },
	test: { environment: 'happy-dom', include: ['bench/**/*.prefs-bench.ts'], testTimeout: 120_000 }
});
