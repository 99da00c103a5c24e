#!/usr/bin/env node
// Runs bench/document.bench.ts and bench/edit.bench.ts through Vite's module loader (TypeScript
// without a build step). Usage, from ui/: node bench/run-document-bench.mjs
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
	for (const path of ['/bench/document.bench.ts', '/bench/edit.bench.ts', '/bench/plan.bench.ts', '/bench/home.bench.ts', '/bench/phrase-list.bench.ts', '/bench/search.bench.ts', '/bench/shot-detection.bench.ts', '/bench/adaptation.bench.ts', '/bench/proofreading.bench.ts', '/bench/corrections-scan.bench.ts', '/bench/collab.bench.ts', '/bench/inbox.bench.ts']) {
		const bench = await server.ssrLoadModule(path);
		await bench.run();
	}
} catch (err) {
	console.error('[document-bench] failed:', err);
	code = 1;
} finally {
	await server.close();
}
process.exit(code);
