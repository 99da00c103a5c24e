import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vite';

export default defineConfig({
	plugins: [sveltekit()],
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
