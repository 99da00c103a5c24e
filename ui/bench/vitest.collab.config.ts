import { defineConfig } from 'vitest/config';

// The collaboration room benchmark: two clients in one Node process, each with its own copy of
// the cloud modules, through the loopback room.
export default defineConfig({
	resolve: { alias: { $lib: new URL('../src/lib', import.meta.url).pathname } },
	test: { environment: 'node', include: ['bench/**/*.collab-bench.ts'], testTimeout: 120_000 }
});
