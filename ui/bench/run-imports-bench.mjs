#!/usr/bin/env node
// Runs bench/imports.bench.ts (or the bench module named as the argument, e.g.
// /bench/takes.bench.ts) through Vite's module loader. Usage, from ui/:
// node bench/run-imports-bench.mjs [module]
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';

const root = fileURLToPath(new URL('..', import.meta.url));

const server = await createServer({
	root,
	configFile: false,
	logLevel: 'error',
	appType: 'custom',
	server: { middlewareMode: true, hmr: false, watch: null },
	optimizeDeps: { noDiscovery: true, include: [] },
	resolve: { alias: { $lib: fileURLToPath(new URL('../src/lib', import.meta.url)) } }
});

let code = 0;
try {
	const bench = await server.ssrLoadModule(process.argv[2] ?? '/bench/imports.bench.ts');
	await bench.run();
} catch (err) {
	console.error('[imports-bench] failed:', err);
	code = 1;
} finally {
	await server.close();
}
process.exit(code);
