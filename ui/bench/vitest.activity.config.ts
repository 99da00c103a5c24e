import { defineConfig } from 'vitest/config';

// The activity history benchmark: pure functions, in Node. The worker may collect on demand
// (--expose-gc), and its young generation holds 50,000 live groups (--max-semi-space-size), so
// that the growth measured is the algorithm's, not the promotion of survivors to the old heap.
export default defineConfig({
	resolve: { alias: { $lib: new URL('../src/lib', import.meta.url).pathname } },
	test: {
		environment: 'node',
		include: ['bench/**/*.activity-bench.ts'],
		testTimeout: 120_000,
		pool: 'forks',
		poolOptions: { forks: { execArgv: ['--expose-gc', '--max-semi-space-size=128'] } }
	}
});
