import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig, type Plugin } from 'vite';

// The French Hunspell dictionary of the package dictionary-fr, served with the interface under
// /dictionaries/fr/ for the spelling worker: emitted into the client build, and answered by the
// development server.
function frenchDictionary(): Plugin {
	const folder = dirname(createRequire(import.meta.url).resolve('dictionary-fr'));
	const files: Record<string, string> = { 'dictionaries/fr/fr.aff': 'index.aff', 'dictionaries/fr/fr.dic': 'index.dic' };
	return {
		name: 'velmaris-french-dictionary',
		configureServer(server) {
			server.middlewares.use((req, res, next) => {
				const name = files[(req.url ?? '').split('?')[0].replace(/^\//, '')];
				if (!name) return next();
				res.setHeader('Content-Type', 'text/plain; charset=utf-8');
				res.end(readFileSync(join(folder, name)));
			});
		},
		generateBundle() {
			if (this.environment?.config.consumer === 'server') return;
			for (const [fileName, name] of Object.entries(files)) {
				this.emitFile({ type: 'asset', fileName, source: readFileSync(join(folder, name)) });
			}
		}
	};
}

export default defineConfig({
	plugins: [sveltekit(), frenchDictionary()],
	build: {
		// Everything ships inside the executable; no source maps to leak paths.
		sourcemap: false,
		chunkSizeWarningLimit: 2048
	},
	server: {
		host: '127.0.0.1',
		port: 1420,
		strictPort: true
	}
});
