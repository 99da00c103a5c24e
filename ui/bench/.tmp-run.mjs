import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
const root = process.cwd();
const server = await createServer({ root, configFile: false, logLevel: 'error', appType: 'custom', server: { middlewareMode: true, hmr: false, watch: null }, optimizeDeps: { noDiscovery: true, include: [] }, resolve: { alias: { $lib: root + '/src/lib' } } });
for (const p of process.argv.slice(2)) { const b = await server.ssrLoadModule(p); await b.run(); }
await server.close();
