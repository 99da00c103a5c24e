// Builds the separation progress benchmark page (used only by bench/separation-progress.sh): the
// real progress panel and listeners, with the host's IPC replaced by the page's own event delivery.
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));
const ipc = fileURLToPath(new URL('../../src/lib/ipc.ts', import.meta.url));
const stub = fileURLToPath(new URL('./ipcStub.ts', import.meta.url));

export default defineConfig({
	root: here,
	base: './',
	logLevel: 'warn',
	plugins: [
		svelte(),
		{
			name: 'ipc-stub',
			enforce: 'pre',
			async resolveId(source, importer, options) {
				if (!importer || importer === stub) return null;
				const resolved = await this.resolve(source, importer, { ...options, skipSelf: true });
				return resolved?.id === ipc ? stub : null;
			}
		}
	],
	resolve: { alias: { $lib: fileURLToPath(new URL('../../src/lib', import.meta.url)) } },
	build: { emptyOutDir: true, target: 'es2022', minify: true }
});
